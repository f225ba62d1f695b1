#pragma once

#include "audio/AudioMetricsV3.h"
#include "core/enums/Enums.h"

#include <QList>
#include <QMetaType>
#include <QVariantMap>
#include <chrono>
#include <span>

namespace varnel {

// A run of 16 kHz mono samples handed to recognition, with its timing, the
// smoothed speech probability and the metrics of the last processed block.
struct AudioChunk {
    QList<float> samples;
    // The same stretch as it was before noise suppression, sample for
    // sample; empty when the capture suppressed none (samples are then the
    // whole voice). What a whisper decode hears: the denoiser's changes to
    // clean speech cost it words.
    QList<float> unsuppressed;
    // The smoothed speech probability of the voice-activity detector under
    // each 10 ms of samples, in order (frameCount values); empty when the
    // capture ran without voice activity.
    QList<float> speechProbabilities;
    // Milliseconds at the chunk's end (at most its length, samples / 16) in
    // which the detector's own probability, before smoothing, stayed below
    // the capture's threshold; -1 when the capture did not judge it. The
    // end of speech and its return are read from it first: the smoothed
    // values trail the voice by 60-100 ms.
    int rawQuietMs = -1;
    int frameCount = 0;                       // samples / 160, rounded down
    std::chrono::microseconds timestamp{0};   // start of the chunk
    double vadConfidence = 0.5;
    AudioMetricsV3 metrics;
    bool isFinal = false;
    bool hasGap = false;
    CaptureSource source = CaptureSource::mic;  // not carried in the map

    // The samples without noise suppression: unsuppressed when there are
    // any, else samples.
    std::span<const float> withoutSuppression() const;
    // Milliseconds at the chunk's end whose speech probability is below
    // `threshold` (10 ms each; 0 without speech probabilities).
    int trailingNonSpeechMs(float threshold) const;
    // The pause at the chunk's end: rawQuietMs when judged, else
    // trailingNonSpeechMs(threshold).
    int pauseMs(float threshold) const;
    // Whether the chunk holds speech: by rawQuietMs when judged (shorter than
    // the chunk), else any speech probability at or above threshold; a
    // chunk the detector did not weigh counts as speech.
    bool hasSpeech(float threshold) const;

    // The map form ("pcmData", "frameCount", "timestampUs", "vadConfidence",
    // "metrics", "isFinal", "hasGap", "unsuppressedPcmData",
    // "speechProbabilities" and "rawQuietMs" when there are such values),
    // without "type".
    QVariantMap toMap() const;
    // Decodes a chunk map; "hasGap", "unsuppressedPcmData",
    // "speechProbabilities" and "rawQuietMs" may be absent.
    // Raises AudioMessageTypeError on a key of the wrong type, or when the
    // unsuppressed samples are not as many as the samples, or the speech
    // probabilities not one per 10 ms of them, or rawQuietMs is below -1 or
    // past the chunk's length. The source is the receiver's own.
    static AudioChunk fromMap(const QVariantMap& map, CaptureSource source = CaptureSource::mic);

    bool operator==(const AudioChunk&) const = default;
};

}  // namespace varnel

// Crosses to engine workers whole inside a message map; its samples are
// shared, never written after capture.
Q_DECLARE_METATYPE(varnel::AudioChunk)

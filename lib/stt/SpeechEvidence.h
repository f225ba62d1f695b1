#pragma once

#include "stt/WordTiming.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace varnel {

// What the audio under one decoded text shows, for the output guard: the
// voice-activity detector's speech probability for every 10 ms of the audio
// that was decoded (from its first sample), the span of each output word
// where the recogniser gives them (whisper's token times; other engines give
// none, and the segment as a whole speaks for its words), and the decoder's
// own confidence where it has one. With no probabilities there is no
// evidence, and the guard's rules apply as they stand.
struct SpeechEvidence {
    static constexpr int kGranuleMs = 10;
    // A phrase counts as spoken when at least this share of its span shows
    // speech; below it, most of the span is silence.
    static constexpr double kSpokenShare = 0.5;
    // Word spans from the decoder's token times are short and often a
    // little off the voice: a span is widened to at least this, around its
    // middle, before it is measured.
    static constexpr int kMinWordSpanMs = 300;
    // The detector's smoothing lags the voice at its onset and the token
    // times run a little early or late: under a word span, speech within
    // this reach of a moment counts for it.
    static constexpr int kSpeechReachMs = 250;
    // Without word spans a segment speaks for its words when at least this
    // much of it, or most of it, shows speech.
    static constexpr int kSegmentSpeechMs = 250;

    QList<float> probabilities;
    QList<WordTiming> words;
    std::optional<double> decoderConfidence;
    qsizetype anchored = 0;  // leading words moved by anchoredAtOnset

    bool hasVoiceActivity() const { return !probabilities.isEmpty(); }
    std::chrono::milliseconds audioLength() const {
        return std::chrono::milliseconds(qint64(probabilities.size()) * kGranuleMs);
    }

    // Where in the text a phrase stands.
    enum class Place { whole, start, end, anywhere };

    // The measure under a phrase of the output: the share of its span whose
    // probability is at or above threshold, and whether that span came from
    // word times (else it is the whole segment).
    struct Measure {
        double share = 0;
        bool fromWords = false;
        int speechMs = 0;
        // Speech was said there: by the share on word spans, by the share or
        // the speech time on a whole segment.
        bool spoken() const;
    };

    // The measure under phrase (its words compared in lower case without
    // punctuation) at place in the output; the whole segment when the words
    // have no times or the phrase is not found among them; none without
    // voice activity.
    std::optional<Measure> underPhrase(const QString& phrase, Place place, double threshold) const;
    // The share of [start, end) at or above threshold (0 for an empty span);
    // with reachMs, a moment counts when any within that reach is.
    double shareIn(std::chrono::microseconds start, std::chrono::microseconds end, double threshold,
                   int reachMs = 0) const;

    // Whisper puts a decode's first segment at the start of its audio, so
    // after silence it times the first words from there, spread over the
    // silence up to its next timestamp. When the first timed word starts at
    // the audio's start and no probability reaches threshold before onset
    // (the first that does), the leading words that begin before it are
    // moved by onset, each keeping its length (anchored counts them); the
    // words as given otherwise (no word times, no speech, speech from the
    // start). A phrase that begins with a moved word is measured without the
    // speech reach: its place is the speech's, so the speech must carry it.
    SpeechEvidence anchoredAtOnset(double threshold) const;
    // The first granule whose probability reaches threshold (the onset of
    // speech); probabilities.size() when none does.
    static qsizetype onsetAt(const QList<float>& probabilities, double threshold);

    // Whether someone spoke anywhere in the audio: at least
    // kSegmentSpeechMs of it at or above threshold.
    bool hasSpeech(double threshold) const;

    // The evidence of the last `samples` samples of the audio (16 kHz): the
    // probabilities of that stretch, and the words as given (times relative
    // to it are the caller's).
    SpeechEvidence lastSamples(qint64 samples) const;

    // Lower case, letters and digits only ("Thank," → "thank").
    static QString matchForm(const QString& word);
    // The match forms of a phrase's words, empty ones dropped.
    static QStringList matchForms(const QString& phrase);
};

}  // namespace varnel

/*
 * Judges speech and pauses in a run of samples and turns it into a map and back. Both judgements
 * read rawQuietMs first and fall back on the 10 ms probabilities, so -1 and an empty list are
 * markers that must survive the trip. toMap leaves such values out; fromMap keeps their defaults
 * when the key is absent and checks those present against the sample count, which is why pcmData
 * is decoded before them.
 */
#include "audio/AudioChunk.h"

#include "audio/AudioMapCodec.h"
#include "audio/AudioMessageTypeError.h"

#include <algorithm>

namespace varnel {

std::span<const float> AudioChunk::withoutSuppression() const {
    const QList<float>& v = unsuppressed.isEmpty() ? samples : unsuppressed;
    // A view into this chunk's own list, not a copy: it is valid only while the chunk lives and
    // the list is unchanged.
    return {v.constData(), static_cast<std::size_t>(v.size())};
}

int AudioChunk::trailingNonSpeechMs(float threshold) const {
    qsizetype quiet = 0;
    // Counts back from the last value and stops at the first one at or above the threshold: 0.9,
    // 0.2, 0.1 against 0.5 gives two quiet values, so 20 ms.
    while (quiet < speechProbabilities.size() && speechProbabilities[speechProbabilities.size() - 1 - quiet] < threshold) {
        ++quiet;
    }
    return int(quiet) * 10;
}

int AudioChunk::pauseMs(float threshold) const {
    return rawQuietMs >= 0 ? rawQuietMs : trailingNonSpeechMs(threshold);
}

bool AudioChunk::hasSpeech(float threshold) const {
    // Sixteen samples make a millisecond, so 1600 samples are 100 ms: rawQuietMs 99 still means
    // speech, while 100 means the whole chunk was quiet. An empty chunk judged 0 holds no speech,
    // as 0 < 0 fails.
    if (rawQuietMs >= 0) return rawQuietMs < samples.size() / 16;
    if (speechProbabilities.isEmpty()) return !samples.isEmpty();
    return std::any_of(speechProbabilities.begin(), speechProbabilities.end(),
                       [threshold](float p) { return p >= threshold; });
}

QVariantMap AudioChunk::toMap() const {
    QVariantMap m{{QStringLiteral("pcmData"), AudioMapCodec::floats(samples)},
                  {QStringLiteral("frameCount"), frameCount},
                  {QStringLiteral("timestampUs"), static_cast<qint64>(timestamp.count())},
                  {QStringLiteral("vadConfidence"), vadConfidence},
                  {QStringLiteral("metrics"), metrics.toMap()},
                  {QStringLiteral("isFinal"), isFinal},
                  {QStringLiteral("hasGap"), hasGap}};
    if (!unsuppressed.isEmpty()) m.insert(QStringLiteral("unsuppressedPcmData"), AudioMapCodec::floats(unsuppressed));
    if (!speechProbabilities.isEmpty()) {
        m.insert(QStringLiteral("speechProbabilities"), AudioMapCodec::floats(speechProbabilities));
    }
    if (rawQuietMs >= 0) m.insert(QStringLiteral("rawQuietMs"), rawQuietMs);
    return m;
}

AudioChunk AudioChunk::fromMap(const QVariantMap& map, CaptureSource source) {
    AudioChunk c;
    c.metrics = AudioMetricsV3::fromMap(AudioMapCodec::requiredMap(map, QStringLiteral("metrics")));
    c.samples = AudioMapCodec::requiredFloats(map, QStringLiteral("pcmData"));
    c.frameCount = static_cast<int>(AudioMapCodec::requiredInteger(map, QStringLiteral("frameCount")));
    c.timestamp = std::chrono::microseconds(AudioMapCodec::requiredInteger(map, QStringLiteral("timestampUs")));
    c.vadConfidence = AudioMapCodec::requiredNumber(map, QStringLiteral("vadConfidence"));
    c.isFinal = AudioMapCodec::requiredBoolean(map, QStringLiteral("isFinal"));
    c.hasGap = AudioMapCodec::boolean(map, QStringLiteral("hasGap"), false);
    if (map.contains(QStringLiteral("unsuppressedPcmData"))) {
        c.unsuppressed = AudioMapCodec::requiredFloats(map, QStringLiteral("unsuppressedPcmData"));
        if (!c.unsuppressed.isEmpty() && c.unsuppressed.size() != c.samples.size()) {
            throw AudioMessageTypeError(QStringLiteral("key \"unsuppressedPcmData\": expected %1 samples, got %2")
                                            .arg(c.samples.size())
                                            .arg(c.unsuppressed.size()));
        }
    }
    if (map.contains(QStringLiteral("speechProbabilities"))) {
        c.speechProbabilities = AudioMapCodec::requiredFloats(map, QStringLiteral("speechProbabilities"));
        // One value per full 160 samples, the division rounding down: 1700 samples need 10 values.
        // An empty list passes as not weighed.
        if (!c.speechProbabilities.isEmpty() && c.speechProbabilities.size() != c.samples.size() / 160) {
            throw AudioMessageTypeError(QStringLiteral("key \"speechProbabilities\": expected %1 values, got %2")
                                            .arg(c.samples.size() / 160)
                                            .arg(c.speechProbabilities.size()));
        }
    }
    if (map.contains(QStringLiteral("rawQuietMs"))) {
        c.rawQuietMs = static_cast<int>(AudioMapCodec::requiredInteger(map, QStringLiteral("rawQuietMs")));
        // The upper bound is inclusive: 1600 samples allow 0 to 100, and -1 passes as not judged.
        if (c.rawQuietMs < -1 || c.rawQuietMs > c.samples.size() / 16) {
            throw AudioMessageTypeError(QStringLiteral("key \"rawQuietMs\": expected -1 to %1, got %2")
                                            .arg(c.samples.size() / 16)
                                            .arg(c.rawQuietMs));
        }
    }
    c.source = source;
    return c;
}

}  // namespace varnel

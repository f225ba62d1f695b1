#include "audio/AudioChunk.h"

#include "audio/AudioMapCodec.h"

namespace varnel {

QVariantMap AudioChunk::toMap() const {
    return {{QStringLiteral("pcmData"), AudioMapCodec::floats(samples)},
            {QStringLiteral("frameCount"), frameCount},
            {QStringLiteral("timestampUs"), static_cast<qint64>(timestamp.count())},
            {QStringLiteral("vadConfidence"), vadConfidence},
            {QStringLiteral("metrics"), metrics.toMap()},
            {QStringLiteral("isFinal"), isFinal},
            {QStringLiteral("hasGap"), hasGap}};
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
    c.source = source;
    return c;
}

}  // namespace varnel

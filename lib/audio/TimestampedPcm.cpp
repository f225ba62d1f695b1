/*
 * Converts a timestamped sample block to a QVariantMap and back. Both directions must use the same
 * two keys, so a key changed in one has to change in the other.
 */
#include "audio/TimestampedPcm.h"

#include "audio/AudioMapCodec.h"

namespace varnel {

QVariantMap TimestampedPcm::toMap() const {
    return {{QStringLiteral("pcmData"), AudioMapCodec::floats(samples)},
            {QStringLiteral("timestampUs"), captureTimeUs}};
}

TimestampedPcm TimestampedPcm::fromMap(const QVariantMap& map) {
    TimestampedPcm p;
    p.samples = AudioMapCodec::requiredFloats(map, QStringLiteral("pcmData"));
    p.captureTimeUs = AudioMapCodec::requiredInteger(map, QStringLiteral("timestampUs"));
    return p;
}

}  // namespace varnel

/*
 * Carries a voice-activity event through a variant map and back, the type as its enum index and
 * the time as whole microseconds, and gives it a short text form.
 */
#include "audio/VadEvent.h"

#include "audio/AudioMapCodec.h"
#include "audio/AudioMessageTypeError.h"
#include "core/text/TextFormat.h"

namespace varnel {

QVariantMap VadEvent::toMap() const {
    return {{QStringLiteral("eventType"), enumIndex(type)},
            {QStringLiteral("timestampUs"), static_cast<qint64>(timestamp.count())},
            {QStringLiteral("probability"), probability}};
}

VadEvent VadEvent::fromMap(const QVariantMap& map) {
    const qint64 index = AudioMapCodec::requiredInteger(map, QStringLiteral("eventType"));
    // Checked on the 64-bit value before the cast, so -1 or an index equal to the enum's count
    // raises an error instead of becoming an event type that does not exist.
    if (index < 0 || index >= enumCount<VadEventType>()) {
        throw AudioMessageTypeError(QStringLiteral("key \"eventType\": no event type with index %1").arg(index));
    }
    VadEvent e;
    e.type = static_cast<VadEventType>(index);
    e.timestamp = std::chrono::microseconds(AudioMapCodec::requiredInteger(map, QStringLiteral("timestampUs")));
    e.probability = AudioMapCodec::requiredNumber(map, QStringLiteral("probability"));
    return e;
}

QString VadEvent::toString() const {
    return QStringLiteral("VadEvent(") + enumTextForm(type) + QStringLiteral(", prob=") +
           formatFixed(probability, 2) + u')';
}

}  // namespace varnel

#pragma once

#include "core/enums/Enums.h"

#include <QString>
#include <QVariantMap>
#include <chrono>

namespace varnel {

// A voice-activity event: speech started or ended at a stream position.
struct VadEvent {
    VadEventType type = VadEventType::speechStart;
    std::chrono::microseconds timestamp{0};
    double probability = 0.0;

    // {"eventType": index, "timestampUs": int, "probability": double}, without "type".
    QVariantMap toMap() const;
    // All three keys are required; the type index must name a value.
    static VadEvent fromMap(const QVariantMap& map);
    // "VadEvent(VadEventType.speechStart, prob=0.87)"
    QString toString() const;

    bool operator==(const VadEvent&) const = default;
};

}  // namespace varnel

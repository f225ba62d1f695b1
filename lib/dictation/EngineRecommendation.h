#pragma once

#include "core/enums/SttEnums.h"

#include <QString>

namespace varnel {

// The engine the audio quality of the last seconds suggests, why, and how
// sure (the quality snapshot's score).
struct EngineRecommendation {
    SttEngineType engine = SttEngineType::gigaamRnnt;
    QString reason;
    double confidence = 0;

    // "EngineRecommendation(engine=SttEngineType.whisper, reason=…, confidence=0.55)"
    QString toString() const;
    bool operator==(const EngineRecommendation&) const = default;
};

}  // namespace varnel

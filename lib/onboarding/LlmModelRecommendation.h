#pragma once

#include "core/enums/Enums.h"

#include <QString>

namespace varnel {

// A language model offered for the machine: the primary one with the reason
// it suits, the others with their alternative notes.
struct LlmModelRecommendation {
    LlmModelType type = LlmModelType::qwen3_4b_q4;
    QString reason;
    bool isPrimary = false;

    // LlmModelRecommendation(<type name>/<display name>, <size>GB, primary=<primary>, "<reason>")
    QString toString() const;
    bool operator==(const LlmModelRecommendation&) const = default;
};

}  // namespace varnel

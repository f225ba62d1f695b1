#pragma once

#include <QString>

namespace varnel {

// Whether a long-session decode carries a prompt, and how many history
// words it may hold.
struct PromptDecision {
    bool on = false;
    int budget = 0;  // history words
    QString reason;

    // PromptDecision(ON, budget=80 words, reason="steady state")
    QString toString() const;
    bool operator==(const PromptDecision&) const = default;
};

}  // namespace varnel

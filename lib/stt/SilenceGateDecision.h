#pragma once

#include <QString>

namespace varnel {

// Whether a long-session tick may decode, and why not.
struct SilenceGateDecision {
    bool allow = false;
    bool silence = false;
    bool cooldown = false;
    int totalSkips = 0;
    QString reason;

    // SilenceGateDecision(SKIP, silence=true, cooldown=false, totalSkips=1, reason="...")
    QString toString() const;
    bool operator==(const SilenceGateDecision&) const = default;
};

}  // namespace varnel

#pragma once

#include "core/enums/Enums.h"

#include <QString>
#include <optional>

namespace varnel {

// What one rescoring of a dictated text came to: the text the caller should
// use (the guard's text when the guard ran, else the raw text), whether the
// model's answer was accepted and why not, and how long the call took (a
// reload included).
struct RescoreOutcome {
    QString text;
    bool accepted = false;
    RescoringRejectReason reason = RescoringRejectReason::accepted;
    qint64 latencyMs = 0;
    double editDist = 0;  // 0 when the guard did not run
    std::optional<QString> error;

    // RescoreOutcome(accepted=false, reason=numeric_lost, latency=812ms, editDist=0.125, error=null)
    QString toString() const;
};

}  // namespace varnel

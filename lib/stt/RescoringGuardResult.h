#pragma once

#include "core/enums/Enums.h"

#include <QString>
#include <QStringList>

namespace varnel {

// The rescoring guard's verdict: whether the language model's output may
// replace the raw text, the text to use and the figures behind the choice.
struct RescoringGuardResult {
    bool accepted = false;
    QString text;  // the trimmed output when accepted, the untrimmed raw text otherwise
    RescoringRejectReason reason = RescoringRejectReason::accepted;
    double editDist = 0;
    double lenDiff = 0;
    double overlap = 1;
    QStringList lost;

    // RescoringGuardResult(accepted=true, reason=accepted, editDist=0.000, ...)
    QString toString() const;
    bool operator==(const RescoringGuardResult&) const = default;
};

}  // namespace varnel

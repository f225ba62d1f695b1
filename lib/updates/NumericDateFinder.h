#pragma once

#include "updates/DataDetectorCandidate.h"
#include "updates/DetectorPattern.h"

#include <QList>

namespace varnel {

// Dates written as day, month and four-digit year with "." or "/" twice
// ("31.12.2024"); a date that does not exist is none.
class NumericDateFinder {
public:
    NumericDateFinder();
    QList<DataDetectorCandidate> find(const QString& text, const DataDetectorOptions& options) const;

private:
    DetectorPattern pattern_;
};

}  // namespace varnel

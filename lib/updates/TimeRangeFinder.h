#pragma once

#include "updates/DataDetectorCandidate.h"
#include "updates/DetectorPattern.h"

#include <QList>

namespace varnel {

// Two clock times joined by "-" ("9:00am-5pm"), the start before the end
// on the reference date; a side without "am"/"pm" takes the other's.
class TimeRangeFinder {
public:
    TimeRangeFinder();
    QList<DataDetectorCandidate> find(const QString& text, const DataDetectorOptions& options) const;

private:
    DetectorPattern pattern_;
};

}  // namespace varnel

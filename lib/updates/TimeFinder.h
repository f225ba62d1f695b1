#pragma once

#include "updates/DataDetectorCandidate.h"
#include "updates/DetectorPattern.h"

#include <QList>

namespace varnel {

// Clock times with minutes or "am"/"pm" ("10:30", "5pm") on the reference
// date; a bare number is none.
class TimeFinder {
public:
    TimeFinder();
    QList<DataDetectorCandidate> find(const QString& text, const DataDetectorOptions& options) const;

private:
    DetectorPattern pattern_;
};

}  // namespace varnel

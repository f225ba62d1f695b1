#pragma once

#include "updates/DataDetectorMatch.h"

#include <QList>

namespace varnel {

// Finds the matches of one kind in a text, ordered by start.
class DataDetector {
public:
    virtual ~DataDetector() = default;
    virtual QList<DataDetectorMatch> detect(const QString& text) const = 0;
};

}  // namespace varnel

#pragma once

#include "benchmark/BigCount.h"
#include "core/Errors.h"

#include <QString>

namespace varnel {

// One tunable parameter: its engine tuning key, the pipeline component it
// belongs to, "int" or a real type, and its grid min, min + step, … ≤ max.
struct TuningParameter {
    QString name;
    QString group;
    QString type;
    double min = 0;
    double max = 0;
    double step = 1;
    double defaultValue = 0;

    bool isInt() const { return type == QLatin1String("int"); }
    QString key() const { return group + u'.' + name; }
    // round((max − min) / step) + 1, halves away from zero. Raises
    // TuningRangeError for an invalid parameter (see check()).
    double gridSize() const;
    // Raises TuningRangeError naming "{group}.{name}" and the bad value when
    // a bound, the step or the default is not finite, the step is not above
    // 0 or max is below min.
    void check() const;

    bool operator==(const TuningParameter&) const = default;
};

class TuningRangeError : public ArgumentError {
public:
    using ArgumentError::ArgumentError;
};

}  // namespace varnel

#pragma once

#include "core/enums/Enums.h"

#include <QFuture>
#include <QString>
#include <QVariantMap>

namespace varnel {

// Tuned engine settings from the benchmark's files.
class TuningConfig {
public:
    // "tuned_<type name>.json" of the folder, limited to the components of
    // the type's pipeline, as one map from parameter to number (a later
    // component's parameter replaces an earlier one). Missing or unreadable
    // files give an empty map and one console line; never fails.
    static QFuture<QVariantMap> loadTunedOverrides(SttEngineType type, const QString& folder);
};

}  // namespace varnel

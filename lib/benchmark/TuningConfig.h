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
    // files give an empty map and one console line; never fails. An empty
    // folder: the one overridesFolder() finds.
    static QFuture<QVariantMap> loadTunedOverrides(SttEngineType type, const QString& folder = QString());
    // Where the program keeps tuning files, in order: "configs" in its data
    // folder, then its installed share/varnel/configs; never the working
    // directory, so the tuning does not depend on where it was started.
    static QStringList overridesFolders();
    // The first of those folders that holds the type's file, else the first.
    static QString overridesFolder(SttEngineType type);
};

}  // namespace varnel

#pragma once

#include "core/enums/Enums.h"
#include "stt/TunedConfig.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace varnel {

// The canonical form of tuning configurations of one engine type: only the
// components the type uses, and parameters that have no effect under the
// configuration's other values set to 0, so that configurations that differ
// only there are run once.
class Canon {
public:
    explicit Canon(SttEngineType type);

    // The type's components of the configuration, the no-op rules applied
    // in order (present non-zero values set to 0, absent ones not added).
    TunedConfig canonical(const TunedConfig& config) const;
    // The canonical form sorted by component and parameter, as JSON text;
    // equal keys mark duplicates.
    QString key(const TunedConfig& config) const;

private:
    struct NoOpRule {
        std::function<bool(const TunedConfig&)> holds;
        QStringList keys;  // "{component}.{parameter}"
    };
    QStringList components_;
    QList<NoOpRule> rules_;
};

}  // namespace varnel

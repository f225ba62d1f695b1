#pragma once

#include "core/enums/Enums.h"
#include "runtime/RuntimeIntegrityReport.h"

#include <QSet>
#include <QString>

namespace varnel {

class RuntimeManifest;

// Finds which runtime components of a manifest that this machine needs are
// missing or damaged: each file in the runtime folder, else (for components
// shipped in the bundle) in the bundle, by size and, up to 10 MiB, by SHA-256.
// Changes nothing on disk; file problems become statuses, never failures.
// Lines go to AppLog with the tag "runtime".
class RuntimeIntegrityChecker {
public:
    // Files above this size are checked by size alone.
    static constexpr qint64 kHashedMaxBytes = 10485760;

    RuntimeIntegrityChecker(QString runtimeDir, QString bundleBase);

    const QString& runtimeDir() const { return runtimeDir_; }
    const QString& bundleBase() const { return bundleBase_; }

    // The components for the engine families and profile: without
    // onlyOnDemand those that are not on-demand, with it only the on-demand
    // ones.
    RuntimeIntegrityReport check(const QSet<QString>& engineFamilies, const RuntimeManifest& manifest,
                                 DeviceProfile profile, bool onlyOnDemand = false) const;
    ComponentCheckResult checkComponent(const ManifestComponent& component) const;
    static ComponentCheckResult checkFile(const ManifestComponent& component, const QString& path);

private:
    QString runtimeDir_;
    QString bundleBase_;
};

}  // namespace varnel

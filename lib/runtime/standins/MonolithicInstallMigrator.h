#pragma once

// Stand-in until the real service is built: holds what the runtime
// factories construct it from, nothing more.

#include <QString>

namespace varnel {

class MonolithicInstallMigrator {
public:
    MonolithicInstallMigrator(QString legacyBundleDir, QString runtimeDir)
        : legacyBundleDir(std::move(legacyBundleDir)), runtimeDir(std::move(runtimeDir)) {}
    QString legacyBundleDir;
    QString runtimeDir;
};

}  // namespace varnel

#pragma once

// Stand-in until the real service is built: holds what the runtime
// factories construct it from, nothing more.

#include <QString>

namespace varnel {

class RuntimeIntegrityChecker {
public:
    RuntimeIntegrityChecker(QString runtimeDir, QString baseDir)
        : runtimeDir(std::move(runtimeDir)), baseDir(std::move(baseDir)) {}
    QString runtimeDir;
    QString baseDir;
};

}  // namespace varnel

#pragma once

#include "runtime/ResolutionResult.h"

#include <QString>
#include <functional>

namespace varnel {

// Finds a native library file: the runtime directory's "libs" folder first
// (downloaded components, shared by all families), then the family folder
// under the bundle's asset base directory, else the system search.
class RuntimePathResolver {
public:
    using FileExistsFn = std::function<bool(const QString&)>;

    RuntimePathResolver(QString runtimeDir, QString assetBaseDir, FileExistsFn fileExists = {});

    ResolutionResult resolve(const QString& fileName, const QString& assetFolder) const;
    bool fileExists(const QString& path) const;

    const QString& runtimeDir() const { return runtimeDir_; }
    const QString& assetBaseDir() const { return assetBaseDir_; }

    // The resolver of this process's folders (AppPaths).
    static RuntimePathResolver forAppPaths(const QString& assetBaseDir);

private:
    QString runtimeDir_;
    QString assetBaseDir_;
    FileExistsFn exists_;
};

}  // namespace varnel

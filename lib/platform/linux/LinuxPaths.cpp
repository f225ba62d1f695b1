/*
 * Takes the four folders from AppPaths in the constructor and logs three of them.
 */
#include "platform/linux/LinuxPaths.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"

namespace varnel {

LinuxPaths::LinuxPaths()
    : home_(AppPaths::home()),
      appDataDir_(AppPaths::dataDir()),
      cacheDir_(AppPaths::cacheDir()),
      bundleBase_(AppPaths::assetBaseDir()) {
    // Ensures a trailing slash, so relative names can be appended directly: "/opt/app" becomes
    // "/opt/app/".
    if (!bundleBase_.endsWith(u'/')) bundleBase_ += u'/';
    AppLog::debugPrint(QStringLiteral("[LinuxPaths] appDataDir=") + appDataDir_);
    AppLog::debugPrint(QStringLiteral("[LinuxPaths] cacheDir=") + cacheDir_);
    AppLog::debugPrint(QStringLiteral("[LinuxPaths] bundleBase=") + bundleBase_);
}

}  // namespace varnel

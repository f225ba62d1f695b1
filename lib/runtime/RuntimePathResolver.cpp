/*
 * Picks the path from which a native library is to be loaded. resolve tries the runtime folder,
 * then the bundle, asking fileExists about each, and the first hit ends the search. With no hit it
 * returns no path at all, which leaves the lookup to the dynamic loader. Each outcome is logged,
 * so the log tells which copy was chosen.
 */
#include "runtime/RuntimePathResolver.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"

#include <QFileInfo>

namespace varnel {

RuntimePathResolver::RuntimePathResolver(QString runtimeDir, QString assetBaseDir, FileExistsFn fileExists)
    : runtimeDir_(std::move(runtimeDir)), assetBaseDir_(std::move(assetBaseDir)), exists_(std::move(fileExists)) {}

RuntimePathResolver RuntimePathResolver::forAppPaths(const QString& assetBaseDir) {
    return RuntimePathResolver(AppPaths::runtimeDir(), assetBaseDir);
}

bool RuntimePathResolver::fileExists(const QString& path) const {
    // A bare file name is left to the dynamic loader's search; it never
    // means a file in the working directory.
    if (!QFileInfo(path).isAbsolute()) return false;
    try {
        // An injected check replaces the look at the disk; without one, isFile follows symbolic
        // links and turns down directories.
        if (exists_) return exists_(path);
        return QFileInfo(path).isFile();
    } catch (const std::exception& e) {
        AppLog::log(QStringLiteral("[RuntimePathResolver] existsSync(%1) failed: %2").arg(path, QString::fromUtf8(e.what())),
                    QStringLiteral("runtime"));
        // A check that throws counts as not found, so resolve goes on to its next candidate.
        return false;
    }
}

ResolutionResult RuntimePathResolver::resolve(const QString& file, const QString& folder) const {
    const QString runtimeCandidate = runtimeDir_ + QStringLiteral("/libs/") + file;
    if (fileExists(runtimeCandidate)) {
        AppLog::log(QStringLiteral("[RuntimePathResolver] resolved %1 → runtime: %2").arg(file, runtimeCandidate),
                    QStringLiteral("runtime"));
        return {runtimeCandidate, ResolutionSource::runtimeDownloaded};
    }
    // The slash is added only if needed: "/opt/a" and "/opt/a/" both lead to "/opt/a/folder/file".
    const QString base = assetBaseDir_.endsWith(u'/') ? assetBaseDir_ : assetBaseDir_ + u'/';
    const QString bundleCandidate = base + folder + u'/' + file;
    if (fileExists(bundleCandidate)) {
        AppLog::log(QStringLiteral("[RuntimePathResolver] resolved %1 → bundle: %2").arg(file, bundleCandidate),
                    QStringLiteral("runtime"));
        return {bundleCandidate, ResolutionSource::bundleAssets};
    }
    AppLog::log(QStringLiteral("[RuntimePathResolver] %1 не найдено в runtime ни в bundle — fallback на system search "
                               "(dlopen без full path)")
                    .arg(file),
                QStringLiteral("runtime"));
    return {std::nullopt, ResolutionSource::systemSearch};
}

}  // namespace varnel

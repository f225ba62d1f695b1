#pragma once

#include <QFuture>
#include <QString>
#include <functional>
#include <optional>

namespace varnel {

// Downloads, installs and relaunches a release of the program in place.
// Failures are UpdateApplyException.
class UpdateApplyPort {
public:
    // (received bytes, total bytes or none)
    using Progress = std::function<void(qint64 received, std::optional<qint64> total)>;

    virtual ~UpdateApplyPort() = default;
    // The file the program runs from and that an update replaces; empty when
    // the program does not run from a file it may replace (a development
    // build, an install prefix, a package).
    virtual QString appBundlePath() const = 0;
    // The folder that holds the bundle.
    virtual QString bundleFolder() const = 0;
    virtual std::optional<qint64> freeDiskBytes(const QString& folder) const = 0;
    // Downloads into the update cache and checks the SHA-256; gives the
    // path of the checked file.
    virtual QFuture<QString> downloadArtifact(const QString& fileName, Progress progress, const QString& sha256,
                                              const QString& url) = 0;
    // Puts the checked download in place of the bundle, keeping the old one
    // as a backup.
    virtual QFuture<void> installFromAppImage(const QString& download) = 0;
    // Starts the new version and ends this process once it stays up; rolls
    // back and fails otherwise.
    virtual QFuture<void> relaunchAndVerify() = 0;
};

}  // namespace varnel

#pragma once

#include "core/enums/Enums.h"
#include "runtime/RuntimeIntegrityChecker.h"
#include "runtime/RuntimeIntegrityReport.h"
#include "runtime/RuntimeManifest.h"

#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class ComponentDownloader;
class GpuRevealFlag;

// The state behind the GPU components section of the settings and the home
// screen's GPU hints: which on-demand runtime components that fit this
// machine are missing or damaged, by the manifest onboarding stored
// ("manifest.json" in the runtime folder). Main loop only; changed() after
// every finished check.
class GpuRuntimeController : public QObject {
    Q_OBJECT
public:
    using DeviceProfileProvider = std::function<QFuture<DeviceProfile>()>;
    using EngineFamilyProvider = std::function<QSet<QString>()>;

    static constexpr const char* kNoManifestError = "Не удалось получить список GPU-компонентов. Попробуйте ещё раз позже.";

    GpuRuntimeController(std::shared_ptr<RuntimeIntegrityChecker> checker, std::shared_ptr<ComponentDownloader> downloader,
                         QString runtimeDir, QString manifestUrl, DeviceProfileProvider profile,
                         EngineFamilyProvider families);

    // Runs a check unless one has finished already.
    QFuture<void> ensureChecked();
    // One check; a failure of the profile provider or the checker reaches
    // the caller and leaves the state as it was.
    QFuture<void> check();
    // The stored manifest, parsed without a signature check; none when it is
    // missing or cannot be read.
    std::optional<RuntimeManifest> readCachedManifest() const;

    const std::optional<RuntimeIntegrityReport>& lastReport() const { return report_; }
    bool isChecked() const { return checked_; }
    const std::optional<QString>& errorText() const { return error_; }
    // Whether the optional NVIDIA GPU runtime is offered on this platform:
    // false while this build offers no GPU runtime components.
    bool nvidiaRuntimeApplies() const { return false; }

    std::shared_ptr<RuntimeIntegrityChecker> checker() const { return checker_; }
    std::shared_ptr<ComponentDownloader> downloader() const { return downloader_; }
    const QString& runtimeDir() const { return runtimeDir_; }
    const QString& manifestUrl() const { return manifestUrl_; }
    const DeviceProfileProvider& profileProvider() const { return profile_; }

    // Set by the home screen's GPU hint before it opens the settings; the GPU
    // section clears it once it has scrolled into view. One for the program.
    static bool revealRequested();
    static void setRevealRequested(bool requested);
    // Its changed() follows every set.
    static GpuRevealFlag* revealNotifier();

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<RuntimeIntegrityChecker> checker_;
    std::shared_ptr<ComponentDownloader> downloader_;
    QString runtimeDir_;
    QString manifestUrl_;
    DeviceProfileProvider profile_;
    EngineFamilyProvider families_;
    std::optional<RuntimeIntegrityReport> report_;
    bool checked_ = false;
    std::optional<QString> error_;
};

}  // namespace varnel

#pragma once

#include "core/Json.h"
#include "core/enums/UpdateEnums.h"
#include "runtime/ManifestHttpFetcher.h"
#include "updates/ReleaseInfo.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace varnel {

class NotificationPort;
class PreferencesStore;
class UpdateApplyPort;

// Finds out whether a newer release of the program exists: asks the update
// server for its signed release manifest, checks the Ed25519 signature, picks
// the newest Linux release and its AppImage build, and caches the answer for
// a day in the preferences store. Holds what the update banner and the
// installer read; every change of that state emits changed(). Lines begin
// with "[update-check]".
class UpdateCheckService : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        std::shared_ptr<PreferencesStore> prefs;
        QString baseUrl;         // the service base URL; empty: nothing is fetched
        QString currentVersion;  // the running version
        std::function<qint64()> nowMs;                   // milliseconds since the epoch
        ManifestHttpFetcher::Function http;              // one GET with a limit
        std::function<QList<QByteArray>()> trustedKeys;  // default: loadTrustedKeys
        std::function<void(const QString& url)> openUrl;  // the release page's opener; none logs the address

        // The in-place update. Without an applier the banner offers the
        // release page only.
        std::shared_ptr<UpdateApplyPort> applier;
        std::function<bool()> dictationBusy;      // recording or processing
        std::function<bool()> runtimeUpdateBusy;  // runtime components being checked or applied
        std::function<bool()> windowVisible;      // the main window is shown
        std::shared_ptr<NotificationPort> notifications;
        // The toast's body for a version ("Updated to v<version>" in the interface language).
        std::function<QString(const QString& version)> notificationText;
        // Hands the listener to the change signals of the busy probes' sources.
        std::function<void(std::function<void()> listener)> subscribeBusyChanges;
    };

    static constexpr int kRequestTimeoutMs = 10000;
    static constexpr qint64 kCacheLifetimeMs = 86400000;
    static QString os() { return QStringLiteral("linux"); }
    static QString installerFormat() { return QStringLiteral("appimage"); }

    explicit UpdateCheckService(Inputs inputs, QObject* parent = nullptr);

    // The release newer than the running version, or none. Unless forced, a
    // cached answer younger than a day is used without a request.
    QFuture<std::optional<ReleaseInfo>> check(bool force = false);
    QFuture<std::optional<ReleaseInfo>> fetchManifest();
    // (payload, verified); no payload when the signature does not verify or
    // the signed payload cannot be read. Throws ArgumentError when a
    // signature member is not a text.
    std::pair<std::optional<Json>, bool> verifyManifest(const Json& envelope);
    // The cached release while it is fresh. Its artifacts come only from
    // the cached signed payload, verified again.
    std::optional<ReleaseInfo> readCache() const;
    // Throws when the store refuses a write.
    void storeCache(const ReleaseInfo& release);

    bool isCheckEnabled() const;
    void setCheckEnabled(bool value);
    bool isAutoDownloadEnabled() const;
    void setAutoDownloadEnabled(bool value);

    std::optional<ReleaseArtifact> installableArtifact(const ReleaseInfo& release) const;
    bool canInstallInApp() const;
    bool shouldShowBanner() const;
    void hideBanner();
    void dismissVersion();
    void openReleasePage(const ReleaseInfo& release);

    // The trusted keys of the update manifest: the development override key
    // alone when set, else the trust registry's ring.
    static QList<QByteArray> loadTrustedKeys();

    const std::optional<ReleaseInfo>& available() const { return available_; }
    bool isChecking() const { return isChecking_; }
    bool bannerHidden() const { return bannerHidden_; }
    QString releasePageUrl() const;
    QString manifestUrl() const;

    // The in-place update: download, check and swap in the release, then
    // relaunch once no dictation and no runtime update runs.
    QFuture<void> startUpdate();
    QFuture<void> relaunchWhenIdle();
    bool readyToRelaunch() const;
    // The banner's "Restart now": relaunches without asking the busy probes.
    QFuture<void> restartNow();
    QFuture<void> relaunch();
    QFuture<void> notifyBeforeRelaunch();

    // The installer's state.
    UpdateApplyPhase phase() const { return phase_; }
    std::optional<double> downloadProgress() const { return downloadProgress_; }
    const std::optional<QString>& errorText() const { return errorText_; }
    bool isRelaunching() const { return isRelaunching_; }

Q_SIGNALS:
    void changed();

private:
    // The builds of this system in a payload (steps shared by the manifest
    // reader and the cache).
    struct OsRelease {
        QList<ReleaseArtifact> artifacts;
        qsizetype componentsRead = 0;
        QString version;
    };
    OsRelease osRelease(const Json& payload) const;
    // The artifacts of a cached signed payload, or none when it does not verify.
    std::optional<QList<ReleaseArtifact>> reverifiedArtifacts(const QString& payloadB64, const QString& signatureB64) const;

    Inputs in_;
    std::optional<ReleaseInfo> available_;
    bool isChecking_ = false;
    bool bannerHidden_ = false;
    UpdateApplyPhase phase_ = UpdateApplyPhase::idle;
    std::optional<double> downloadProgress_;
    std::optional<QString> errorText_;
    bool isRelaunching_ = false;
};

}  // namespace varnel

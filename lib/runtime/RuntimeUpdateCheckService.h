#pragma once

#include "core/enums/UpdateEnums.h"
#include "runtime/GpuRuntimeController.h"
#include "runtime/ManifestComponent.h"
#include "runtime/RuntimeManifest.h"
#include "runtime/VerifiedManifest.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class ManifestService;
class PreferencesStore;

// Keeps the runtime components current: once per start it fetches the signed
// runtime manifest and compares it with the accepted copy, "manifest.json" in
// the runtime folder. A change that touches none of the runtime components
// of this machine is adopted silently; otherwise the update is offered and
// the dialog's buttons call applyUpdate, postpone or dismissCurrentVersion.
// The file is only ever replaced whole (temporary file, fsync, rename).
// Lines go to AppLog with the tag "runtime"; changed() after every change of
// state.
class RuntimeUpdateCheckService : public QObject {
    Q_OBJECT
public:
    static constexpr int kFetchLimitMs = 30000;

    RuntimeUpdateCheckService(std::shared_ptr<ManifestService> manifests, std::shared_ptr<PreferencesStore> prefs,
                              QString manifestUrl, QString runtimeDir, GpuRuntimeController::DeviceProfileProvider profile,
                              GpuRuntimeController::EngineFamilyProvider families, std::function<void()> onUpdateApplied,
                              int fetchLimitMs = kFetchLimitMs, QObject* parent = nullptr);

    bool isConfigured() const { return !manifestUrl_.isEmpty(); }
    QFuture<void> check();
    std::optional<RuntimeManifest> readCachedManifest() const;
    // The relevant components of the fetched manifest that are new or whose
    // sha256 differs from the cached one, in the fetched manifest's order.
    QFuture<QList<ManifestComponent>> pendingComponents(const RuntimeManifest& fetched, const RuntimeManifest& cached);
    void adoptSilently(const VerifiedManifest& verified);
    QFuture<void> applyUpdate();
    QFuture<void> dismissCurrentVersion();
    void postpone();

    UpdateCheckState state() const { return state_; }
    const std::optional<VerifiedManifest>& available() const { return available_; }
    const std::optional<RuntimeManifest>& cachedManifest() const { return cachedManifest_; }
    QString cachedVersion() const { return cachedManifest_ ? cachedManifest_->version : QString(); }
    QString offeredVersion() const { return available_ ? available_->manifest.version : QString(); }
    qint64 pendingBytes() const { return pendingBytes_; }
    bool isApplying() const { return isApplying_; }
    // The update flow's probe: a check or an apply is under way.
    bool isBusy() const { return state_ == UpdateCheckState::checking || isApplying_; }
    const QString& manifestUrl() const { return manifestUrl_; }
    const QString& runtimeDir() const { return runtimeDir_; }
    QString manifestPath() const;

Q_SIGNALS:
    void changed();

private:
    // Writes the verified bytes over "manifest.json"; throws StateError.
    void writeManifest(const VerifiedManifest& verified) const;

    std::shared_ptr<ManifestService> manifests_;
    std::shared_ptr<PreferencesStore> prefs_;
    QString manifestUrl_;
    QString runtimeDir_;
    GpuRuntimeController::DeviceProfileProvider profile_;
    GpuRuntimeController::EngineFamilyProvider families_;
    std::function<void()> onUpdateApplied_;
    int fetchLimitMs_;

    UpdateCheckState state_ = UpdateCheckState::idle;
    std::optional<VerifiedManifest> available_;
    std::optional<RuntimeManifest> cachedManifest_;
    qint64 pendingBytes_ = 0;
    bool isApplying_ = false;
    std::optional<DeviceProfile> deviceProfile_;
};

}  // namespace varnel

#pragma once

#include "core/enums/Enums.h"
#include "onboarding/LlmModelRecommendation.h"
#include "onboarding/RequirementCheck.h"
#include "onboarding/SttAutoSelectResult.h"
#include "runtime/InstallCommand.h"
#include "runtime/LinuxDistroInfo.h"
#include "runtime/LegacyMigrationProposal.h"
#include "runtime/LlmModelFile.h"
#include "runtime/MigrationResult.h"
#include "runtime/ModelCatalogEntry.h"
#include "runtime/ModelFileEntry.h"
#include "runtime/DownloadProgress.h"
#include "runtime/RuntimeIntegrityReport.h"
#include "runtime/RuntimeManifest.h"
#include "runtime/VerifiedManifest.h"

#include <QFuture>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace varnel {

class CancelToken;
class ComponentDownloader;
class DependencyInstaller;
class EncryptedPreferences;
class EngineClock;
class EngineTimer;
class FfiLoader;
class LinuxDistroDetector;
class LlmAutoSelector;
class ManifestService;
class ModelDownloadService;
class ModelRegistry;
class MonolithicInstallMigrator;
class PermissionsPort;
class PreferencesStore;
class RuntimeIntegrityChecker;
class SettingsService;
class SttAutoSelector;
class SttEngineFactory;
class SystemInfoPort;
class SystemRequirementsChecker;
class TranscriptionOrchestrator;

// The first-run flow's state machine: the current step and a status per
// step, the two permissions with what keeps each from being granted, the
// user's engine and model choices, and the progress of the set-up work. What
// must survive a restart is kept in the preferences store ("onboarding_*"
// keys; the chosen language-model path only encrypted); completion writes
// the chosen engine and models into the settings. One instance for the
// process, from the service registry. Log lines go to AppLog with the tag
// "setup". Main loop only: a busy flag keeps next() from running twice, the
// 2 s permission poll runs on the given clock.
class OnboardingController : public QObject {
    Q_OBJECT
public:
    struct Services {
        std::shared_ptr<PreferencesStore> prefs;
        // The store seen through the data key; the language-model path goes
        // through it. Null: that key is not kept.
        std::shared_ptr<EncryptedPreferences> encrypted;
        std::shared_ptr<SystemRequirementsChecker> requirements;
        std::shared_ptr<ModelDownloadService> downloads;
        std::shared_ptr<DependencyInstaller> installer;
        std::shared_ptr<LinuxDistroDetector> distroDetector;
        std::shared_ptr<MonolithicInstallMigrator> migrator;
        std::shared_ptr<RuntimeIntegrityChecker> integrity;
        std::shared_ptr<ManifestService> manifests;
        std::shared_ptr<ComponentDownloader> components;
        std::shared_ptr<SettingsService> settings;
        std::shared_ptr<LlmAutoSelector> llmSelector;
        std::shared_ptr<SttAutoSelector> sttSelector;
        std::shared_ptr<PermissionsPort> permissions;
        std::shared_ptr<TranscriptionOrchestrator> orchestrator;
        std::shared_ptr<SttEngineFactory> engineFactory;
        std::shared_ptr<FfiLoader> loader;
        // The machine's architecture for the system check (uname -m).
        std::shared_ptr<SystemInfoPort> systemInfo;
        std::shared_ptr<ModelRegistry> models;  // null: ModelRegistry::instance()
        std::shared_ptr<EngineClock> clock;     // null: the system clock
        QString runtimeDir;
        // The signed runtime manifest's address; empty: none configured,
        // nothing is fetched.
        QString runtimeManifestUrl;
        // The bound of the whole manifest fetch.
        int runtimeCheckTimeoutMs = 30000;
    };

    static constexpr int kPollIntervalMs = 2000;

    explicit OnboardingController(Services services, QObject* parent = nullptr);
    ~OnboardingController() override;

    // ---- queries
    bool isCompleted() const;
    bool needsOnboarding() const;
    bool isStepVisible(OnboardingStep step) const;
    QList<OnboardingStep> visibleSteps() const;
    int currentVisibleIndex() const;
    int visibleStepCount() const { return int(visibleSteps().size()); }
    // The microphone granted, and the hotkey's access, or a gap that the
    // toggle command bound to a desktop shortcut stands in for.
    bool permissionsReady() const;
    // The keyboard devices of a Wayland session are closed, but a desktop
    // shortcut running `varnel --toggle-recording` still serves.
    static bool toggleCommandServes(PermissionGap gap);
    // The hotkey's access is missing with such a gap.
    bool toggleCommandOnly() const;
    bool canProceed() const;
    std::optional<ModelCatalogEntry> selectedSttEntry() const;
    bool isSttModelReady() const;
    std::optional<SttEngineType> selectedEngineType() const;
    std::optional<QString> firstValidWhisperModel() const;
    // A language-model row of the registry that can be downloaded.
    static bool isDownloadableLlmRow(const ModelFileEntry& row);
    // The recommended model's GGUF file name, with "★" for the primary one.
    static QString llmRecommendationLabel(const LlmModelRecommendation& recommendation);

    OnboardingStep currentStep() const { return current_; }
    StepStatus stepStatus(OnboardingStep step) const { return statuses_.value(step, StepStatus::pending); }
    bool isBusy() const { return busy_; }
    PermissionStatus microphoneStatus() const { return microphone_; }
    PermissionStatus accessibilityStatus() const { return accessibility_; }
    PermissionGap microphoneGap() const { return microphoneGap_; }
    PermissionGap accessibilityGap() const { return accessibilityGap_; }
    bool permissionsNeedAttention() const { return permissionsNeedAttention_; }
    bool microphoneGranted() const { return microphoneGranted_; }
    bool runtimeGate() const { return runtimeGate_; }
    bool isPolling() const;
    const std::optional<QString>& selectedSttEngine() const { return selectedSttEngine_; }
    const std::optional<QString>& selectedSttModelId() const { return selectedSttModelId_; }
    const std::optional<QString>& selectedWhisperModelId() const { return selectedWhisperModelId_; }
    const std::optional<QString>& selectedLlmPath() const { return selectedLlmPath_; }
    const QMap<QString, ModelFileState>& modelStates() const { return modelStates_; }
    const std::optional<QList<RequirementCheck>>& requirementResults() const { return requirementResults_; }
    bool dependenciesInstalled() const { return dependenciesInstalled_; }
    // The install commands the system check found still needed, each with
    // only its packages that are not installed.
    const QList<InstallCommand>& pendingInstallCommands() const { return pendingInstallCommands_; }
    const std::optional<LinuxDistroInfo>& linuxEnvironment() const { return linuxEnvironment_; }
    bool migrationSkipped() const { return migrationSkipped_; }
    bool runtimeDownloadDone() const { return runtimeDownloadDone_; }
    const std::optional<LegacyMigrationProposal>& migrationProposal() const { return migrationProposal_; }
    const std::optional<MigrationResult>& migrationResult() const { return migrationResult_; }

    // ---- navigation
    QFuture<void> next();
    void back();
    void goToStep(OnboardingStep target);

    // ---- permissions
    QFuture<void> requestMicrophone();
    QFuture<void> requestAccessibility();
    QFuture<bool> openMicrophoneSettings();
    QFuture<void> pollPermissions();
    void startPermissionPolling();
    void stopPermissionPolling();

    // ---- start-up and completion
    QFuture<void> checkStartupPermissions();
    QFuture<void> resetRuntimeGate();
    // Virtual for the frame's tests, which script its outcome.
    virtual QFuture<void> completeOnboarding();
    // Loads the chosen engine through SttEngineSwitcher after completion
    // (started, not awaited); every failure is only printed.
    QFuture<void> loadSttAfterOnboarding();

    // ---- persistence and models
    QFuture<void> saveState();
    virtual QFuture<void> refreshModelStates();

    // Choices (the model step sets them through these as well).
    void selectSttModel(const ModelCatalogEntry& entry);
    void selectLlmModel(const std::optional<QString>& path);

    // ---- model choice and model downloads
    // What is known of the machine and of the local language models; none
    // until the background work has finished.
    const std::optional<SttAutoSelectResult>& sttRecommendation() const { return sttRecommendation_; }
    const std::optional<DeviceProfile>& deviceProfile() const { return deviceProfile_; }
    bool isScanningHardware() const { return scanningHardware_; }
    const std::optional<QList<LlmModelFile>>& localLlmModels() const { return localLlmModels_; }
    const std::optional<QList<LlmModelRecommendation>>& llmRecommendations() const { return llmRecommendations_; }
    // The ranking's primary entry, else its first; none without a ranking.
    std::optional<LlmModelRecommendation> primaryLlmRecommendation() const;
    std::optional<QString> recommendedLlmFileName() const;
    // The registry's language-model files that can be downloaded.
    virtual QList<ModelFileEntry> downloadableLlmModels() const;
    // Every required file of the entry is valid in the model states.
    bool isSttEntryDownloaded(const ModelCatalogEntry& entry) const;
    // Whether the entry has files in the user's models folder to delete: an
    // entry whose required files all ship with the program has none.
    bool isSttModelDeletable(const ModelCatalogEntry& entry) const;
    // The registry files of the entry's required components (ids the
    // registry does not list are skipped).
    QList<ModelFileEntry> sttModelFiles(const ModelCatalogEntry& entry) const;
    // The selected entry's files that are not valid yet.
    QList<ModelFileEntry> missingSttFiles() const;
    qint64 sttDownloadSize(const ModelCatalogEntry& entry) const;
    bool isSttDownloading() const { return sttDownloading_; }
    bool isLlmDownloading() const { return llmDownloading_; }
    const std::shared_ptr<ModelDownloadService>& downloadService() const { return services_.downloads; }

    virtual QFuture<void> discoverLlmModels();
    // Each computed once per controller; later calls do nothing.
    virtual QFuture<void> recommendStt();
    QFuture<void> scanHardware();
    // At most one of each kind at a time (a second call fails at once); a
    // speech and a language download may run together.
    virtual QFuture<DownloadOutcome> downloadSttModel();
    virtual QFuture<DownloadOutcome> downloadLlmModel(const ModelFileEntry& file);
    void cancelSttDownload();
    void cancelLlmDownload();
    virtual QFuture<void> deleteSttModel(const ModelCatalogEntry& entry);
    virtual QFuture<void> deleteLlmModel(const ModelFileEntry& file);

    // ---- data migration
    // The scan for model files of an earlier install (the migration step's
    // proposal); run by the system check.
    QFuture<void> scanLegacyInstall();
    bool isMigrating() const { return migrating_; }
    // Moves the proposal's files into the runtime folder.
    QFuture<void> runMigration();
    // The user downloads again instead; whatever is still in the old place
    // stays there.
    void skipMigration();

    // ---- runtime components
    // The runtime components' state check, started when the welcome step is
    // left: the signed manifest fetched (within the bound) and cached, the
    // integrity check, and the download of what is missing started.
    virtual QFuture<void> ensureRuntimeStateChecked();
    bool isRuntimeCheckRunning() const { return runtimeCheckRunning_; }
    bool isRuntimeDownloading() const { return runtimeDownloading_; }
    const std::optional<RuntimeManifest>& runtimeManifest() const { return runtimeManifest_; }
    const std::optional<RuntimeIntegrityReport>& runtimeIntegrity() const { return runtimeIntegrity_; }
    const QMap<QString, DownloadProgress>& runtimeProgress() const { return runtimeProgress_; }
    // The integrity check of the runtime components the manifest names for
    // this machine; sets runtimeDownloadDone from its result.
    QFuture<void> checkRuntimeIntegrity(const RuntimeManifest& manifest);
    // Every missing or damaged component at once; the first failure cancels
    // the rest. Complete only when the re-check finds everything valid.
    QFuture<void> downloadAllMissing();
    void markRuntimeDownloadComplete();
    // For a user who finished onboarding before the batch: the chosen engine
    // loaded over the new runtime.
    QFuture<void> hotSwapSttAfterRuntimeDownload();

Q_SIGNALS:
    void changed();

protected:
    // The system check of the welcome step: the five requirement checks,
    // the distribution, the system packages still to install (never
    // installed here), the scan for an earlier install; sets the systemDeps
    // status (completed, failed, or inProgress while packages are missing).
    // Handles no errors itself.
    virtual QFuture<void> runSystemCheck();

    // For the system check and its subclasses.
    void setStepStatus(OnboardingStep step, StepStatus status) { statuses_[step] = status; }
    void setRequirementResults(QList<RequirementCheck> results) { requirementResults_ = std::move(results); }
    void setDependenciesInstalled(bool installed) { dependenciesInstalled_ = installed; }
    void setPendingInstallCommands(QList<InstallCommand> commands) { pendingInstallCommands_ = std::move(commands); }
    void setMigrationProposal(std::optional<LegacyMigrationProposal> proposal) { migrationProposal_ = std::move(proposal); }
    const Services& services() const { return services_; }
    // For controllers whose model work a test scripts.
    void setModelStates(QMap<QString, ModelFileState> states) { modelStates_ = std::move(states); }
    void setLocalLlmModels(std::optional<QList<LlmModelFile>> models) { localLlmModels_ = std::move(models); }
    void setSttDownloading(bool running) { sttDownloading_ = running; }
    void setLlmDownloading(bool running) { llmDownloading_ = running; }

private:
    struct Statuses {
        PermissionStatus microphone;
        PermissionStatus accessibility;
        PermissionGap microphoneGap;
        PermissionGap accessibilityGap;
    };
    void restoreState();
    void updatePermissionPolling(OnboardingStep from, OnboardingStep to);
    QFuture<Statuses> queryPermissions();
    // Stores the four values; true when any changed.
    bool storePermissions(const Statuses& s);
    std::optional<QString> readSelectedLlmPath() const;
    QFuture<VerifiedManifest> fetchRuntimeManifest();
    // One component of the batch; records its failure in *failed.
    QFuture<void> downloadRuntimeComponent(const ManifestComponent& component, std::shared_ptr<CancelToken> token,
                                           std::shared_ptr<bool> failed);
    ModelRegistry& modelRegistry() const;
    void logSetup(const QString& message) const;

    Services services_;
    OnboardingStep current_ = OnboardingStep::welcome;
    QMap<OnboardingStep, StepStatus> statuses_;
    bool busy_ = false;

    PermissionStatus microphone_ = PermissionStatus::notDetermined;
    PermissionStatus accessibility_ = PermissionStatus::notDetermined;
    PermissionGap microphoneGap_ = PermissionGap::none;
    PermissionGap accessibilityGap_ = PermissionGap::none;
    std::unique_ptr<EngineTimer> pollTimer_;
    bool permissionsNeedAttention_ = false;
    bool microphoneGranted_ = false;
    bool runtimeGate_ = false;

    std::optional<QString> selectedSttEngine_;
    std::optional<QString> selectedSttModelId_;
    std::optional<QString> selectedWhisperModelId_;
    std::optional<QString> selectedLlmPath_;
    QMap<QString, ModelFileState> modelStates_;

    // Model choice and downloads.
    std::optional<SttAutoSelectResult> sttRecommendation_;
    bool recommendingStt_ = false;
    std::optional<DeviceProfile> deviceProfile_;
    bool scanningHardware_ = false;
    std::optional<QList<LlmModelFile>> localLlmModels_;
    std::optional<QList<LlmModelRecommendation>> llmRecommendations_;
    bool sttDownloading_ = false;
    std::shared_ptr<CancelToken> sttCancel_;
    bool llmDownloading_ = false;
    std::shared_ptr<CancelToken> llmCancel_;

    // Runtime components.
    bool runtimeCheckRunning_ = false;
    std::optional<RuntimeManifest> runtimeManifest_;
    std::optional<RuntimeIntegrityReport> runtimeIntegrity_;
    bool runtimeDownloading_ = false;
    std::shared_ptr<CancelToken> runtimeCancel_;
    QMap<QString, DownloadProgress> runtimeProgress_;

    std::optional<QList<RequirementCheck>> requirementResults_;
    bool dependenciesInstalled_ = false;
    QList<InstallCommand> pendingInstallCommands_;
    std::optional<LinuxDistroInfo> linuxEnvironment_;

    std::optional<LegacyMigrationProposal> migrationProposal_;
    std::optional<MigrationResult> migrationResult_;
    bool migrationSkipped_ = false;
    bool migrating_ = false;
    bool runtimeDownloadDone_ = false;
};

}  // namespace varnel

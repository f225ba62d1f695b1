#pragma once

#include "core/enums/Enums.h"
#include "screens/settings/AudioInputServices.h"
#include "runtime/LlmModelFile.h"
#include "stt/EngineSwitchResult.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class AppPathsPort;
class AutoPasteService;
class BackgroundStyleController;
class CalibrationService;
class CancelToken;
class EncryptionService;
class HotkeyPort;
class HotkeyService;
class LlmCoordinator;
class PastePort;
class NavigationPage;
class SettingsService;
class SttEngineBindings;
class TermDictionary;
class TranscriptionOrchestrator;
class VisualizerStyleController;
class VramBudget;

// The settings route's one state: the working copy of every setting the
// controls show, the language-model fields, the device profile, the
// engine-switch flag and the navigation fields. Each action updates the
// copy, tells the running service and stores the value. A step after a wait
// runs only while the state still lives (the route is shown); the state
// belongs to the route's widget and goes with it.
class SettingsScreenState : public QObject {
    Q_OBJECT
public:
    using SwitchEngine =
        std::function<QFuture<EngineSwitchResult>(SttEngineType type, bool domainPrompt, std::optional<QString> model)>;
    using HeavyModelConfirm = std::function<QFuture<bool>()>;
    using LlmDownload = std::function<QFuture<QString>(std::function<void(qint64, qint64)> progress,
                                                       std::shared_ptr<CancelToken> token)>;

    // What the state talks to; services missing from the registry stay none
    // and their steps are skipped.
    struct Services {
        std::shared_ptr<SettingsService> settings;
        std::shared_ptr<TranscriptionOrchestrator> orchestrator;
        std::shared_ptr<HotkeyService> hotkeys;
        std::shared_ptr<HotkeyPort> hotkeyPort;
        std::shared_ptr<AutoPasteService> autoPaste;
        std::shared_ptr<LlmCoordinator> llm;
        std::shared_ptr<VisualizerStyleController> visualizer;
        std::shared_ptr<BackgroundStyleController> background;
        std::shared_ptr<EncryptionService> encryption;
        std::shared_ptr<TermDictionary> terms;
        // The advanced tab's memory advice, paste capabilities and the
        // privacy list's data folder.
        std::shared_ptr<VramBudget> vram;
        std::shared_ptr<PastePort> pastePort;
        std::shared_ptr<AppPathsPort> paths;
        std::function<QFuture<DeviceProfile>()> deviceProfile;
        SwitchEngine switchEngine;  // the engine switcher's switchEngine
        LlmDownload downloadLlm;    // the default language model's download
        std::function<QFuture<QList<LlmModelFile>>()> listLlmModels;
        std::function<QFuture<QList<LlmModelFile>>()> listAppModels;
        std::function<void()> deletePartialLlmDownload;
        // The heavy-model question; the default asks over the route's window.
        HeavyModelConfirm confirmHeavyModel;
        // The AUDIO section's device list, level meter and input volume.
        AudioInputServices audioInput;
        // The advanced tab's calibration card (none: no card).
        std::shared_ptr<CalibrationService> calibration;
        std::shared_ptr<SttEngineBindings> sttBindings;
        // The benchmark page its tile pushes (none: no tile).
        std::function<NavigationPage*()> openBenchmark;

        // The registry's services, the engine switcher over its factory,
        // orchestrator, loader and settings, and the model manager.
        static Services fromRegistry();
    };

    // messageHost: the widget whose frame shows the notices (the route).
    SettingsScreenState(Services services, QWidget* messageHost, QObject* parent = nullptr);
    ~SettingsScreenState() override;

    // Opening: the loads, started without waiting.
    void open();
    QFuture<void> loadSettings();
    QFuture<void> loadDeviceProfile();
    bool isLoaded() const { return loaded_; }
    // The route has closed: the steps that wait for a shown route are
    // skipped from now on, and a running download stops.
    void markClosed();

    // Recording, recognition and audio.
    QFuture<void> setTranscriptionMode(TranscriptionMode mode);
    QFuture<void> setDictationProcessingMode(DictationProcessingMode mode);
    QFuture<void> setRecordingMode(WhisperUiMode mode);
    QFuture<void> setDomainPrompt(bool on);
    QFuture<void> setEngineAutoSwitch(bool on);
    QFuture<void> setRescoring(bool on);
    QFuture<void> setNoiseSuppression(bool on);
    QFuture<void> setAudioInputDevice(const std::optional<QString>& deviceId);
    QFuture<void> setRecordingSound(bool on);
    QFuture<void> setNotificationSound(bool on);
    QFuture<void> setAudioRetentionPolicy(AudioRetentionPolicy policy);
    QFuture<void> setAudioRetentionDays(int days);
    // Overlay and appearance.
    QFuture<void> setOverlayPillStyle(OverlayPillStylePreference style);
    QFuture<void> setTranscriptPreviewLines(int lines);
    QFuture<void> selectVisualizerStyle(VisualizerStyle style);
    QFuture<void> selectBackgroundStyle(BackgroundStyle style);
    // Hotkeys and output. A refused registration registers the previous
    // combination and mode again.
    QFuture<void> setToggleCombination(const QString& combination);
    QFuture<void> setPushToTalkCombination(const QString& combination);
    QFuture<void> setHotkeyActivationMode(HotkeyActivationMode mode);
    QFuture<void> setAutoPaste(bool on);
    // Language model.
    QFuture<void> saveLlmSelection(bool enabled, const std::optional<QString>& path,
                                   const std::optional<QString>& name = std::nullopt);
    QFuture<void> applyLlmModelPath(const QString& path, const std::optional<QString>& name = std::nullopt);
    QFuture<void> downloadDefaultLlmModel();
    void cancelLlmDownload();
    QFuture<void> refreshLlmModels();
    // Engine switches: one at a time. A forced request during a switch waits
    // (the newest waiting one replaces an older one; one equal to the
    // running switch is dropped); an unforced one during a switch is ignored.
    QFuture<void> switchSttEngine(SttEngineType type, bool force = false);
    QFuture<void> changeWhisperModel(const std::optional<QString>& modelId);

    // Navigation.
    void toggleSidebar();
    void selectSection(SettingsSectionId section);
    void selectAdvanced();
    void highlight(SettingsSectionId section);
    void setShowAdvanced(bool on);

    // The working copy.
    SttEngineType engineType = SttEngineType::gigaamRnnt;
    std::optional<QString> whisperModel;
    bool noiseSuppression = true;
    std::optional<QString> audioInputDevice;
    bool recordingSound = true;
    bool notificationSound = true;
    bool engineAutoSwitch = false;
    bool domainPrompt = true;
    bool rescoring = false;
    DictationProcessingMode dictationProcessingMode = DictationProcessingMode::corrector;
    WhisperUiMode recordingMode = WhisperUiMode::dictation;
    BackgroundStyle backgroundStyle = BackgroundStyle::blobRays;
    VisualizerStyle visualizerStyle = VisualizerStyle::staticBars;
    QString toggleCombination = QStringLiteral("ctrl+alt+space");
    HotkeyActivationMode activationMode = HotkeyActivationMode::toggle;
    QString pushToTalkCombination = QStringLiteral("alt_r");
    bool autoPaste = false;
    OverlayPillStylePreference overlayPillStyle = OverlayPillStylePreference::compact;
    int transcriptPreviewLines = 3;
    AudioRetentionPolicy audioRetentionPolicy = AudioRetentionPolicy::deleteAfterTranscription;
    int audioRetentionDays = 30;
    TranscriptionMode transcriptionMode = TranscriptionMode::realtime;
    std::shared_ptr<EncryptionService> encryption;
    QString llmModelPathField;
    std::optional<QString> llmModelPathError;
    std::optional<QList<LlmModelFile>> llmModels;
    bool llmModelsLoading = false;
    std::optional<DeviceProfile> deviceProfile;
    bool llmDownloading = false;
    double llmDownloadProgress = 0;
    std::optional<QString> llmDownloadError;
    bool engineSwitching = false;

    bool sidebarCollapsed = false;
    bool showAdvanced = false;
    SettingsSectionId highlightedSection = SettingsSectionId::appearance;

    const Services& services() const { return services_; }
    // Whether a model of this size asks before it is used on the profile.
    static bool isHeavyFor(DeviceProfile profile, qint64 sizeBytes);

Q_SIGNALS:
    // Any field changed: the route redraws.
    void changed();
    // A section was selected: the route scrolls to it after the next frame.
    void scrollToSectionRequested(SettingsSectionId section);

private:
    struct SwitchRequest {
        SttEngineType type;
        std::optional<QString> model;
        bool domainPrompt;
        bool operator==(const SwitchRequest&) const = default;
    };
    enum class HotkeyAction { toggle, pushToTalk, mode };

    QFuture<void> runSwitches(SwitchRequest first);
    void reportSwitch(const EngineSwitchResult& result, SttEngineType previous);
    QFuture<void> registerHotkey(HotkeyAction action, QString combination, HotkeyActivationMode mode);
    QString combinationFor(HotkeyActivationMode mode) const;
    QString hotkeyFailureText(bool modeSwitch, const QString& quoted, const std::optional<QString>& error) const;
    void notice(const QString& text, qint64 ms);
    void failure(const QString& text);
    QString tr2(const QString& english, const QString& russian) const;
    static bool isRealtime(SttEngineType type);
    static bool isShown(const QPointer<SettingsScreenState>& state);
    void emitChanged() { Q_EMIT changed(); }

    Services services_;
    QPointer<QWidget> messageHost_;
    bool loaded_ = false;
    bool closed_ = false;
    std::optional<SwitchRequest> runningSwitch_;
    std::optional<SwitchRequest> waitingSwitch_;
    std::shared_ptr<CancelToken> downloadToken_;
};

}  // namespace varnel

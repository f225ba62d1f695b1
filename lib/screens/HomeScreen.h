#pragma once

#include "audio/AudioMetricsV3.h"
#include "screens/home/FileTranscriptionEntry.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;

namespace varnel {

class AudioDevicePort;
class AudioQualityWindow;
class BackgroundStyleController;
class ControlLifetime;
class DictationPanel;
class FloatingDock;
class GpuMemoryBadge;
class GpuRuntimeController;
class HomeBannerColumn;
class HotkeyService;
class LlmCoordinator;
class ModeChips;
class ModelDownloadChip;
class ModelDownloadService;
class OverlayService;
class PreferencesStore;
class RecordingTimerRow;
class SettingsService;
class SnackBarHost;
class SpellCheckService;
class StandinReactiveBackground;
class TermDictionary;
class TranscriptionOrchestrator;
class UiClock;
class VisualizerStyleController;
class VramBudget;

// The main window's screen once onboarding is done: the title with the
// mode chips, the banners, the dictation panel, the floating dock, the GPU
// memory badge, the recording timer and the version, over the
// audio-reactive background. It owns no dictation logic: it reads the
// orchestrator at every rebuild (on the orchestrator's, the overlay's, the
// settings' and the GPU controller's notifications) and calls its
// operations. Metrics events reach only the background and the visualizer;
// the title bar follows the language-model coordinator by itself.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDockBottom = 40;
    static constexpr int kTimerBottom = 120;
    static constexpr int kDockClearance = 120;

    struct Services {
        std::shared_ptr<TranscriptionOrchestrator> orchestrator;
        std::shared_ptr<OverlayService> overlay;
        std::shared_ptr<LlmCoordinator> llm;
        std::shared_ptr<SettingsService> settings;
        std::shared_ptr<PreferencesStore> prefs;
        std::shared_ptr<GpuRuntimeController> gpu;
        std::shared_ptr<HotkeyService> hotkeys;
        std::shared_ptr<VramBudget> vram;
        std::shared_ptr<AudioDevicePort> audioDevices;
        std::shared_ptr<AudioQualityWindow> quality;
        std::shared_ptr<VisualizerStyleController> visualizerStyles;
        std::shared_ptr<BackgroundStyleController> backgroundStyles;
        std::shared_ptr<SpellCheckService> spellCheck;
        std::shared_ptr<TermDictionary> terms;
        std::shared_ptr<ModelDownloadService> downloads;  // the download chip
        std::optional<FileTranscriptionEntry::Dialogs> fileDialogs;  // none: the real dialogs
        UiClock* clock = nullptr;                                    // none: the system clock
        // Whatever the registry holds (a missing service leaves its part off).
        static Services fromRegistry();
    };

    explicit HomeScreen(QWidget* parent = nullptr);
    HomeScreen(Services services, QWidget* parent = nullptr);
    ~HomeScreen() override;

    // Reads the services and updates every region (the per-build steps).
    void rebuild();
    int rebuildCount() const { return rebuilds_; }

    // The dock's actions.
    void recordAction();
    void copyAction();
    void clearAction();
    void openSettings();
    void openHistory();
    void openMeeting();
    void pickFile();
    void chooseSource(CaptureSource source);

    bool isRecording() const;
    // The processed text when set, else the final text.
    QString displayText() const;
    bool hasResult() const;
    bool startupGraceElapsed() const;
    bool systemAudioAvailable() const { return systemAudioAvailable_; }
    bool gpuHintCounted() const { return gpuHintCounted_; }

    DictationPanel* panel() const { return panel_; }
    FloatingDock* dock() const { return dock_; }
    ModeChips* modeChips() const { return chips_; }
    HomeBannerColumn* banners() const { return banners_; }
    RecordingTimerRow* timerRow() const { return timer_; }
    GpuMemoryBadge* gpuBadge() const { return badge_; }
    QLabel* versionLabel() const { return version_; }
    // The model downloads' chip, 16 px from the right and bottom edges (null
    // without the download service).
    ModelDownloadChip* downloadChip() const { return downloadChip_; }
    StandinReactiveBackground* background() const { return background_; }
    FileTranscriptionEntry* fileEntry() const { return fileEntry_; }
    const Services& services() const { return services_; }
    // The controls in Tab order: chips, banners, panel, dock.
    QList<QWidget*> tabChain() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeLayers();
    // The dock, centred above the window's bottom at its own size hint.
    void placeDock();
    void placeDownloadChip();
    void followMetrics(const AudioMetricsV3& metrics);
    void showPendingError();
    // The frame's message bar, told to keep clear of the dock.
    SnackBarHost* messageBar();
    void countGpuHint(bool shown);
    void fixTabOrder();
    void copySelectionOrDisplayText();
    void escapePressed();

    Services services_;
    UiClock* clock_;
    ControlLifetime* lifetime_;
    StandinReactiveBackground* background_;
    QWidget* column_;
    ModeChips* chips_;
    HomeBannerColumn* banners_;
    DictationPanel* panel_;
    GpuMemoryBadge* badge_ = nullptr;
    RecordingTimerRow* timer_;
    FloatingDock* dock_;
    QLabel* version_;
    ModelDownloadChip* downloadChip_ = nullptr;
    FileTranscriptionEntry* fileEntry_ = nullptr;
    int metricsSubscription_ = 0;
    int rebuilds_ = 0;
    bool wasRecording_ = false;
    bool gpuHintCounted_ = false;
    bool systemAudioAvailable_ = false;
    bool startedHere_ = false;
    bool rebuilding_ = false;
};

}  // namespace varnel

#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class GpuRuntimeController;
class HotkeyService;
class LlmCoordinator;
class PreferencesStore;
class TranscriptionOrchestrator;

// What the home banners are decided from, read at every rebuild of the
// home screen.
struct HomeBannerInputs {
    bool hotkeyRegistered = false;
    bool hasRecogniser = false;
    std::optional<QString> llmModelPath;
    std::optional<QString> llmLastError;
    // A result is shown and nothing records.
    bool hasResult = false;
    bool nvidiaRuntimeApplies = false;
    bool gpuChecked = false;
    // The last check lists no missing and no corrupt component.
    bool gpuRuntimeComplete = false;
    // "gpu_discovery_prompt_shown_count"; none when absent.
    std::optional<qint64> gpuPromptShownCount;

    // The read-out of the running services; hasResult comes from the screen.
    static std::function<HomeBannerInputs()> fromServices(std::shared_ptr<HotkeyService> hotkeys,
                                                          std::shared_ptr<TranscriptionOrchestrator> orchestrator,
                                                          std::shared_ptr<LlmCoordinator> llm,
                                                          std::shared_ptr<GpuRuntimeController> gpu,
                                                          std::shared_ptr<PreferencesStore> prefs,
                                                          std::function<bool()> hasResult);
};

// The home screen's state behind the banners: the closed ones, and the
// error text the AI banner was closed on.
struct HomeBannerDismissals {
    bool hotkey = false;
    bool stt = false;
    bool llmMissing = false;
    bool gpuHint = false;
    std::optional<QString> aiClosedOnError;
};

// When each banner shows.
struct HomeBannerRules {
    static constexpr int kStartupGraceMs = 4000;
    static constexpr qint64 kGpuPromptLimit = 2;

    static bool showsHotkeys(const HomeBannerInputs& in, const HomeBannerDismissals& d);
    static bool showsSttMissing(const HomeBannerInputs& in, const HomeBannerDismissals& d, bool startupGraceElapsed);
    static bool showsLlmMissing(const HomeBannerInputs& in, const HomeBannerDismissals& d);
    // A set error, unless the banner was closed on this very text.
    static bool showsAiDisabled(const HomeBannerInputs& in, const HomeBannerDismissals& d);
    static bool showsGpuHint(const HomeBannerInputs& in, const HomeBannerDismissals& d);
};

}  // namespace varnel

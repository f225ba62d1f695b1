/*
 * Gathers the state of the services into one plain snapshot and decides from it which notices are
 * due. The rules are pure functions of the snapshot, the closed flags and, for the recogniser, the
 * elapsed grace period, so they need no running service.
 */
#include "screens/home/HomeBannerRules.h"

#include "core/settings/PreferencesStore.h"
#include "dictation/HotkeyService.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "llm/LlmCoordinator.h"
#include "runtime/GpuRuntimeController.h"

namespace varnel {

std::function<HomeBannerInputs()> HomeBannerInputs::fromServices(std::shared_ptr<HotkeyService> hotkeys,
                                                                 std::shared_ptr<TranscriptionOrchestrator> orchestrator,
                                                                 std::shared_ptr<LlmCoordinator> llm,
                                                                 std::shared_ptr<GpuRuntimeController> gpu,
                                                                 std::shared_ptr<PreferencesStore> prefs,
                                                                 std::function<bool()> hasResult) {
    // The returned function holds its own shared pointers, so the services live at least as long
    // as it does.
    return [=] {
        HomeBannerInputs in;
        in.hotkeyRegistered = hotkeys && hotkeys->isRegistered();
        in.hasRecogniser = orchestrator && orchestrator->hasEngine();
        // A missing service leaves the defaults in place; without a coordinator there is no model
        // path, and the model notice is due.
        if (llm) {
            in.llmModelPath = llm->modelPath;
            in.llmLastError = llm->lastError();
        }
        in.hasResult = hasResult && hasResult();
        if (gpu) {
            in.nvidiaRuntimeApplies = gpu->nvidiaRuntimeApplies();
            in.gpuChecked = gpu->isChecked();
            // No report yet counts as incomplete, which is why showsGpuHint() also asks for
            // gpuChecked.
            in.gpuRuntimeComplete = gpu->lastReport() && gpu->lastReport()->allValid();
        }
        if (prefs) in.gpuPromptShownCount = prefs->getInt(QStringLiteral("gpu_discovery_prompt_shown_count"));
        return in;
    };
}

bool HomeBannerRules::showsHotkeys(const HomeBannerInputs& in, const HomeBannerDismissals& d) {
    return !d.hotkey && !in.hotkeyRegistered;
}

bool HomeBannerRules::showsSttMissing(const HomeBannerInputs& in, const HomeBannerDismissals& d, bool startupGraceElapsed) {
    return startupGraceElapsed && !d.stt && !in.hasRecogniser;
}

bool HomeBannerRules::showsLlmMissing(const HomeBannerInputs& in, const HomeBannerDismissals& d) {
    return !in.llmModelPath && !d.llmMissing;
}

bool HomeBannerRules::showsAiDisabled(const HomeBannerInputs& in, const HomeBannerDismissals& d) {
    if (!in.llmLastError) return false;
    // Compares the text itself: closed on "A", the banner stays away for "A" and returns for "B".
    return !(d.aiClosedOnError && *d.aiClosedOnError == *in.llmLastError);
}

bool HomeBannerRules::showsGpuHint(const HomeBannerInputs& in, const HomeBannerDismissals& d) {
    // An absent count is taken as 0, so counts of 0 and 1 still allow the hint and 2 ends it.
    return in.hasResult && !d.gpuHint && in.nvidiaRuntimeApplies && in.gpuChecked && !in.gpuRuntimeComplete &&
           in.gpuPromptShownCount.value_or(0) < kGpuPromptLimit;
}

}  // namespace varnel

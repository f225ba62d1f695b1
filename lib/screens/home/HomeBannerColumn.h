#pragma once

#include "screens/home/HomeBannerRules.h"

#include <QWidget>
#include <functional>
#include <memory>

namespace varnel {

class AiProcessingDisabledBanner;
class ControlLifetime;
class GpuDiscoveryBanner;
class HomeBanner;
class HotkeysUnavailableBanner;
class LlmCoordinator;
class LlmModelMissingBanner;
class SttModelMissingBanner;
class UiClock;

// The home screen's column of notices between its header and the dictation
// panel, top to bottom: hotkeys, recognition model, language model, AI
// processing, GPU hint, and last the slot of the update banner (the home
// screen fills it). refresh() evaluates every banner's rule against the inputs
// and the closed banners; the screen calls it at every rebuild, and the
// column itself when the 4 s start-up grace ends and when a banner closes.
// The closed flags live as long as the column.
class HomeBannerColumn : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> openHotkeyHelp;
        std::function<void(const QString& source)> openSettings;
        std::function<void()> retryLlm;
        // Asks the settings to scroll to their GPU section, then opens them.
        std::function<void()> revealGpuRuntime;
        // The program's: the input-access dialog, the settings page, the
        // coordinator's setEnabled(true), the GPU reveal request.
        static Actions standard(QWidget* context, std::shared_ptr<LlmCoordinator> llm);
    };

    HomeBannerColumn(std::function<HomeBannerInputs()> inputs, Actions actions, UiClock& clock, QWidget* parent = nullptr);

    void refresh();
    bool startupGraceElapsed() const;
    const HomeBannerDismissals& dismissals() const { return dismissed_; }
    const HomeBannerInputs& lastInputs() const { return inputs_; }

    HotkeysUnavailableBanner* hotkeysBanner() const { return hotkeys_; }
    SttModelMissingBanner* sttBanner() const { return stt_; }
    LlmModelMissingBanner* llmBanner() const { return llm_; }
    AiProcessingDisabledBanner* aiBanner() const { return ai_; }
    GpuDiscoveryBanner* gpuBanner() const { return gpu_; }
    // Where the home screen puts the update banner.
    QWidget* updateSlot() const { return updateSlot_; }
    // The banners shown now, in column order.
    QList<HomeBanner*> shownBanners() const;

Q_SIGNALS:
    // After every refresh; with the GPU hint's visibility for the screen's
    // shown-count.
    void refreshed(bool gpuHintShown);

private:
    std::function<HomeBannerInputs()> readInputs_;
    Actions actions_;
    UiClock& clock_;
    qint64 createdMs_;
    ControlLifetime* lifetime_;
    HomeBannerInputs inputs_;
    HomeBannerDismissals dismissed_;
    HotkeysUnavailableBanner* hotkeys_;
    SttModelMissingBanner* stt_;
    LlmModelMissingBanner* llm_;
    AiProcessingDisabledBanner* ai_;
    GpuDiscoveryBanner* gpu_;
    QWidget* updateSlot_;
};

}  // namespace varnel

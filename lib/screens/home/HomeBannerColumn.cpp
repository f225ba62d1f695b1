/*
 * Stacks the home notices and decides which of them show. Every change goes through refresh(): it
 * reads the inputs, puts them to the rules together with the closed flags, sets each banner's
 * visibility and emits refreshed(). Closing a banner only records a flag and refreshes, so the
 * rules remain the one place that hides it. The actions come in from outside and may be left
 * unset.
 */
#include "screens/home/HomeBannerColumn.h"

#include "core/UncaughtErrors.h"
#include "llm/LlmCoordinator.h"
#include "platform/linux/LinuxInputAccess.h"
#include "runtime/GpuRuntimeController.h"
#include "screens/NavigationAdapter.h"
#include "screens/UiClock.h"
#include "screens/home/AiProcessingDisabledBanner.h"
#include "screens/home/GpuDiscoveryBanner.h"
#include "screens/home/HotkeyAccessDialog.h"
#include "screens/home/HotkeysUnavailableBanner.h"
#include "screens/home/LlmModelMissingBanner.h"
#include "screens/home/SttModelMissingBanner.h"
#include "screens/kit/ControlLifetime.h"

#include <QPointer>
#include <QVBoxLayout>

namespace varnel {

HomeBannerColumn::Actions HomeBannerColumn::Actions::standard(QWidget* context, std::shared_ptr<LlmCoordinator> llm) {
    // The actions can outlive the widget they were made for. The guarded pointer turns null when
    // it is destroyed, and the dialog and settings actions then do nothing.
    QPointer<QWidget> where(context);
    Actions a;
    a.openHotkeyHelp = [where] {
        if (where) HotkeyAccessDialog::show(where, std::make_shared<LinuxInputAccess>());
    };
    a.openSettings = [where](const QString& source) {
        if (where) UncaughtErrors::detach(NavigationAdapter::of(where).navigate(where, AppRoute::settings, source));
    };
    a.retryLlm = [llm] {
        if (llm) llm->setEnabled(true);
    };
    // Copies openSettings as it stands here, so it has to be assigned first, and replacing it
    // later does not affect this action. The reveal request is set before the page opens, so that
    // it is already in place by then.
    a.revealGpuRuntime = [open = a.openSettings] {
        GpuRuntimeController::setRevealRequested(true);
        open(QStringLiteral("gpu_discovery_banner"));
    };
    return a;
}

HomeBannerColumn::HomeBannerColumn(std::function<HomeBannerInputs()> inputs, Actions actions, UiClock& clock, QWidget* parent)
    : QWidget(parent), readInputs_(std::move(inputs)), actions_(std::move(actions)), clock_(clock), createdMs_(clock.nowMs()) {
    setObjectName(QStringLiteral("home-banner-column"));
    lifetime_ = new ControlLifetime(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    hotkeys_ = new HotkeysUnavailableBanner(this);
    stt_ = new SttModelMissingBanner(this);
    llm_ = new LlmModelMissingBanner(this);
    ai_ = new AiProcessingDisabledBanner(this);
    gpu_ = new GpuDiscoveryBanner(this);
    // The list's order is the order on screen, and shownBanners() repeats it. All start hidden, so
    // none shows before a rule has been evaluated.
    for (HomeBanner* banner : {static_cast<HomeBanner*>(hotkeys_), static_cast<HomeBanner*>(stt_),
                               static_cast<HomeBanner*>(llm_), static_cast<HomeBanner*>(ai_), static_cast<HomeBanner*>(gpu_)}) {
        banner->hide();
        column->addWidget(banner);
    }
    updateSlot_ = new QWidget(this);
    updateSlot_->setObjectName(QStringLiteral("home-update-slot"));
    // An empty slot takes no height until it is filled.
    updateSlot_->setFixedHeight(0);
    column->addWidget(updateSlot_);

    // Calling an empty std::function throws, so an action that was not given is skipped.
    const auto run = [](const std::function<void()>& fn) {
        if (fn) fn();
    };
    connect(hotkeys_, &HomeBanner::actionTriggered, this, [this, run] { run(actions_.openHotkeyHelp); });
    connect(stt_, &HomeBanner::actionTriggered, this, [this] {
        if (actions_.openSettings) actions_.openSettings(QStringLiteral("stt_missing_banner"));
    });
    connect(llm_, &HomeBanner::actionTriggered, this, [this] {
        if (actions_.openSettings) actions_.openSettings(QStringLiteral("llm_missing_banner"));
    });
    connect(ai_, &HomeBanner::actionTriggered, this, [this, run] {
        run(actions_.retryLlm);
        // Reads the error state again right after the retry, so the banner follows what the call
        // left behind without waiting for the screen's next rebuild.
        refresh();
    });
    connect(gpu_, &HomeBanner::actionTriggered, this, [this, run] { run(actions_.revealGpuRuntime); });

    connect(hotkeys_, &HomeBanner::closeTriggered, this, [this] {
        dismissed_.hotkey = true;
        refresh();
    });
    connect(stt_, &HomeBanner::closeTriggered, this, [this] {
        dismissed_.stt = true;
        refresh();
    });
    connect(llm_, &HomeBanner::closeTriggered, this, [this] {
        dismissed_.llmMissing = true;
        refresh();
    });
    // Closed on the error it shows: away until another error comes.
    connect(ai_, &HomeBanner::closeTriggered, this, [this] {
        // Takes the error from the last refresh, the one the banner is showing, and not a newer
        // one the user has not seen. Only one text is remembered: after closing on "A" and then on
        // "B", a return of "A" shows again.
        dismissed_.aiClosedOnError = inputs_.llmLastError;
        refresh();
    });
    connect(gpu_, &HomeBanner::closeTriggered, this, [this] {
        dismissed_.gpuHint = true;
        refresh();
    });
    // The passing of time alone triggers no rebuild, so this timer is what lets the recogniser
    // notice appear on an idle screen. The refresh below still falls within the grace period.
    lifetime_->after(clock_, HomeBannerRules::kStartupGraceMs, [this] { refresh(); });
    refresh();
}

bool HomeBannerColumn::startupGraceElapsed() const {
    // Measured on the same clock as the timer. Created at 1000 ms, the column passes the test from
    // 5000 ms on, the due moment included.
    return clock_.nowMs() - createdMs_ >= HomeBannerRules::kStartupGraceMs;
}

void HomeBannerColumn::refresh() {
    // Without a reader the default inputs apply, under which the hotkey and language model notices
    // show.
    inputs_ = readInputs_ ? readInputs_() : HomeBannerInputs{};
    hotkeys_->setVisible(HomeBannerRules::showsHotkeys(inputs_, dismissed_));
    stt_->setVisible(HomeBannerRules::showsSttMissing(inputs_, dismissed_, startupGraceElapsed()));
    llm_->setVisible(HomeBannerRules::showsLlmMissing(inputs_, dismissed_));
    const bool ai = HomeBannerRules::showsAiDisabled(inputs_, dismissed_);
    // Reading the optional is valid only because showsAiDisabled() is false without an error. The
    // text is set before the banner is shown, so an old one does not appear.
    if (ai) ai_->setErrorText(*inputs_.llmLastError);
    ai_->setVisible(ai);
    const bool gpu = HomeBannerRules::showsGpuHint(inputs_, dismissed_);
    gpu_->setVisible(gpu);
    Q_EMIT refreshed(gpu);
}

QList<HomeBanner*> HomeBannerColumn::shownBanners() const {
    QList<HomeBanner*> shown;
    for (HomeBanner* banner : {static_cast<HomeBanner*>(hotkeys_), static_cast<HomeBanner*>(stt_),
                               static_cast<HomeBanner*>(llm_), static_cast<HomeBanner*>(ai_), static_cast<HomeBanner*>(gpu_)}) {
        // isHidden() asks about the banner's own state. isVisible() would also be false while the
        // window around it is not yet shown.
        if (!banner->isHidden()) shown << banner;
    }
    return shown;
}

}  // namespace varnel

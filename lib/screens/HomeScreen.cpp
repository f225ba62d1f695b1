/*
 * Builds the home screen and keeps it in step with the dictation services. Change signals from the
 * orchestrator, overlay, settings and GPU runtime lead to rebuild(), which reads the current state
 * and hands it to the chips, banners, panel, timer, dock and background. Audio metrics take a
 * shorter path through followMetrics() without a rebuild. The dock's buttons and the keys call
 * action methods that act on the orchestrator, the clipboard or the navigator. Title bar, banners
 * and panel sit in a column layout, while background, badge, dock, timer, version and download
 * chip are placed by hand in placeLayers().
 */
#include "screens/HomeScreen.h"
#include "screens/home/UpdateBanner.h"
#include "updates/UpdateCheckService.h"

#include "dictation/UserMessageText.h"

#include "core/ServiceLocator.h"
#include "core/Errors.h"
#include "core/UncaughtErrors.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "dictation/AudioQualityWindow.h"
#include "dictation/BackgroundStyleController.h"
#include "dictation/HotkeyService.h"
#include "dictation/OverlayService.h"
#include "dictation/RecordingStreamController.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "dictation/VisualizerStyleController.h"
#include "llm/LlmCoordinator.h"
#include "platform/AudioDevicePort.h"
#include "runtime/GpuRuntimeController.h"
#include "runtime/ModelDownloadService.h"
#include "runtime/VramBudget.h"
#include "screens/NavigationAdapter.h"
#include "screens/PlaceholderPage.h"
#include "screens/UiClock.h"
#include "screens/home/DictationPanel.h"
#include "screens/home/FloatingDock.h"
#include "screens/home/GpuMemoryBadge.h"
#include "screens/home/HomeBannerColumn.h"
#include "screens/home/ModeChips.h"
#include "screens/home/RecordingTimerRow.h"
#include "screens/kit/ControlLifetime.h"
#include "screens/kit/HomeTitleBar.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/SnackBarHost.h"
#include "screens/models/ModelDownloadChip.h"
#include "screens/theme/TextStyle.h"
#include "screens/theme/ThemeTokens.h"
#include "standins/StandinReactiveBackground.h"
#include "storage/SpellCheckService.h"
#include "storage/TermDictionary.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace varnel {

namespace {

// Gives null both for a type that is not registered and for one whose lookup throws a
// std::exception. The screen has to open with services missing, so the code below tests a pointer
// before it uses it.
template <typename T>
std::shared_ptr<T> homeScreenService() {
    try {
        return ServiceLocator::isRegistered<T>() ? ServiceLocator::get<T>() : nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// A column with 24 px at either side.
QWidget* homeSideMargins(QWidget* child) {
    // Created without a parent: the box takes over the child through its layout, and gets a parent
    // itself when the caller adds it to the column.
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(24, 0, 24, 0);
    layout->setSpacing(0);
    layout->addWidget(child);
    return box;
}

}  // namespace

// Looks up the services one by one, so one that fails leaves only its own pointer null. The clock
// and the file dialogs are not looked up here; the constructor falls back to the system clock and
// the standard dialogs when they are empty.
HomeScreen::Services HomeScreen::Services::fromRegistry() {
    Services s;
    s.orchestrator = homeScreenService<TranscriptionOrchestrator>();
    s.overlay = homeScreenService<OverlayService>();
    s.llm = homeScreenService<LlmCoordinator>();
    s.settings = homeScreenService<SettingsService>();
    s.prefs = homeScreenService<PreferencesStore>();
    s.gpu = homeScreenService<GpuRuntimeController>();
    s.hotkeys = homeScreenService<HotkeyService>();
    s.vram = homeScreenService<VramBudget>();
    s.audioDevices = homeScreenService<AudioDevicePort>();
    s.quality = homeScreenService<AudioQualityWindow>();
    s.visualizerStyles = homeScreenService<VisualizerStyleController>();
    s.backgroundStyles = homeScreenService<BackgroundStyleController>();
    s.spellCheck = homeScreenService<SpellCheckService>();
    s.terms = homeScreenService<TermDictionary>();
    s.downloads = homeScreenService<ModelDownloadService>();
    return s;
}

HomeScreen::HomeScreen(QWidget* parent) : HomeScreen(Services::fromRegistry(), parent) {}

// The clock is chosen from the member services_, not from the parameter, which has been moved from
// by then. For that services_ must stay declared before clock_ in the class, since members are
// initialised in the order of their declaration.
HomeScreen::HomeScreen(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), clock_(services_.clock ? services_.clock : &UiClock::system()) {
    setObjectName(QStringLiteral("home-screen"));
    // A click on an empty part of the screen gives it the focus, so that keyPressEvent() gets
    // Ctrl+C and Escape. It does not become a stop of the Tab key.
    setFocusPolicy(Qt::ClickFocus);
    lifetime_ = new ControlLifetime(this);
    // The panel is handed this controller below, so one is made when none was given. It shares the
    // screen's preferences store where there is one and opens the default store otherwise.
    if (!services_.visualizerStyles) {
        services_.visualizerStyles = std::make_shared<VisualizerStyleController>(
            services_.prefs ? services_.prefs : PreferencesStore::openDefault());
    }
    auto* orchestrator = services_.orchestrator.get();

    background_ = new StandinReactiveBackground(services_.backgroundStyles.get(), *clock_, this);

    column_ = new QWidget(this);
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    chips_ = new ModeChips(orchestrator ? orchestrator->processingMode() : ProcessingMode::dictation,
                           [this](ProcessingMode mode) {
                               if (services_.orchestrator) services_.orchestrator->setProcessingMode(mode);
                           },
                           services_.llm && services_.llm->enabled());
    column->addWidget(new HomeTitleBar(chips_));
    // The banners ask for the result through a callback. hasResult() reads nothing but the
    // orchestrator, so it may be called even now, while the rest of the screen does not exist yet.
    banners_ = new HomeBannerColumn(HomeBannerInputs::fromServices(services_.hotkeys, services_.orchestrator, services_.llm,
                                                                   services_.gpu, services_.prefs, [this] { return hasResult(); }),
                                    HomeBannerColumn::Actions::standard(this, services_.llm), *clock_);
    column->addWidget(homeSideMargins(banners_));
    // Looked up in the registry directly and not taken from services_, so a caller that passes its
    // own Services still gets the update banner whenever this service is registered.
    if (auto updates = homeScreenService<UpdateCheckService>()) {
        // The update banner in the last slot of the column (it keeps 8 px
        // above and below), there while the service offers a release and
        // while it slides away.
        QWidget* slot = banners_->updateSlot();
        // Lifts any height limits set on the slot, so that it takes its height from the banner
        // inside it.
        slot->setMinimumHeight(0);
        slot->setMaximumHeight(QWIDGETSIZE_MAX);
        auto* box = new QVBoxLayout(slot);
        box->setContentsMargins(0, 0, 0, 0);
        auto* banner = new UpdateBanner(updates, *clock_, slot);
        box->addWidget(banner);
        connect(banner, &UpdateBanner::openChanged, slot, &QWidget::setVisible);
        // The connection above covers later changes only; the state the banner starts with has to
        // be applied by hand.
        slot->setVisible(banner->isOpen());
    }
    // The panel has the only stretch factor in the column and so takes the height the others
    // leave. The dock floats over the column outside its layout, and the spacing added after the
    // panel keeps that strip free for it.
    panel_ = new DictationPanel({services_.orchestrator, services_.llm, services_.visualizerStyles, services_.quality,
                                 services_.spellCheck, services_.terms, clock_});
    column->addWidget(homeSideMargins(panel_), 1);
    column->addSpacing(kDockClearance);

    // Without a VRAM budget there is no badge, and placeLayers() skips it. Without an orchestrator
    // the badge gets a callback that reports no recogniser.
    if (services_.vram) {
        badge_ = orchestrator ? new GpuMemoryBadge(*services_.vram, *orchestrator, services_.llm, this)
                              : new GpuMemoryBadge(*services_.vram, [] { return std::optional<GpuMemoryBadge::Recogniser>(); },
                                                   services_.llm, this);
    }
    timer_ = new RecordingTimerRow(this);
    timer_->hide();

    FloatingDock::Actions actions;
    actions.onRecord = [this] { recordAction(); };
    actions.onSettings = [this] { openSettings(); };
    actions.onClear = [this] { clearAction(); };
    actions.onCopy = [this] { copyAction(); };
    actions.onHistory = [this] { openHistory(); };
    actions.onPickFile = [this] { pickFile(); };
    actions.onSourceChanged = [this](CaptureSource s) { chooseSource(s); };
    actions.onMeeting = [this] { openMeeting(); };
    // Only the capture source is set for the start; the rebuild() at the end of the constructor
    // fills in the other fields.
    FloatingDock::State dockState;
    dockState.captureSource = orchestrator ? orchestrator->captureSource() : CaptureSource::mic;
    dock_ = new FloatingDock(dockState, std::move(actions), *clock_, this);
    // The dock is placed by hand, so a change of its size (groups folding and
    // unfolding, buttons coming and going) has to place it again.
    dock_->installEventFilter(this);

    version_ = new QLabel(QStringLiteral("v") + QStringLiteral(VARNEL_VERSION), this);
    version_->setObjectName(QStringLiteral("home-version"));
    // The label lies above the other layers, so clicks on it have to pass through to whatever is
    // beneath.
    version_->setAttribute(Qt::WA_TransparentForMouseEvents);
    {
        QColor ink = ThemeTokens::of(this).palette.textPrimary;
        ink.setAlphaF(0.25f);
        version_->setStyleSheet(TextStyle::of(9, 400, ink).css() + QStringLiteral(" background: transparent;"));
    }

    // The chip belongs to no layout, so a change of its size has to place it again to keep it in
    // the corner.
    if (services_.downloads) {
        downloadChip_ = new ModelDownloadChip(services_.downloads, {}, this);
        connect(downloadChip_, &ModelDownloadChip::sizeChanged, this, &HomeScreen::placeDownloadChip);
    }

    // File transcription needs the orchestrator. Without one no entry is made, and pickFile() does
    // nothing.
    if (orchestrator) {
        auto* entry = new FileTranscriptionEntry(this, *orchestrator,
                                                 services_.fileDialogs ? *services_.fileDialogs : FileTranscriptionEntry::Dialogs::standard());
        entry->setParent(this);
        fileEntry_ = entry;
        lifetime_->listen(orchestrator, &TranscriptionOrchestrator::changed, [this] { rebuild(); });
        // Metrics go straight to the background and the panel. The subscription is kept because
        // the destructor has to cancel it.
        metricsSubscription_ = orchestrator->audioMetrics().listen(
            lifetime_->guard([this](const AudioMetricsV3& m) { followMetrics(m); }), {}, this);
    }
    if (services_.overlay) lifetime_->listen(services_.overlay.get(), &OverlayService::changed, [this] { rebuild(); });
    if (services_.settings) lifetime_->listen(services_.settings.get(), &SettingsService::changed, [this] { rebuild(); });
    if (services_.gpu) lifetime_->listen(services_.gpu.get(), &GpuRuntimeController::changed, [this] { rebuild(); });
    // The title bar follows the coordinator by itself; the rest of the
    // screen reads it at its next rebuild.
    if (services_.llm) {
        lifetime_->listen(services_.llm.get(), &LlmCoordinator::changed, [this] {
            chips_->setState(services_.orchestrator ? services_.orchestrator->processingMode() : ProcessingMode::dictation,
                             services_.llm->enabled());
        });
    }
    // Connected before the first rebuild() below, so that the banner refresh in that pass is
    // counted too.
    connect(banners_, &HomeBannerColumn::refreshed, this, &HomeScreen::countGpuHint);

    background_->lower();
    rebuild();

    // After the first frame: the audio capabilities and the one-time GPU
    // runtime check; neither is awaited, a failure leaves its feature off.
    QTimer::singleShot(0, this, [this] {
        if (services_.audioDevices) {
            try {
                const bool available = services_.audioDevices->capabilities().systemLoopback;
                // A rebuild is needed only when the answer differs from the value the dock was
                // last given.
                if (available != systemAudioAvailable_) {
                    systemAudioAvailable_ = available;
                    rebuild();
                }
            } catch (const std::exception&) {
            }
        }
        if (services_.gpu) static_cast<void>(services_.gpu->ensureChecked());
    });
}

HomeScreen::~HomeScreen() {
    // The orchestrator is shared and may outlive the screen, so the subscription must end here.
    // services_ still holds the orchestrator at this point, as members are destroyed after this
    // body.
    if (services_.orchestrator) services_.orchestrator->audioMetrics().cancel(metricsSubscription_);
}

bool HomeScreen::isRecording() const { return services_.orchestrator && services_.orchestrator->isRecording(); }

// The processed text wins as soon as it is set, even when it is empty: with a final text of
// "hello" and a processed text set to "", the result is "". The final text is used only while no
// processed text is set.
QString HomeScreen::displayText() const {
    if (!services_.orchestrator) return QString();
    return services_.orchestrator->processedText().value_or(services_.orchestrator->finalText());
}

// While a recording runs there is no result, even if text from before is still held.
bool HomeScreen::hasResult() const { return !displayText().isEmpty() && !isRecording(); }

bool HomeScreen::startupGraceElapsed() const { return banners_->startupGraceElapsed(); }

// Brings the whole screen up to date from the services. A call that arrives while one is running
// is dropped, so a child or service that signals a change during the update cannot start a nested
// pass.
void HomeScreen::rebuild() {
    if (rebuilding_) return;
    rebuilding_ = true;
    ++rebuilds_;
    TranscriptionOrchestrator* orchestrator = services_.orchestrator.get();

    showPendingError();

    const bool recording = isRecording();
    // Both tests compare with the previous pass, so wasRecording_ must be updated after them. A
    // start, false to true, lets the GPU hint be counted again; an end, true to false, clears
    // startedHere_ however the recording was stopped. While recording stays true, neither line
    // acts.
    if (recording && !wasRecording_) gpuHintCounted_ = false;
    if (!recording && wasRecording_) startedHere_ = false;
    wasRecording_ = recording;

    chips_->setState(orchestrator ? orchestrator->processingMode() : ProcessingMode::dictation,
                     services_.llm && services_.llm->enabled());
    // Refreshing the banners counts the GPU hint (countGpuHint).
    banners_->refresh();
    panel_->setState(DictationPanelState::read(orchestrator, services_.llm.get(), hasResult(), recording));

    timer_->setVisible(recording);
    // The orchestrator needs no test here: isRecording() is true only when there is one.
    if (recording) timer_->setState(orchestrator->elapsedSeconds(), orchestrator->diagnosticConfig().enabled);

    // Clear and copy depend on the text alone and not on hasResult(), so they stay enabled during
    // a recording if text is held.
    const QString display = displayText();
    FloatingDock::State dock;
    dock.recording = recording;
    dock.enabled = true;
    dock.busy = orchestrator && orchestrator->isProcessing();
    dock.canClear = !display.isEmpty();
    dock.canCopy = !display.isEmpty();
    dock.hasHistory = true;
    dock.captureSource = orchestrator ? orchestrator->captureSource() : CaptureSource::mic;
    dock.systemAudioAvailable = systemAudioAvailable_;
    dock.showSourceSelector = true;
    dock_->setState(dock);
    background_->setActive(recording);

    // Comes after the states are set, because size hints and visibility can change with them. The
    // tab order depends on visibility too and is built last.
    placeLayers();
    fixTabOrder();
    rebuilding_ = false;
}

// The text is taken out before clearError() drops it. It is shown from the event loop, since the
// first rebuild() runs inside the constructor, when a message host may not be reachable yet. If
// the screen is destroyed before that, the timer does not fire.
void HomeScreen::showPendingError() {
    TranscriptionOrchestrator* orchestrator = services_.orchestrator.get();
    if (!orchestrator || !orchestrator->errorMessage()) return;
    const QString text = UserMessageText::forInterface(*orchestrator->errorMessage(), KitPainter::isRussian(this));
    // Cleared at once and without a notification: every message is shown once.
    orchestrator->clearError();
    QTimer::singleShot(0, this, [this, text] {
        if (SnackBarHost* host = messageBar()) host->showUntilClosed(text, QStringLiteral("OK"));
    });
}

// Gives null when no host is found, so callers test the result. The dock is registered on each
// call, because the host may differ between calls.
SnackBarHost* HomeScreen::messageBar() {
    SnackBarHost* host = SnackBarHost::of(this);
    // The messages stand above the dock, never over its buttons.
    if (host) host->keepClearOf(dock_);
    return host;
}

// Counts a shown hint once until the next recording starts. The flag is set before the write is
// queued, so further refreshes, including one set off by the notification after the write, do not
// count again. With nothing stored the first hint writes 1; after a new recording has begun, the
// next one writes 2.
void HomeScreen::countGpuHint(bool shown) {
    if (!shown || gpuHintCounted_) return;
    gpuHintCounted_ = true;
    QTimer::singleShot(0, this, [this] {
        auto prefs = services_.prefs;
        if (!prefs) return;
        const QString key = QStringLiteral("gpu_discovery_prompt_shown_count");
        const qint64 count = prefs->getInt(key).value_or(0);
        auto settings = services_.settings;
        // The listeners are told only after the store has answered, so that they read the new
        // count. The callback holds its own pointer to the settings service.
        prefs->setInt(key, count + 1).then(this, [settings](bool) {
            if (settings) settings->notifyListeners();
        });
    });
}

void HomeScreen::followMetrics(const AudioMetricsV3& metrics) {
    background_->setMetrics(metrics);
    panel_->setMetrics(metrics);
}

// Places the layers that have no layout, from the current size of the screen. The order of the
// raise() calls is the stacking order: badge, dock, timer, version and, on top, the download chip.
// The badge keeps 24 px to the right edge: in a screen 1000 px wide, a badge of 120 px starts at
// 1000 - 24 - 120 = 856.
void HomeScreen::placeLayers() {
    const QRect r = rect();
    background_->setGeometry(r);
    column_->setGeometry(r);
    if (badge_) {
        const QSize s = badge_->sizeHint();
        badge_->setGeometry(r.width() - 24 - s.width(), 16, s.width(), s.height());
        badge_->raise();
    }
    placeDock();
    dock_->raise();
    const int timerHeight = timer_->sizeHint().height();
    timer_->setGeometry(0, r.height() - kTimerBottom - timerHeight, r.width(), timerHeight);
    timer_->raise();
    version_->adjustSize();
    version_->move(r.width() - 8 - version_->width(), r.height() - 4 - version_->height());
    version_->raise();
    placeDownloadChip();
}

// Also called on its own when the chip changes size, so it reads the screen's size itself. Does
// nothing when there is no download service.
void HomeScreen::placeDownloadChip() {
    if (!downloadChip_) return;
    const QSize s = downloadChip_->sizeHint();
    downloadChip_->setGeometry(width() - 16 - s.width(), height() - 16 - s.height(), s.width(), s.height());
    downloadChip_->raise();
}

void HomeScreen::placeDock() {
    const QRect r = rect();
    const QSize dockSize = dock_->sizeHint();
    const QRect pill = dock_->pillRect();
    // The pill's bottom 40 px above the window's; the widget holds the shadow around it.
    const int below = dock_->height() > 0 && pill.height() > 0 ? dock_->height() - pill.bottom() - 1 : 0;
    dock_->setGeometry((r.width() - dockSize.width()) / 2, r.height() - kDockBottom - dockSize.height() + below,
                       dockSize.width(), dockSize.height());
}

void HomeScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeLayers();
}

bool HomeScreen::eventFilter(QObject* watched, QEvent* event) {
    // The dock's own layout answers the request first; its new size hint is
    // taken right after.
    if (watched == dock_ && event->type() == QEvent::LayoutRequest) {
        QMetaObject::invokeMethod(this, [this] { placeDock(); }, Qt::QueuedConnection);
    }
    // The filter only watches. Returning true for the request would keep it from the dock, whose
    // layout would then not be updated.
    return QWidget::eventFilter(watched, event);
}

// Both keys end here even when there is nothing to copy or stop: the event stays accepted and does
// not go on to the parent widget.
void HomeScreen::keyPressEvent(QKeyEvent* event) {
    // What the focused control did not take: Ctrl+C with no selection
    // copies the display text, Escape stops a recording started here.
    if (event->matches(QKeySequence::Copy)) {
        copySelectionOrDisplayText();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        escapePressed();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HomeScreen::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange) {
        // Done from the event loop, so that children which change their texts on the same event
        // have their new size hints by then.
        QTimer::singleShot(0, this, [this] { placeLayers(); });
    }
    QWidget::changeEvent(event);
}

// Collects the controls the Tab key can reach, in the order title bar chips, banners, panel, dock;
// the dock gives its own order. isVisibleTo() is used because isVisible() is false for everything
// until the window is shown, which would leave the chain empty during the constructor's rebuild().
QList<QWidget*> HomeScreen::tabChain() const {
    QList<QWidget*> chain;
    const auto take = [&chain, this](QWidget* root) {
        if (!root || !root->isVisibleTo(this)) return;
        for (QWidget* w : root->findChildren<QWidget*>()) {
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled()) chain << w;
        }
    };
    take(chips_);
    take(banners_);
    take(panel_);
    for (QWidget* w : dock_->focusOrder()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled()) chain << w;
    }
    return chain;
}

// Links neighbours in pairs: for a, b, c it sets a before b, then b before c. Has to be repeated
// after a rebuild, since controls that appear or get enabled join the chain. With fewer than two
// controls nothing is set.
void HomeScreen::fixTabOrder() {
    const QList<QWidget*> chain = tabChain();
    for (int i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
}

// Starts or stops, depending on the current state; a press while the last recording is being
// processed is ignored.
void HomeScreen::recordAction() {
    auto orchestrator = services_.orchestrator;
    if (!orchestrator || orchestrator->isProcessing()) return;
    if (isRecording()) {
        startedHere_ = false;
        auto overlay = services_.overlay;
        // The overlay is left only after the stop has finished. The callback holds its own pointer
        // to the overlay service.
        orchestrator->stopRecording().then(this, [overlay] {
            if (overlay) static_cast<void>(overlay->exitOverlayModeIfActive());
        });
        return;
    }
    // Not awaited; a recording started here opens no overlay.
    startedHere_ = true;
    static_cast<void>(orchestrator->startRecording());
}

// The text reaches the clipboard even when there is no message host; only the confirmation is left
// out then.
void HomeScreen::copyAction() {
    const QString text = displayText();
    if (text.isEmpty()) return;
    QGuiApplication::clipboard()->setText(text);
    if (SnackBarHost* host = messageBar()) {
        host->showMessage(KitPainter::text(this, QStringLiteral("Copied"), QStringLiteral("Скопировано")), SnackBarHost::kConfirmationMs);
    }
}

void HomeScreen::clearAction() {
    if (services_.orchestrator) services_.orchestrator->clearResult();
}

void HomeScreen::openSettings() {
    UncaughtErrors::detach(NavigationAdapter::of(this).navigate(this, AppRoute::settings, QStringLiteral("floating_dock")));
}

void HomeScreen::openHistory() {
    UncaughtErrors::detach(NavigationAdapter::of(this).navigate(this, AppRoute::history, QStringLiteral("floating_dock")));
}

void HomeScreen::openMeeting() {
    auto* page = new PlaceholderPage(QStringLiteral("meeting-screen"), KitPainter::text(this, QStringLiteral("Meeting"), QStringLiteral("Встреча")),
                                     KitPainter::text(this, QStringLiteral("Meeting recording comes here."),
                                                      QStringLiteral("Здесь будет запись встречи.")),
                                     true);
    try {
        UncaughtErrors::detach(NavigationAdapter::of(this).push(this, page));
    } catch (const StateError&) {
        // No navigator above the screen: the page is gone already.
    }
}

void HomeScreen::pickFile() {
    if (fileEntry_) UncaughtErrors::detach(fileEntry_->start());
}

// Choosing a file is a single action and not a lasting source: it opens the picker and leaves the
// orchestrator's capture source as it was.
void HomeScreen::chooseSource(CaptureSource source) {
    if (source == CaptureSource::file) {
        pickFile();
        return;
    }
    if (services_.orchestrator) services_.orchestrator->setCaptureSource(source);
}

// A selection in the focused label goes first and is copied without a confirmation. Otherwise the
// whole display text is copied, with one.
void HomeScreen::copySelectionOrDisplayText() {
    QWidget* focus = QApplication::focusWidget();
    if (auto* label = qobject_cast<QLabel*>(focus); label && label->hasSelectedText()) {
        QGuiApplication::clipboard()->setText(label->selectedText());
        return;
    }
    copyAction();
}

// recordAction() takes its stopping branch here, because a recording is running. One that was
// started by other means has startedHere_ unset and is left alone.
void HomeScreen::escapePressed() {
    if (isRecording() && startedHere_) recordAction();
}

}  // namespace varnel

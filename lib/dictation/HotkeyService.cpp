/*
 * Turns hotkey events, overlay buttons and the recorder's auto-stop into dictations that start,
 * record, process and paste. Toggle presses and push-to-talk events pass through separate busy
 * flags and then share one start flow and one stop flow, while the overlay follows the dictation
 * and shows level bars during recording. init must run before registerHotkey, and a shared_ptr
 * must own the service, because its coroutines hold a shared pointer to it while they run.
 * Callbacks handed to the port, the overlay and the dictation hold it weakly, so they do nothing
 * once it is gone.
 */
#include "dictation/HotkeyService.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/ServiceLocator.h"
#include "core/UncaughtErrors.h"
#include "core/startup/CoTask.h"
#include "core/text/TextFormat.h"
#include "dictation/AutoPasteService.h"
#include "dictation/LevelNormalizer.h"
#include "dictation/OrchestratorHotkeyDictation.h"
#include "dictation/OverlayService.h"
#include "dictation/OverlayTranscriptPreview.h"
#include "platform/HotkeyPort.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <utility>

namespace varnel {

namespace {

// The 24 bars of one level: highest in the middle, rippling over time.
QList<double> waveformBars(double level) {
    QList<double> bars;
    bars.reserve(HotkeyService::kWaveformBars);
    for (int i = 0; i < HotkeyService::kWaveformBars; ++i) {
        // The weight falls evenly on both sides of bar 12, where it is 1. Bar 0 gets 0.5 and bar
        // 23 gets 1 − 11/12 × 0.5, about 0.54.
        const double weight = 1.0 - std::abs(i - 12) / 12.0 * 0.5;
        const double t = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
        // The factor swings between 0.4 and 1.0, one full wave in about 628 ms. The shift of 1.3
        // radians per bar keeps neighbours out of step.
        const double wave = 0.7 + 0.3 * std::sin(t * 0.01 + i * 1.3);
        // At level 0.5, bar 0 with a wave of 0.7 gives 0.5 × 0.5 × 0.7 = 0.175. The clamp holds
        // the bar in range should the level leave it.
        bars << std::clamp(level * weight * wave, 0.0, 1.0);
    }
    return bars;
}

}  // namespace

QFuture<void> HotkeyService::init(std::shared_ptr<TranscriptionOrchestrator> orchestrator, std::shared_ptr<HotkeyPort> port,
                                  std::shared_ptr<OverlayService> overlay) {
    std::shared_ptr<HotkeyDictation> dictation;
    // A null orchestrator stays a null dictation, which the flows test for, rather than becoming a
    // wrapper around nothing.
    if (orchestrator) dictation = std::make_shared<OrchestratorHotkeyDictation>(std::move(orchestrator));
    return init(std::move(dictation), std::move(port), std::move(overlay));
}

QFuture<void> HotkeyService::init(std::shared_ptr<HotkeyDictation> dictation, std::shared_ptr<HotkeyPort> port,
                                  std::shared_ptr<OverlayService> overlay) {
    AppLog::debugPrint(QStringLiteral("[hotkey] Инициализация HotkeyService"));
    dictation_ = std::move(dictation);
    hotkeyPort_ = std::move(port);
    overlay_ = std::move(overlay);
    // A missing port does not fail the initialization: the overlay and auto-stop callbacks are
    // still set, and registerHotkey later answers false.
    if (!hotkeyPort_) {
        AppLog::debugPrint(QStringLiteral("[hotkey] ВНИМАНИЕ: hotkeyPort не передан, хоткеи отключены"));
    } else {
        AppLog::debugPrint(QStringLiteral("[hotkey] HotkeyPort: ") + hotkeyPort_->implementationName() + QStringLiteral(", isSupported=") +
              boolText(hotkeyPort_->isSupported()));
    }
    // The overlay and the orchestrator live in the registry beside this
    // service: their callbacks hold it weakly.
    const std::weak_ptr<HotkeyService> weak = weak_from_this();
    if (overlay_) {
        overlay_->setOnCancel([weak] {
            AppLog::debugPrint(QStringLiteral("[hotkey] Overlay cancel → отмена записи"));
            if (auto self = weak.lock()) UncaughtErrors::detach(self->cancel());
        });
        overlay_->setOnStop([weak] {
            AppLog::debugPrint(QStringLiteral("[hotkey] Overlay stop → остановка записи"));
            if (auto self = weak.lock()) UncaughtErrors::detach(self->onOverlayStop());
        });
    }
    if (dictation_) {
        dictation_->setAutoStopHandler([weak](RecordingStopReason reason) {
            auto self = weak.lock();
            // Without the service, the caller gets a ready future to await instead of an empty
            // one.
            return self ? self->onAutoStop(reason) : readyFuture();
        });
    }
    initialized_ = true;
    AppLog::debugPrint(QStringLiteral("[hotkey] Инициализирован (overlay=true, port=") + boolText(hotkeyPort_ != nullptr) + u')');
    return readyFuture();
}

QFuture<bool> HotkeyService::registerHotkey(const QString& combination, HotkeyActivationMode mode) {
    // The lambda captures nothing and takes all it needs by value. The closure is a temporary that
    // is gone after this statement, while parameters live in the coroutine's frame until it ends.
    // The coroutines below follow the same pattern, so a capture added to one of them would dangle
    // after its first suspension.
    return [](std::shared_ptr<HotkeyService> self, QString combination, HotkeyActivationMode mode) -> CoResult<bool> {
        if (!self->initialized_ || !self->hotkeyPort_) {
            AppLog::debugPrint(QStringLiteral("[hotkey] Ошибка регистрации: сервис не инициализирован или port недоступен"));
            co_return false;
        }
        if (!self->hotkeyPort_->isSupported()) {
            AppLog::debugPrint(QStringLiteral("[hotkey] Хоткеи не поддерживаются на этой платформе"));
            co_return false;
        }
        // The old hotkey is released before the new one is requested. If the new one then fails,
        // the old one is not put back, so each attempt of a fallback chain starts with nothing
        // bound.
        QFuture<void> unregistered = self->unregister();
        co_await unregistered;
        const QString modeId = enumId(mode);
        // Once the old binding is gone, the release that should end a push-to-talk recording may
        // never arrive, so a running recording is cancelled here.
        if (self->dictation_ && self->dictation_->isRecording()) {
            AppLog::debugPrint(QStringLiteral("[hotkey] register(mode=") + modeId +
                  QStringLiteral("): активная запись отменена (смена режима/комбо во время удержания)"));
            QFuture<void> cancelled = self->cancel();
            co_await cancelled;
        }
        // The local copy keeps the port alive through the registration even if the member is reset
        // during the wait.
        auto port = self->hotkeyPort_;
        if (!port) co_return false;  // disposed meanwhile
        const std::weak_ptr<HotkeyService> weak = self;
        QFuture<bool> answer;
        // Push-to-talk needs both the press and the release of the key. Toggle mode needs only the
        // press and passes an empty release handler.
        if (mode == HotkeyActivationMode::pushToTalk) {
            HotkeyPort::Handler down = [weak] {
                if (auto s = weak.lock()) UncaughtErrors::detach(s->handlePushToTalkEvent(true));
            };
            HotkeyPort::Handler up = [weak] {
                if (auto s = weak.lock()) UncaughtErrors::detach(s->handlePushToTalkEvent(false));
            };
            answer = port->registerHotkey(combination, std::move(down), std::move(up));
        } else {
            HotkeyPort::Handler press = [weak] {
                if (auto s = weak.lock()) UncaughtErrors::detach(s->onTogglePressed());
            };
            answer = port->registerHotkey(combination, std::move(press), {});
        }
        const bool ok = co_await answer;
        self->isRegistered_ = ok;
        if (ok) {
            // Set only after a success, because unregister asks the port to release a key only
            // when a combination is recorded here.
            self->currentCombination_ = combination;
            AppLog::debugPrint(QStringLiteral("[hotkey] Зарегистрирован: ") + combination + QStringLiteral(" (mode=") + modeId + u')');
        } else {
            AppLog::debugPrint(QStringLiteral("[hotkey] Ошибка регистрации \"") + combination + QStringLiteral("\" (mode=") + modeId + u')');
        }
        co_return ok;
    }(shared_from_this(), combination, mode);
}

QFuture<void> HotkeyService::unregister() {
    return [](std::shared_ptr<HotkeyService> self) -> CoTask {
        if (self->hotkeyPort_ && self->currentCombination_) {
            QFuture<void> done = self->hotkeyPort_->unregister();
            co_await done;
            // Tested again because another call may have cleared it during the wait, and reading
            // an empty optional is undefined.
            if (self->currentCombination_) AppLog::debugPrint(QStringLiteral("[hotkey] Хоткей отменён: ") + *self->currentCombination_);
            self->currentCombination_.reset();
        }
        self->pushToTalkBusy_ = false;
        // An event queued under the old binding is dropped, or it would be replayed after the key
        // has changed.
        self->pendingPushToTalk_.reset();
    }(shared_from_this());
}

// Both hotkey paths read this flag at each event, so a change takes effect at the next one without
// a new registration. The overlay buttons and auto-stop do not consult it.
void HotkeyService::setOnboardingCompleted(bool completed) {
    onboardingCompleted_ = completed;
    AppLog::debugPrint(QStringLiteral("[hotkey] onboardingCompleted=") + boolText(completed));
}

// Handles one toggle press at a time. toggleBusy_ marks a running handler and toggleStopping_
// tells that it is a stop; a press during a start is dropped as a bounce, while a press during a
// stop flips the queue flag. Three presses during one stop set it, clear it and set it again, so a
// new dictation follows.
QFuture<void> HotkeyService::onTogglePressed() {
    return [](std::shared_ptr<HotkeyService> self) -> CoTask {
        if (!self->dictation_) co_return;
        if (self->toggleBusy_) {
            if (self->toggleStopping_) {
                // The stop is decoding the last words: the press is not
                // lost, it starts the next dictation once the stop ends (a
                // second press takes it back).
                self->toggleQueued_ = !self->toggleQueued_;
                AppLog::debugPrint(self->toggleQueued_
                                       ? QStringLiteral("[hotkey] Нажат во время обработки → новая диктовка начнётся после неё")
                                       : QStringLiteral("[hotkey] Нажат ещё раз во время обработки → отложенный старт отменён"));
                co_return;
            }
            AppLog::debugPrint(QStringLiteral("[FIX:hotkey-debounce] previous handler still running, skip"));
            co_return;
        }
        self->toggleBusy_ = true;
        if (!self->onboardingCompleted_) {
            AppLog::debugPrint(QStringLiteral("[hotkey] Нажат: ЗАБЛОКИРОВАН (онбординг не завершён)"));
            self->toggleBusy_ = false;
            co_return;
        }
        const bool recording = self->dictation_->isRecording();
        AppLog::debugPrint(QStringLiteral("[hotkey] Нажат: isRecording=") + boolText(recording) + QStringLiteral(" → ") +
              (recording ? QStringLiteral("stopRecording") : QStringLiteral("startRecording")));
        // The stopping and queue flags are set before the flow is called, so a press that comes at
        // its first suspension finds them right. Both rest on the same reading of the recording
        // state that picks the flow.
        self->toggleStopping_ = recording;
        self->toggleQueued_ = false;
        QFuture<void> flow = recording ? self->stopAndPaste() : self->startFlow();
        try {
            co_await flow;
        } catch (...) {
            // The flags must be freed on failure too, or later presses would be taken for bounces.
            // A queued press is not run then; the next accepted press clears it.
            self->toggleBusy_ = false;
            self->toggleStopping_ = false;
            throw;
        }
        self->toggleBusy_ = false;
        self->toggleStopping_ = false;
        // The busy flag is already down here, otherwise the queued press would be refused by its
        // own predecessor. The exchange empties the queue so that it runs once, and the new start
        // is detached so that this stop does not wait for it.
        if (std::exchange(self->toggleQueued_, false)) {
            AppLog::debugPrint(QStringLiteral("[hotkey] отложенное нажатие → startRecording"));
            UncaughtErrors::detach(self->onTogglePressed());
        }
    }(shared_from_this());
}

// Lets one push-to-talk event run at a time and keeps at most one waiting, the latest. A press, a
// release and another press during a running handler leave just one press to carry out.
QFuture<void> HotkeyService::handlePushToTalkEvent(bool down) {
    return [](std::shared_ptr<HotkeyService> self, bool down) -> CoTask {
        if (self->pushToTalkBusy_) {
            // Only a release that answers a waiting press during processing is refused. Other
            // releases are queued: when the key is let go while its own start still loads the
            // engine, the release must run afterwards to stop the recording.
            if (!down && self->pendingPushToTalk_ == true && self->dictation_ && self->dictation_->isProcessing()) {
                // Pressed and let go while the last dictation is processed:
                // nothing was recorded of it, and the user is told so rather
                // than left thinking it was.
                AppLog::debugPrint(QStringLiteral("[hotkey-ptt] нажатие во время обработки отпущено до её конца → отклонено"));
                self->pendingPushToTalk_.reset();
                self->dictation_->refuseWhileProcessing();
                co_return;
            }
            AppLog::debugPrint(QStringLiteral("[hotkey-ptt] событие (down=") + boolText(down) +
                  QStringLiteral(") пришло пока предыдущее ещё в работе → поставлено в очередь (заменяет предыдущее pending)"));
            self->pendingPushToTalk_ = down;
            co_return;
        }
        self->pushToTalkBusy_ = true;
        // self can be captured by reference because the lambda is called only inside this
        // coroutine. The busy flag and the queue are cleared before the waiting event is launched,
        // since that event passes through the same busy test.
        auto runWaiting = [&self] {
            self->pushToTalkBusy_ = false;
            const std::optional<bool> waiting = self->pendingPushToTalk_;
            self->pendingPushToTalk_.reset();
            if (!waiting) return;
            AppLog::debugPrint(QStringLiteral("[hotkey-ptt] выполняю отложенное событие (down=") + boolText(*waiting) + u')');
            UncaughtErrors::detach(self->handlePushToTalkEvent(*waiting));
        };
        QFuture<void> handled = self->onPushToTalk(down);
        try {
            co_await handled;
        } catch (...) {
            // The waiting event runs even after a failure. A release lost here could leave a
            // recording running with the key already up.
            runWaiting();
            throw;
        }
        runWaiting();
    }(shared_from_this(), down);
}

QFuture<void> HotkeyService::onPushToTalk(bool down) {
    return [](std::shared_ptr<HotkeyService> self, bool down) -> CoTask {
        if (!self->dictation_) co_return;
        if (!self->onboardingCompleted_) {
            AppLog::debugPrint(QStringLiteral("[hotkey-ptt] событие (down=") + boolText(down) +
                  QStringLiteral("): ЗАБЛОКИРОВАН (онбординг не завершён)"));
            co_return;
        }
        if (down) {
            // The press changes nothing when a recording already runs, but the release that
            // follows still stops that recording.
            if (self->dictation_->isRecording()) {
                AppLog::debugPrint(QStringLiteral("[hotkey-ptt] down, но isRecording уже true — игнор"));
                co_return;
            }
            AppLog::debugPrint(QStringLiteral("[hotkey-ptt] down → startRecording"));
            // Set before the start so that it already holds when recording begins.
            self->dictation_->setPushToTalkHeld(true);
            QFuture<void> started = self->startFlow();
            co_await started;
            co_return;
        }
        // Cleared before the recording state is looked at, so the flag does not outlive the key
        // when the start was refused.
        self->dictation_->setPushToTalkHeld(false);
        if (self->dictation_->isRecording()) {
            AppLog::debugPrint(QStringLiteral("[hotkey-ptt] up → stopRecording"));
            QFuture<void> stopped = self->stopAndPaste();
            co_await stopped;
        } else {
            AppLog::debugPrint(QStringLiteral("[hotkey-ptt] up, но isRecording=false — нечего останавливать"));
        }
    }(shared_from_this(), down);
}

// Goes from engine to microphone to overlay to level feed, awaiting each step, and an early return
// leaves the later ones untouched. Both hotkey modes start here, and the recording state decides
// at the end whether the feed is still wanted.
QFuture<void> HotkeyService::startFlow() {
    return [](std::shared_ptr<HotkeyService> self) -> CoTask {
        auto dictation = self->dictation_;
        if (!dictation) co_return;
        if (!dictation->hasEngine()) {
            QFuture<void> loaded = dictation->ensureEngineLoaded();
            co_await loaded;
        }
        // Asked a second time because the load can complete and still leave no engine.
        if (!dictation->hasEngine()) {
            AppLog::debugPrint(QStringLiteral("[FIX:sttReady] STT engine недоступен → overlay не открываем. Завершите онбординг / "
                                 "скачайте runtime / откройте главное окно."));
            co_return;
        }
        // The pill tells the user to speak, so it shows only once the
        // microphone is open: a word said at the pill is never lost. A hotkey
        // dictation always records the microphone.
        dictation->setCaptureSource(CaptureSource::mic);
        QFuture<bool> starting = dictation->startRecording();
        const bool started = co_await starting;
        auto overlay = self->overlay_;
        if (!started) {
            AppLog::debugPrint(QStringLiteral("[hotkey] startRecording fail → закрываем overlay"));
            // The overlay may still be open from before this start, so it is emptied and then
            // closed. In the other order the reset would do nothing.
            if (overlay && overlay->isInOverlayMode()) {
                QFuture<void> reset = self->resetOverlayPreview(QStringLiteral("start_failed_cleanup"));
                co_await reset;
                QFuture<void> exited = overlay->exitOverlayMode();
                co_await exited;
            }
            co_return;
        }
        if (!overlay) co_return;
        QFuture<void> entered = overlay->enterOverlayMode();
        co_await entered;
        // This has to follow the entry, because resetOverlayPreview returns at once outside
        // overlay mode.
        QFuture<void> reset = self->resetOverlayPreview(QStringLiteral("start_overlay_entered"));
        co_await reset;
        // The icon is optional: a failure is logged and the flow goes on to the level feed. Three
        // modes clear the icon, and a mode for which no image can be rendered leaves the overlay's
        // icon as it is.
        try {
            const ProcessingMode mode = dictation->processingMode();
            if (mode == ProcessingMode::rescore || mode == ProcessingMode::meetingSummaryMap ||
                mode == ProcessingMode::meetingSummaryReduce) {
                QFuture<void> cleared = overlay->setModeIcon(std::nullopt, 0, 0);
                co_await cleared;
            } else if (const std::optional<ModeIconImage> icon = OverlayService::renderModeIcon(mode)) {
                QFuture<void> sent = overlay->setModeIcon(icon->rgba, OverlayService::kModeIconSide,
                                                          OverlayService::kModeIconSide);
                co_await sent;
            }
        } catch (...) {
            AppLog::debugPrint(QStringLiteral("[hotkey] mode icon skipped: ") + currentErrorText());
        }
        // A stop may have come while the pill was being shown.
        if (dictation->isRecording()) self->attachWaveformFeed();
    }(shared_from_this());
}

// The one way to end a dictation with its text, shared by both hotkey modes, the overlay button
// and auto-stop. It follows two futures of the same stop, one for the text and one for the whole,
// so that the paste need not wait for saving.
QFuture<void> HotkeyService::stopAndPaste() {
    return [](std::shared_ptr<HotkeyService> self) -> CoTask {
        auto dictation = self->dictation_;
        if (!dictation) co_return;
        // Detached before the overlay switches to processing, so that no further bars are sent
        // after the switch.
        self->cancelWaveformFeed();
        auto overlay = self->overlay_;
        if (overlay && overlay->isInOverlayMode()) {
            QFuture<void> processing = overlay->showProcessing();
            co_await processing;
        }
        // The paste goes out as soon as the text is final; the stop then
        // writes the recording and the record, and this flow ends with it.
        QFuture<void> stopped = dictation->stopRecording();
        const std::optional<QFuture<void>> textReady = dictation->stopTextReady();
        // The text future is used only while the stop still runs. If there is none, or the stop
        // has already finished, the stop's own future is awaited instead, and a failure in either
        // throws below before anything is pasted.
        QFuture<void> text = textReady && !stopped.isFinished() ? *textReady : stopped;
        co_await text;
        QFuture<void> pasted = self->pasteStoppedText();
        co_await pasted;
        // Awaited last so that a failure in saving still reaches the caller, and so that the
        // callers' busy flags hold until the record is written.
        co_await stopped;
    }(shared_from_this());
}

// Either hands the text to the overlay for pasting or just closes the overlay. It expects the text
// to be final already, so stopAndPaste calls it only after that wait.
QFuture<void> HotkeyService::pasteStoppedText() {
    return [](std::shared_ptr<HotkeyService> self) -> CoTask {
        auto dictation = self->dictation_;
        if (!dictation) co_return;
        auto overlay = self->overlay_;
        // A processed text wins whenever it is present, even an empty one. The final text is used
        // only when there is none.
        const QString text = dictation->processedText().value_or(dictation->finalText());
        AppLog::debugPrint(QStringLiteral("[hotkey] Текст: ") + QString::number(text.length()) + QStringLiteral(" символов"));
        // Nothing is closed here because cancel takes the overlay down itself before it gives up
        // the processing.
        if (dictation->lastStopCancelled()) {
            AppLog::debugPrint(QStringLiteral("[hotkey] обработка отменена → без вставки"));
            co_return;
        }
        if (!overlay || !overlay->isInOverlayMode()) co_return;

        auto autoPaste = self->autoPaste();
        // A blank text (nothing heard but white space) is no dictation to
        // paste: it would put only blanks where the user types.
        if (overlay->supportsNativePaste() && autoPaste && autoPaste->enabled() && !text.trimmed().isEmpty()) {
            PasteOptions options = autoPaste->options();
            bool scriptPasted = false;
            // With the script method but no path, the options go to the overlay unchanged. A
            // script that fails is replaced by the clipboard method, so the text still gets a
            // paste attempt.
            if (options.method == PasteMethod::externalScript && options.externalScriptPath &&
                !options.externalScriptPath->isEmpty()) {
                QFuture<bool> script = ExternalPasteScript::run(*options.externalScriptPath, text, self->externalScriptLimitMs_);
                const bool ok = co_await script;
                if (ok) {
                    // The script has inserted the text itself.
                    options = options.withMethod(PasteMethod::none);
                    scriptPasted = true;
                } else {
                    AppLog::debugPrint(QStringLiteral("[hotkey-linux] externalScript fail → fallback на clipboardCtrlV"));
                    options = options.withMethod(PasteMethod::clipboardCtrlV);
                }
            }
            // Fetched before the paste because it belongs to the current dictation, and another
            // one may have begun by the time the paste has finished.
            const auto sink = dictation->pasteOutcomeSink();
            QFuture<PasteOutcome> pasted = overlay->finishAndPaste(text, options);
            const PasteOutcome outcome = co_await pasted;
            // After a successful script the overlay was called with method none, so its outcome
            // does not tell of the script's insertion; pasted is reported in its place.
            if (sink) sink(scriptPasted ? PasteOutcome::pasted : outcome);
            co_return;
        }
        // Reached when automatic paste is off, missing or unsupported, or when the text is blank.
        QFuture<void> exited = overlay->exitOverlayMode();
        co_await exited;
    }(shared_from_this());
}

// Auto-stop does not pass through the hotkey busy flags, so it has its own. A second auto-stop
// that arrives while the first is still pasting or saving completes at once without a second
// paste.
QFuture<void> HotkeyService::onAutoStop(RecordingStopReason reason) {
    return [](std::shared_ptr<HotkeyService> self, RecordingStopReason reason) -> CoTask {
        if (!self->dictation_ || self->autoStopInProgress_) co_return;
        self->autoStopInProgress_ = true;
        AppLog::debugPrint(QStringLiteral("[hotkey] Auto-stop: reason=") + enumName(reason));
        QFuture<void> stopped = self->stopAndPaste();
        try {
            co_await stopped;
        } catch (...) {
            // Cleared on failure as well, or later auto-stops would be ignored.
            self->autoStopInProgress_ = false;
            throw;
        }
        self->autoStopInProgress_ = false;
    }(shared_from_this(), reason);
}

// Goes by the recording state alone and leaves the hotkey busy flags as they are. A running
// recording takes the normal stop with its paste; otherwise an overlay that is still open is
// emptied and closed.
QFuture<void> HotkeyService::onOverlayStop() {
    return [](std::shared_ptr<HotkeyService> self) -> CoTask {
        if (!self->dictation_) co_return;
        if (self->dictation_->isRecording()) {
            QFuture<void> stopped = self->stopAndPaste();
            co_await stopped;
            co_return;
        }
        AppLog::debugPrint(QStringLiteral("[hotkey] Overlay stop при !isRecording → просто закрываем overlay"));
        auto overlay = self->overlay_;
        if (overlay && overlay->isInOverlayMode()) {
            QFuture<void> reset = self->resetOverlayPreview(QStringLiteral("stop_without_recording"));
            co_await reset;
            QFuture<void> exited = overlay->exitOverlayMode();
            co_await exited;
        }
    }(shared_from_this());
}

// Acts on one of three states. A recording is cancelled before the overlay closes, processing is
// given up after the overlay has closed, and in the idle state only a leftover overlay is cleared
// away. registerHotkey also uses it when the binding changes during a recording.
QFuture<void> HotkeyService::cancel() {
    return [](std::shared_ptr<HotkeyService> self) -> CoTask {
        auto dictation = self->dictation_;
        if (!dictation) co_return;
        auto overlay = self->overlay_;
        if (dictation->isRecording()) {
            AppLog::debugPrint(QStringLiteral("[hotkey] Cancel: останавливаем запись без обработки"));
            QFuture<void> cancelled = dictation->cancelRecording();
            co_await cancelled;
        } else if (dictation->isProcessing()) {
            // The pill goes at once; the orchestrator gives up the wait for
            // the last words and keeps their audio.
            AppLog::debugPrint(QStringLiteral("[hotkey] Cancel во время обработки → ожидание последних слов прервано"));
            if (overlay && overlay->isInOverlayMode()) {
                QFuture<void> exited = overlay->exitOverlayMode();
                co_await exited;
            }
            QFuture<void> cancelled = dictation->cancelRecording();
            co_await cancelled;
            co_return;
        }
        if (overlay && overlay->isInOverlayMode()) {
            QFuture<void> reset = self->resetOverlayPreview(QStringLiteral("cancel_cleanup"));
            co_await reset;
            QFuture<void> exited = overlay->exitOverlayMode();
            co_await exited;
        }
    }(shared_from_this());
}

// Empties the transcript preview and does nothing outside overlay mode, so callers reset before
// they exit. A failed update is logged and not passed on, which lets the caller's next step, often
// closing the overlay, still happen.
QFuture<void> HotkeyService::resetOverlayPreview(const QString& reason) {
    return [](std::shared_ptr<HotkeyService> self, QString reason) -> CoTask {
        auto overlay = self->overlay_;
        if (!overlay || !overlay->isInOverlayMode()) co_return;
        AppLog::debugPrint(QStringLiteral("[hotkey] overlay preview reset boundary: ") + reason);
        try {
            QFuture<void> updated = overlay->updateTranscriptPreview(OverlayTranscriptPreview::empty());
            co_await updated;
        } catch (...) {
            AppLog::debugPrint(QStringLiteral("[hotkey] WARN overlay preview cleanup failed: reason=") + reason +
                  QStringLiteral(" error=") + currentErrorText());
        }
    }(shared_from_this(), reason);
}

void HotkeyService::attachWaveformFeed() {
    // Drops an earlier listener first, so that two feeds never drive the bars at once.
    cancelWaveformFeed();
    if (!dictation_) return;
    // A new normalizer for each feed keeps the levels of the last recording from shaping this one.
    auto normalizer = std::make_shared<LevelNormalizer>(kWaveformGate);
    const std::weak_ptr<OverlayService> overlay = overlay_;
    waveformListener_ = dictation_->audioMetrics().listen([normalizer, overlay](const AudioMetricsV3& m) {
        // Silent frames enter at 15 % of their level, so an rms of 0.2 counts as 0.03 and the bars
        // sink between words.
        const double level = normalizer->process(m.isSilent ? m.rms * 0.15 : m.rms);
        const QList<double> bars = waveformBars(level);
        if (auto target = overlay.lock()) target->sendWaveform(bars);
    });
}

void HotkeyService::cancelWaveformFeed() {
    // The listener can only be cancelled at the dictation's stream, so the dictation must still be
    // set when this runs.
    if (waveformListener_ && dictation_) dictation_->audioMetrics().cancel(*waveformListener_);
    waveformListener_.reset();
}

// Takes the service apart in order of need: unregister uses the port, and cancelling the feed uses
// the dictation, so each is released only afterwards. Flows still suspended hold their own copies
// of the dictation and the overlay. Using the service again takes a new init.
QFuture<void> HotkeyService::dispose() {
    return [](std::shared_ptr<HotkeyService> self) -> CoTask {
        AppLog::debugPrint(QStringLiteral("[hotkey] dispose()"));
        QFuture<void> unregistered = self->unregister();
        co_await unregistered;
        if (self->hotkeyPort_) {
            self->hotkeyPort_->dispose();
            self->hotkeyPort_.reset();
        }
        self->cancelWaveformFeed();
        // Removed before the pointer is dropped, since the dictation may live on elsewhere and
        // would keep the handler.
        if (self->dictation_) self->dictation_->setAutoStopHandler({});
        self->dictation_.reset();
        self->overlay_.reset();
        self->initialized_ = false;
    }(shared_from_this());
}

// The service's own instance wins over the registry. The registry is asked at each call and its
// answer is not kept, so a service registered later is found. With neither, the result is null and
// pasteStoppedText closes the overlay without a paste.
std::shared_ptr<AutoPasteService> HotkeyService::autoPaste() const {
    if (autoPaste_) return autoPaste_;
    if (ServiceLocator::isRegistered<AutoPasteService>()) return ServiceLocator::get<AutoPasteService>();
    return nullptr;
}

}  // namespace varnel

#pragma once

#include "core/enums/Enums.h"
#include "dictation/ExternalPasteScript.h"
#include "dictation/HotkeyDictation.h"

#include <QFuture>
#include <QString>
#include <memory>
#include <optional>

namespace varnel {

class AutoPasteService;
class HotkeyPort;
class OverlayService;
class TranscriptionOrchestrator;

// Turns the global hotkey into dictations. Registers a combination for an
// activation mode through the hotkey port; on a toggle press, or a
// push-to-talk press and release, checks its gates and runs the start flow
// (overlay, mode icon, microphone, start, level bars) or the stop-and-paste
// flow (processing look, stop, the optional paste script, finish-and-paste).
// It is also the orchestrator's auto-stop handler and the overlay's stop and
// cancel handler, so every way a dictation ends pastes or discards the same
// way. Toggle presses during a start are dropped, during a stop they queue
// the next dictation; push-to-talk events queue in one place, the newest
// replacing the waiting one, except a press let go while the last dictation
// is processed, which is refused with the cue and a notice. The pill's
// cancel works while processing too (the wait for the last words is given
// up, their audio kept).
// One instance for the run; main loop only.
class HotkeyService : public std::enable_shared_from_this<HotkeyService> {
public:
    HotkeyService() = default;
    HotkeyService(const HotkeyService&) = delete;
    HotkeyService& operator=(const HotkeyService&) = delete;

    // The port and the overlay service may be none.
    QFuture<void> init(std::shared_ptr<TranscriptionOrchestrator> orchestrator, std::shared_ptr<HotkeyPort> port,
                       std::shared_ptr<OverlayService> overlay);
    QFuture<void> init(std::shared_ptr<HotkeyDictation> dictation, std::shared_ptr<HotkeyPort> port,
                       std::shared_ptr<OverlayService> overlay);

    // Replaces the registration (a recording running meanwhile is
    // cancelled); false when the port refused or is missing.
    QFuture<bool> registerHotkey(const QString& combination, HotkeyActivationMode mode = HotkeyActivationMode::toggle);
    QFuture<void> unregister();
    void setOnboardingCompleted(bool completed);

    QFuture<void> onTogglePressed();
    QFuture<void> handlePushToTalkEvent(bool down);
    QFuture<void> onAutoStop(RecordingStopReason reason);
    QFuture<void> onOverlayStop();
    QFuture<void> cancel();
    QFuture<void> startFlow();
    QFuture<void> stopAndPaste();
    QFuture<void> resetOverlayPreview(const QString& reason);
    void attachWaveformFeed();
    QFuture<void> dispose();

    // The automatic paste switch and options; without one set, the
    // registry's instance. Without either nothing is pasted.
    void setAutoPasteService(std::shared_ptr<AutoPasteService> autoPaste) { autoPaste_ = std::move(autoPaste); }
    // How long the external paste script may run.
    void setExternalScriptLimitMs(int ms) { externalScriptLimitMs_ = ms; }

    bool isInitialized() const { return initialized_; }
    bool isRegistered() const { return isRegistered_; }
    std::optional<QString> currentCombination() const { return currentCombination_; }
    bool onboardingCompleted() const { return onboardingCompleted_; }
    bool hasWaveformFeed() const { return waveformListener_.has_value(); }

    static constexpr int kWaveformBars = 24;
    static constexpr double kWaveformGate = 0.02;

private:
    // The stopped dictation's text into the target, or the overlay closed.
    QFuture<void> pasteStoppedText();
    QFuture<void> onPushToTalk(bool down);
    void cancelWaveformFeed();
    std::shared_ptr<AutoPasteService> autoPaste() const;

    std::shared_ptr<HotkeyDictation> dictation_;
    std::shared_ptr<HotkeyPort> hotkeyPort_;
    std::shared_ptr<OverlayService> overlay_;
    std::shared_ptr<AutoPasteService> autoPaste_;
    bool initialized_ = false;
    std::optional<QString> currentCombination_;
    bool isRegistered_ = false;
    std::optional<int> waveformListener_;
    bool autoStopInProgress_ = false;
    bool toggleBusy_ = false;
    bool toggleStopping_ = false;  // the running toggle flow is a stop
    bool toggleQueued_ = false;    // a press during that stop: start after it
    bool pushToTalkBusy_ = false;
    std::optional<bool> pendingPushToTalk_;
    bool onboardingCompleted_ = false;
    int externalScriptLimitMs_ = ExternalPasteScript::kDefaultLimitMs;
};

}  // namespace varnel

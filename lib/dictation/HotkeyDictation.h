#pragma once

#include "audio/AudioMetricsV3.h"
#include "core/BroadcastStream.h"
#include "core/enums/Enums.h"

#include <QFuture>
#include <QString>
#include <functional>
#include <optional>

namespace varnel {

// What the hotkey service drives of a dictation: the orchestrator's start,
// stop and cancel, its flags and texts, its level feed and its auto-stop
// hook. The program's one is OrchestratorHotkeyDictation.
class HotkeyDictation {
public:
    using AutoStopHandler = std::function<QFuture<void>(RecordingStopReason reason)>;

    virtual ~HotkeyDictation() = default;
    virtual bool isRecording() const = 0;
    virtual bool hasEngine() const = 0;
    virtual QFuture<void> ensureEngineLoaded() = 0;
    virtual void setPushToTalkHeld(bool held) = 0;
    virtual void setCaptureSource(CaptureSource source) = 0;
    // True when recording began.
    virtual QFuture<bool> startRecording() = 0;
    virtual QFuture<void> stopRecording() = 0;
    // Completes once the running stop's text is final, before the stop has
    // saved it; carries the stop's failure when it fails before that. None:
    // the text is known only when the whole stop has ended.
    virtual std::optional<QFuture<void>> stopTextReady() { return std::nullopt; }
    virtual QFuture<void> cancelRecording() = 0;
    virtual QString finalText() const = 0;
    virtual std::optional<QString> processedText() const = 0;
    virtual ProcessingMode processingMode() const = 0;
    virtual BroadcastStream<AudioMetricsV3>& audioMetrics() = 0;
    // None removes the handler.
    virtual void setAutoStopHandler(AutoStopHandler handler) = 0;
    // The stop and its processing run (the last words are decoded).
    virtual bool isProcessing() const { return false; }
    // The last stop was given up by a cancel: nothing to paste.
    virtual bool lastStopCancelled() const { return false; }
    // A press that cannot start a dictation while one is processed: the
    // user hears and sees that it was refused.
    virtual void refuseWhileProcessing() {}
    // Takes what became of the current dictation's paste into its record;
    // none when there is no record to mark.
    virtual std::function<void(PasteOutcome)> pasteOutcomeSink() { return {}; }
};

}  // namespace varnel

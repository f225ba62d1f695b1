/*
 * Declares the hotkey service's view of the orchestrator as a thin subclass that overrides the
 * dictation interface and holds nothing but a shared pointer to the target.
 */
#pragma once

#include "dictation/HotkeyDictation.h"

#include <memory>

namespace varnel {

class TranscriptionOrchestrator;

// The hotkey service's dictation over the transcription orchestrator.
class OrchestratorHotkeyDictation : public HotkeyDictation {
public:
    // Explicit, so a shared pointer to an orchestrator does not turn into an adapter by itself.
    explicit OrchestratorHotkeyDictation(std::shared_ptr<TranscriptionOrchestrator> orchestrator);

    bool isRecording() const override;
    bool hasEngine() const override;
    QFuture<void> ensureEngineLoaded() override;
    void setPushToTalkHeld(bool held) override;
    void setCaptureSource(CaptureSource source) override;
    QFuture<bool> startRecording() override;
    QFuture<void> stopRecording() override;
    std::optional<QFuture<void>> stopTextReady() override;
    QFuture<void> cancelRecording() override;
    QString finalText() const override;
    std::optional<QString> processedText() const override;
    ProcessingMode processingMode() const override;
    BroadcastStream<AudioMetricsV3>& audioMetrics() override;
    void setAutoStopHandler(AutoStopHandler handler) override;
    bool isProcessing() const override;
    bool lastStopCancelled() const override;
    void refuseWhileProcessing() override;
    std::function<void(PasteOutcome)> pasteOutcomeSink() override;

    // Returns a reference to the member: copy it to hold the orchestrator beyond this adapter's
    // life.
    const std::shared_ptr<TranscriptionOrchestrator>& orchestrator() const { return orchestrator_; }

private:
    // Shared ownership keeps the orchestrator alive at least as long as this adapter.
    std::shared_ptr<TranscriptionOrchestrator> orchestrator_;
};

}  // namespace varnel

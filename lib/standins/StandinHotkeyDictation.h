#pragma once

#include "dictation/HotkeyDictation.h"

#include <memory>

namespace varnel {

// The shared pointer needs only this declaration; the methods that call the orchestrator are
// defined in the source file, which includes the full type.
class StandinTranscriptionOrchestrator;

// The hotkey service's dictation over the stand-in orchestrator, until the
// orchestrator is built: it never records, so a start is refused.
class StandinHotkeyDictation : public HotkeyDictation {
public:
    explicit StandinHotkeyDictation(std::shared_ptr<StandinTranscriptionOrchestrator> orchestrator)
        : orchestrator_(std::move(orchestrator)) {}

    bool isRecording() const override { return false; }
    bool hasEngine() const override;
    QFuture<void> ensureEngineLoaded() override;
    void setPushToTalkHeld(bool) override {}
    void setCaptureSource(CaptureSource) override {}
    QFuture<bool> startRecording() override;
    QFuture<void> stopRecording() override;
    QFuture<void> cancelRecording() override;
    QString finalText() const override { return {}; }
    std::optional<QString> processedText() const override { return std::nullopt; }
    ProcessingMode processingMode() const override { return ProcessingMode::dictation; }
    // The reference is to a member, so it is valid only while this object lives; nothing in this
    // class publishes to the stream.
    BroadcastStream<AudioMetricsV3>& audioMetrics() override { return metrics_; }
    void setAutoStopHandler(AutoStopHandler) override {}

private:
    std::shared_ptr<StandinTranscriptionOrchestrator> orchestrator_;
    BroadcastStream<AudioMetricsV3> metrics_;
};

}  // namespace varnel

/*
 * Adapts the transcription orchestrator to the interface the hotkey service talks to: a call is
 * passed straight on, and its result, future or reference comes back unchanged. No state is kept
 * here beyond the shared pointer, so what the hotkey service reads is the orchestrator's state at
 * that moment. Failures are not caught either; a future that fails does so in the caller's hands.
 */
#include "dictation/OrchestratorHotkeyDictation.h"

#include "dictation/TranscriptionOrchestrator.h"

namespace varnel {

// The orchestrator must not be null: the methods below dereference the pointer without a test.
OrchestratorHotkeyDictation::OrchestratorHotkeyDictation(std::shared_ptr<TranscriptionOrchestrator> orchestrator)
    : orchestrator_(std::move(orchestrator)) {}

bool OrchestratorHotkeyDictation::isRecording() const { return orchestrator_->isRecording(); }
bool OrchestratorHotkeyDictation::hasEngine() const { return orchestrator_->hasEngine(); }
QFuture<void> OrchestratorHotkeyDictation::ensureEngineLoaded() { return orchestrator_->ensureEngineLoaded(); }
void OrchestratorHotkeyDictation::setPushToTalkHeld(bool held) { orchestrator_->setPushToTalkHeld(held); }
void OrchestratorHotkeyDictation::setCaptureSource(CaptureSource source) { orchestrator_->setCaptureSource(source); }
QFuture<bool> OrchestratorHotkeyDictation::startRecording() { return orchestrator_->startRecording(); }
QFuture<void> OrchestratorHotkeyDictation::stopRecording() { return orchestrator_->stopRecording(); }
std::optional<QFuture<void>> OrchestratorHotkeyDictation::stopTextReady() { return orchestrator_->stopTextReady(); }
QFuture<void> OrchestratorHotkeyDictation::cancelRecording() { return orchestrator_->cancelRecording(); }
QString OrchestratorHotkeyDictation::finalText() const { return orchestrator_->finalText(); }
std::optional<QString> OrchestratorHotkeyDictation::processedText() const { return orchestrator_->processedText(); }
ProcessingMode OrchestratorHotkeyDictation::processingMode() const { return orchestrator_->processingMode(); }
BroadcastStream<AudioMetricsV3>& OrchestratorHotkeyDictation::audioMetrics() { return orchestrator_->audioMetrics(); }
// The one method that writes a member of the orchestrator instead of calling it. There is a single
// slot, so a second handler replaces the first.
void OrchestratorHotkeyDictation::setAutoStopHandler(AutoStopHandler handler) {
    orchestrator_->autoStopHandler = std::move(handler);
}
bool OrchestratorHotkeyDictation::isProcessing() const { return orchestrator_->isProcessing(); }
bool OrchestratorHotkeyDictation::lastStopCancelled() const { return orchestrator_->lastStopCancelled(); }
void OrchestratorHotkeyDictation::refuseWhileProcessing() { orchestrator_->refuseWhileProcessing(); }
std::function<void(PasteOutcome)> OrchestratorHotkeyDictation::pasteOutcomeSink() { return orchestrator_->pasteOutcomeSink(); }

}  // namespace varnel

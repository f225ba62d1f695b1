/*
 * Forwards the engine calls, start and stop to the orchestrator, which must not be null; cancel is
 * answered here and does not reach it.
 */
#include "standins/StandinHotkeyDictation.h"

#include "core/Async.h"
#include "standins/StandinTranscriptionOrchestrator.h"

namespace varnel {

bool StandinHotkeyDictation::hasEngine() const { return orchestrator_->engine() != nullptr; }
QFuture<void> StandinHotkeyDictation::ensureEngineLoaded() { return orchestrator_->ensureEngineLoaded(); }
QFuture<bool> StandinHotkeyDictation::startRecording() {
    // A failed start skips the lambda and reaches the caller as the failure; a successful one
    // becomes false.
    return orchestrator_->startRecording().then([] { return false; });
}
QFuture<void> StandinHotkeyDictation::stopRecording() { return orchestrator_->stopRecording(); }
QFuture<void> StandinHotkeyDictation::cancelRecording() { return readyFuture(); }

}  // namespace varnel

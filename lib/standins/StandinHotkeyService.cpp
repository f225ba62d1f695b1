/*
 * Holds the orchestrator and port passed to init, and counts toggle presses.
 */
#include "standins/StandinHotkeyService.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "platform/HotkeyPort.h"

namespace varnel {

QFuture<void> StandinHotkeyService::init(std::shared_ptr<TranscriptionOrchestrator> orchestrator,
                                         std::shared_ptr<HotkeyPort> port) {
    orchestrator_ = std::move(orchestrator);
    port_ = std::move(port);
    return readyFuture();
}

QFuture<void> StandinHotkeyService::onTogglePressed() {
    // Counted whatever the onboarding gate says; the gate only shows up in the printed line.
    ++presses_;
    AppLog::debugPrint(QStringLiteral("[hotkey] onTogglePressed (onboardingCompleted=") +
                       (onboardingCompleted_ ? QStringLiteral("true") : QStringLiteral("false")) + u')');
    return readyFuture();
}

QFuture<void> StandinHotkeyService::dispose() {
    AppLog::debugPrint(QStringLiteral("[hotkey] dispose()"));
    // The check allows dispose before init or with a null port. port_ is kept while the
    // orchestrator reference is released, so a second dispose calls the port again.
    if (port_) port_->dispose();
    orchestrator_.reset();
    return readyFuture();
}

}  // namespace varnel

#include "standins/StandinOverlayService.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "platform/MethodChannel.h"

#include <QPointer>

namespace varnel {

void StandinOverlayService::attachPresentationPort(std::shared_ptr<OverlayPresentationPort> port) {
    presentation_ = std::move(port);
    AppLog::debugPrint(
        QStringLiteral("[overlay] presentation port attached (transcript=true, nativePaste=true, ownsLifecycle=true)"));
}

QFuture<void> StandinOverlayService::init() {
    // The shell's calls on the window channel: stop, cancel, graceful quit.
    // The channel's table outlives this service (and the registry holding it),
    // so the handler holds a guarded pointer, never a bare `this`.
    MethodChannel(QStringLiteral("com.varnel.app/window"))
        .setMethodCallHandler([self = QPointer<StandinOverlayService>(this)](const QString& method, const QVariant&) -> QFuture<QVariant> {
            if (self && method == QLatin1String("requestGracefulQuit") && self->gracefulQuit) self->gracefulQuit();
            return readyFuture(QVariant());
        });
    return readyFuture();
}

QFuture<void> StandinOverlayService::exitOverlayModeIfActive() { return readyFuture(); }

QFuture<void> StandinOverlayService::dispose() {
    AppLog::debugPrint(QStringLiteral("[overlay] dispose()"));
    return readyFuture();
}

QFuture<void> StandinOverlayService::updateTranscriptPreview(const OverlayTranscriptPreview&) {
    ++droppedPreviews_;
    return readyFuture();
}

QFuture<bool> StandinOverlayService::replaceRecentPaste(const QString& text) {
    if (text.isEmpty()) return readyFuture(false);
    return readyFuture(false);
}

}  // namespace varnel

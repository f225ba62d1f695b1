/*
 * Tracks the recording flag and carries out the quit sequence. A failed or late teardown is logged
 * and does not stop the exit.
 */
#include "standins/StandinTrayService.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/startup/AppLifecycle.h"
#include "core/startup/CoTask.h"

namespace varnel {

QFuture<void> StandinTrayService::init() {
    initialized_ = true;
    return readyFuture();
}

QFuture<void> StandinTrayService::updateRecordingState(bool recording) {
    // Changes that arrive before init are dropped, not remembered for later.
    if (!initialized_ || recording == recording_) return readyFuture();
    recording_ = recording;
    AppLog::debugPrint(QStringLiteral("[TrayService] Меню обновлено: isRecording=") +
                       (recording ? QStringLiteral("true") : QStringLiteral("false")));
    return readyFuture();
}

QFuture<void> StandinTrayService::quit() {
    // The object is a parameter, not a capture: parameters are copied into the coroutine frame,
    // while captures would die with the temporary lambda at the first suspension.
    return [](StandinTrayService* self) -> CoTask {
        if (self->beforeQuit) {
            try {
                co_await withTimeout(self->beforeQuit(), 5000);
            } catch (const std::exception& e) {
                AppLog::debugPrint(QStringLiteral("[tray] quit: teardown ошибка/таймаут: ") + errorText(e));
            }
        }
        (self->exit ? self->exit : std::function<void(int)>(&AppLifecycle::exitProcess))(0);
    }(this);
}

}  // namespace varnel

#include "standins/StandinTrayService.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/startup/AppLifecycle.h"
#include "core/startup/CoTask.h"

namespace varnel {

QFuture<void> StandinTrayService::init() { return readyFuture(); }

QFuture<void> StandinTrayService::quit() {
    return [](StandinTrayService* self) -> CoTask {
        if (self->beforeQuit) {
            QFuture<void> teardown = self->beforeQuit();
            QFuture<void> limit = delayMs(5000);
            // Whichever ends first: the teardown or the 5 s limit.
            auto done = std::make_shared<QPromise<void>>();
            done->start();
            auto settle = [done] {
                if (!done->future().isFinished()) done->finish();
            };
            teardown.then(QCoreApplication::instance(), settle).onFailed(QCoreApplication::instance(), settle);
            limit.then(QCoreApplication::instance(), [settle] {
                AppLog::debugPrint(QStringLiteral("[tray] quit: teardown не уложился в 5000мс — выходим"));
                settle();
            });
            co_await done->future();
        }
        (self->exit ? self->exit : std::function<void(int)>(&AppLifecycle::exitProcess))(0);
    }(this);
}

}  // namespace varnel

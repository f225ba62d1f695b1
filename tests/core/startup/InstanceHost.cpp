// A small program around the single-instance lock and the teardown steps,
// driven by the tests as a real process.
//
//   instance_host [--toggle-recording] [--steps name:limitMs[:hang|:fail|:<ms>],...]
//
// Prints "[host] ready" once it runs as the primary instance with its steps
// registered, "[host] toggle" and "[host] show" for the lock's actions and
// "[host] step <name>" when a step starts.
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/startup/AppLifecycle.h"
#include "core/startup/CoTask.h"
#include "core/startup/SingleInstanceLock.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>

using namespace varnel;

namespace {

void say(const QString& line) {
    AppLog::debugPrint(line);
    std::fflush(stderr);
}

void registerSteps(const QString& spec) {
    for (const QString& item : spec.split(u',', Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(u':');
        const QString name = parts.value(0);
        const int limit = parts.value(1, QStringLiteral("3000")).toInt();
        const QString mode = parts.value(2, QStringLiteral("0"));
        AppLifecycle::instance().registerStep(
            name,
            [name, mode]() -> QFuture<void> {
                say(QStringLiteral("[host] step ") + name);
                if (mode == QLatin1String("hang")) {
                    static std::vector<std::shared_ptr<QPromise<void>>> keep;
                    auto p = std::make_shared<QPromise<void>>();
                    p->start();
                    keep.push_back(p);
                    return p->future();
                }
                if (mode == QLatin1String("fail")) throw std::runtime_error("step failed on purpose");
                return delayMs(mode.toInt());
            },
            limit);
    }
}

CoTask run(QStringList args) {
    if (args.contains(QStringLiteral("--toggle-recording"))) {
        co_await SingleInstanceLock::forwardToggle();
        AppLifecycle::exitProcess(0);
    }
    const bool primary = co_await SingleInstanceLock::instance().acquire();
    if (!primary) {
        say(QStringLiteral("[main] Уже запущен другой экземпляр — выход"));
        AppLifecycle::exitProcess(0);
    }
    SingleInstanceLock::instance().setToggleHandler([] { say(QStringLiteral("[host] toggle")); });
    SingleInstanceLock::instance().setShowHandler([] { say(QStringLiteral("[host] show")); });
    const int stepsAt = args.indexOf(QStringLiteral("--steps"));
    if (stepsAt >= 0) registerSteps(args.value(stepsAt + 1));
    AppLifecycle::instance().registerStep(QStringLiteral("socket"),
                                          [] { return SingleInstanceLock::instance().close(); }, 500);
    say(QStringLiteral("[host] ready"));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    QTimer::singleShot(0, &app, [args] { run(args); });
    return app.exec();
}

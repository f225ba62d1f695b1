#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QString>

#include <exception>
#include <functional>
#include <utility>

namespace varnel {

// Where failures end up that no caller awaits: the futures of fire-and-forget
// work (started with detach()) and the exceptions that escape a Qt slot or
// event handler (GuardedApplication). Start-up sets the handler once the
// error interceptor exists; before that, and when none is set, a failure is
// printed as the console line "[error-intercept] Zone error: <error>".
// Main loop only.
class UncaughtErrors {
public:
    using Handler = std::function<void(const QString& error, const QString& stack)>;

    static void setHandler(Handler handler);
    static bool hasHandler();
    // Hands one failure to the handler. Never throws.
    static void report(const QString& error, const QString& stack = QString());
    static void report(std::exception_ptr error);
    // The text and the stack-trace text of a failure.
    static std::pair<QString, QString> describe(std::exception_ptr error);

    // Lets a future run on without anyone awaiting it; a failure inside it is
    // reported. A cancelled future without a failure is not an error. The
    // future's own continuation slot is left free (a watcher observes it).
    template <typename T>
    static void detach(QFuture<T> future) {
        if (future.isFinished()) {
            reportIfFailed(future);
            return;
        }
        auto* watcher = new QFutureWatcher<T>(QCoreApplication::instance());
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher] {
            watcher->deleteLater();
            reportIfFailed(watcher->future());
        });
        watcher->setFuture(future);
    }

private:
    template <typename T>
    static void reportIfFailed(QFuture<T> future) {
        try {
            future.waitForFinished();  // rethrows a stored exception
        } catch (...) {
            report(std::current_exception());
        }
    }
};

}  // namespace varnel

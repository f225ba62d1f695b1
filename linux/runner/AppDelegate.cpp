/*
 * Turns a Quit event or a let-through close of the main window into one orderly shutdown. Both
 * paths meet in terminationRequested, which exits at once only when applicationShouldTerminate
 * finds no window to ask; otherwise App gets a message and a safety timer is armed.
 * gracefulQuitRequested_ is set once and not cleared here, so later requests change nothing.
 * install must run before either source is heard.
 */
#include "AppDelegate.h"

#include "MainWindowShell.h"
#include "core/AppLog.h"
#include "core/FileLogger.h"
#include "core/startup/AppLifecycle.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

namespace varnel {

namespace {
void printGracefulQuit(const QString& line) { AppLog::debugPrint(QStringLiteral("[graceful-quit] ") + line); }
}  // namespace

AppDelegate::AppDelegate(MainWindowShell& shell) : AppDelegate(shell, Options()) {}

AppDelegate::AppDelegate(MainWindowShell& shell, Options options) : shell_(&shell), options_(std::move(options)) {
    // Empty options are filled in here, so the other methods call both without a check. The
    // default timer has this object as its context and does not fire once it is destroyed.
    if (!options_.startTimer) {
        options_.startTimer = [this](int ms, std::function<void()> fire) { QTimer::singleShot(ms, this, std::move(fire)); };
    }
    if (!options_.exit) options_.exit = &AppLifecycle::exitProcess;
}

void AppDelegate::install() {
    QCoreApplication::instance()->installEventFilter(this);
    connect(shell_.data(), &MainWindowShell::mainWindowClosed, this, &AppDelegate::terminationRequested);
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        // Nothing quits the main loop behind App's back: App ends the
        // process itself once its teardown has run.
        event->ignore();
        terminationRequested();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::terminationRequested() {
    if (applicationShouldTerminate() == Reply::terminateNow) options_.exit(0);
}

AppDelegate::Reply AppDelegate::applicationShouldTerminate() {
    if (gracefulQuitRequested_) return Reply::terminateLater;
    if (!shell_ || !shell_->window()) {
        printGracefulQuit(QStringLiteral("главное окно не найдено — завершаемся сразу"));
        return Reply::terminateNow;
    }
    // Set before the message goes out, so a request that arrives during the send gets
    // terminateLater and starts no second timer.
    gracefulQuitRequested_ = true;
    if (shell_->windowChannel()) {
        printGracefulQuit(QStringLiteral("requestGracefulQuit → App (упорядоченное завершение)"));
        shell_->sendToApp(QStringLiteral("requestGracefulQuit"));
    } else {
        // The timer below starts even without a channel, so the process still ends after the
        // limit.
        printGracefulQuit(QStringLiteral("windowChannel == nil — нечем маршрутизировать"));
    }
    // App's teardown may run a step longer than its default limits (the
    // stop of a running dictation): the timer gives it that time too.
    safetyMs_ = options_.safetyTimeoutMs + AppLifecycle::instance().extraLimitMs();
    // With the default 8000 ms and an extra limit of 4000 ms the timer gets 12000 ms and the log
    // line says 12 s.
    options_.startTimer(safetyMs_, [self = QPointer<AppDelegate>(this)] {
        if (self) self->safetyTimeout();
    });
    return Reply::terminateLater;
}

void AppDelegate::safetyTimeout() {
    if (!gracefulQuitRequested_) return;
    printGracefulQuit(QStringLiteral("safety timeout (") + QString::number(safetyMs_ / 1000.0) +
                      QStringLiteral("s) — форсируем terminate"));
    FileLogger::flushAll();
    options_.exit(0);
}

}  // namespace varnel

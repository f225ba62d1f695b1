/*
 * Runs the registered shutdown steps one after another, each under its own time limit, and then
 * ends the process. A step that fails or overruns is logged and the run goes on. An ordinary quit
 * and a termination signal share one stored teardown future. At the end of main, finishMain and
 * later finishStatics either hand the status back or leave through exitProcess, which skips the
 * remaining destructors.
 */
#include "core/startup/AppLifecycle.h"

#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/AbandonedWorkers.h"
#include "core/settings/PreferencesStore.h"
#include "core/startup/CoTask.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace varnel {

namespace {
constexpr int kSignalLimitMs = 3000;
// Atomic because any thread may set it. It stays set for the life of the process; resetForTesting
// leaves it alone.
std::atomic<bool> toolkitAudio{false};
}  // namespace

AppLifecycle::AppLifecycle() : exit_(&AppLifecycle::exitProcess) {}

AppLifecycle& AppLifecycle::instance() {
    static AppLifecycle lifecycle;
    return lifecycle;
}

void AppLifecycle::exitProcess(int status) {
    // _exit runs no static destructors and flushes no stdio buffers, so whatever must survive is
    // written out here first.
    PreferencesStore::flushAll();
    FileLogger::flushAll();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

void AppLifecycle::noteToolkitAudioStarted() { toolkitAudio.store(true); }

bool AppLifecycle::toolkitAudioStarted() { return toolkitAudio.load(); }

int AppLifecycle::finishMain(int status) {
    PreferencesStore::flushAll();
    FileLogger::flushAll();
    // Waits up to 500 ms for abandoned workers. The exit below calls exitProcess directly, so a
    // function given to setExitFunction does not replace it.
    if (AbandonedWorkers::anyStillRunning(kAbandonedWorkerWaitMs)) {
        AppLog::debugPrint(QStringLiteral("[AppLifecycle] a worker was abandoned — exiting without destructors"));
        exitProcess(status);
    }
    return status;
}

int AppLifecycle::finishStatics(int status) {
    if (toolkitAudioStarted()) {
        AppLog::debugPrint(QStringLiteral("[AppLifecycle] the toolkit's audio engine was started — exiting without static destructors"));
#if defined(__SANITIZE_ADDRESS__)
        // The check the exit would run after the statics. It belongs here,
        // with main's objects and the application gone: while the
        // application lives, blocks fontconfig frees at the application's
        // end are reported as leaks. It ends the process itself when it
        // finds one.
        __lsan_do_leak_check();
#endif
        exitProcess(status);
    }
    return status;
}

// A teardown already under way is not stopped: it works on its own copy of the steps.
void AppLifecycle::resetForTesting() {
    steps_.clear();
    teardown_.reset();
    terminating_ = false;
    exit_ = &AppLifecycle::exitProcess;
}

void AppLifecycle::registerStep(const QString& name, Action action, int limitMs) {
    // Registering a name again also moves it to the end: A, B, then A again runs as B, A.
    std::erase_if(steps_, [&name](const Step& s) { return s.name == name; });
    steps_.push_back(Step{name, std::move(action), limitMs});
    AppLog::debugPrint(QStringLiteral("[AppLifecycle] шаг зарегистрирован: ") + name + QStringLiteral(" (timeout ") +
          QString::number(limitMs) + QStringLiteral("мс)"));
}

QStringList AppLifecycle::stepNames() const {
    QStringList names;
    for (const Step& s : steps_) names << s.name;
    return names;
}

// The coroutine starts eagerly, so the first step's action is called before this returns; the rest
// needs a running event loop. The future stays stored, so a call after the end gets the finished
// one.
QFuture<void> AppLifecycle::shutdown() {
    if (teardown_) {
        AppLog::debugPrint(QStringLiteral("[AppLifecycle] shutdown() повторный вызов — ждём текущий teardown"));
        return *teardown_;
    }
    teardown_ = runTeardown();
    return *teardown_;
}

QFuture<void> AppLifecycle::runTeardown() {
    // The list is copied: the run goes through the steps as they stand now.
    const std::vector<Step> steps = steps_;
    // The lambda captures nothing: the closure is gone once this statement ends, while the
    // coroutine frame keeps its parameters across every suspension.
    return [](std::vector<Step> steps) -> CoTask {
        AppLog::debugPrint(QStringLiteral("[AppLifecycle] graceful teardown старт: ") + QString::number(steps.size()) +
              QStringLiteral(" шагов"));
        QElapsedTimer total;
        total.start();
        for (const Step& step : steps) {
            QElapsedTimer clock;
            clock.start();
            std::exception_ptr failure;
            QFuture<void> action;
            try {
                // An action can throw here before it yields a future; that counts as a failed step
                // like any other. A step without an action gets a default future, which is already
                // finished.
                action = step.action ? step.action() : QFuture<void>();
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure) {
                try {
                    // A step past its limit is only given up on, not cancelled, so it may still be
                    // running while the next one starts.
                    co_await withTimeout(action, step.limitMs);
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            if (!failure) {
                AppLog::debugPrint(QStringLiteral("[AppLifecycle] ✓ ") + step.name + QStringLiteral(" (") +
                      QString::number(clock.elapsed()) + QStringLiteral("мс)"));
            } else {
                AppLog::debugPrint(QStringLiteral("[AppLifecycle] ✗ ") + step.name + QStringLiteral(" ошибка/таймаут (") +
                      QString::number(clock.elapsed()) + QStringLiteral("мс, лимит ") + QString::number(step.limitMs) +
                      QStringLiteral("мс): ") + describeException(failure) + QStringLiteral(" — продолжаем"));
            }
        }
        AppLog::debugPrint(QStringLiteral("[AppLifecycle] teardown завершён за ") + QString::number(total.elapsed()) + QStringLiteral("мс"));
    }(steps);
}

int AppLifecycle::extraLimitMs() const {
    int extra = 0;
    // Limits of 2000, 3000 and 8000 ms give 5000; starting from 0 keeps shorter limits from making
    // the result negative.
    for (const Step& step : steps_) extra = std::max(extra, step.limitMs - kDefaultLimitMs);
    return extra;
}

// Must be called from the main loop, not from inside a raw signal handler, since it allocates,
// logs and starts timers. A second signal exits with its own status, without waiting for the
// teardown.
void AppLifecycle::onTerminationSignal(const QString& signalName, int exitStatus) {
    if (terminating_) {
        exit_(exitStatus);
        return;
    }
    terminating_ = true;
    AppLog::debugPrint(QStringLiteral("[main] ") + signalName + QStringLiteral(" получен — завершаем приложение"));
    // 3 s, and more when a step may take longer (the stop of a running
    // dictation): the signal must not cut the step short of its own limit.
    const int limitMs = kSignalLimitMs + extraLimitMs();
    [](AppLifecycle* self, QString signalName, int exitStatus, int limitMs) -> CoTask {
        try {
            // Joins a teardown that a quit request has already started. On a timeout the exit
            // below still follows.
            co_await withTimeout(self->shutdown(), limitMs);
        } catch (const std::exception& e) {
            AppLog::debugPrint(QStringLiteral("[main] ") + signalName + QStringLiteral(": graceful teardown ошибка/таймаут: ") + errorText(e));
        }
        self->exit_(exitStatus);
    }(this, signalName, exitStatus, limitMs);
}

}  // namespace varnel

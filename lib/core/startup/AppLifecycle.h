#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace varnel {

// The ordered teardown steps of the process, each with its own time limit,
// run once by whoever asks first (tray Quit, the shell's graceful-quit
// request, SIGINT, SIGTERM).
class AppLifecycle {
public:
    using Action = std::function<QFuture<void>()>;
    static constexpr int kDefaultLimitMs = 3000;

    static AppLifecycle& instance();

    // Removes a step of the same name, appends this one and prints
    // "[AppLifecycle] шаг зарегистрирован: <name> (timeout <ms>мс)".
    void registerStep(const QString& name, Action action, int limitMs = kDefaultLimitMs);
    // Starts the teardown on the first call; every later call prints the
    // repeat line and returns the same future. Never fails.
    QFuture<void> shutdown();

    // SIGINT (130) and SIGTERM (0): the first signal runs the teardown with
    // a 3 s limit and exits; a later one exits at once.
    void onTerminationSignal(const QString& signalName, int exitStatus);

    QStringList stepNames() const;
    // What the longest step's own limit exceeds the default by (0 when none
    // does). Every overall limit on the teardown (a signal's 3 s, the tray's
    // 5 s, the shell's 8 s safety timer) grows by this much, so none of them
    // cuts that step (the stop of a running dictation) short of its own.
    int extraLimitMs() const;
    bool hasStarted() const { return teardown_.has_value(); }

    // How the process ends (flush the logs, then _exit); replaceable in tests.
    void setExitFunction(std::function<void(int)> exitFn) { exit_ = std::move(exitFn); }
    static void exitProcess(int status);
    // The end of main: flushes the settings and logs and answers status, or,
    // once a worker had to be abandoned (it may still be inside a native
    // call), ends the process with status at once, so that no destructor
    // (of main's objects, of statics) runs under that thread.
    static int finishMain(int status);
    // How long finishMain gives abandoned workers to end by themselves.
    static constexpr int kAbandonedWorkerWaitMs = 500;
    // Called by whatever starts the toolkit's audio engine (cues, the
    // recording player). That engine's teardown at exit, a static
    // destructor, disconnects from the sound server without the lock of its
    // own loop thread, and the two threads can corrupt the loop's event
    // counts (libpulse then aborts the process). Thread-safe.
    static void noteToolkitAudioStarted();
    static bool toolkitAudioStarted();
    // The very end of main (the program's and the test programs'), after its
    // own objects are gone (the application's end hands the clipboard to a
    // clipboard manager): once the toolkit's audio engine was started, ends
    // the process with status before the static destructors (a sanitizer
    // build's leak check first, which _exit would skip); otherwise answers
    // status.
    static int finishStatics(int status);
    void resetForTesting();

private:
    AppLifecycle();
    struct Step {
        QString name;
        Action action;
        int limitMs;
    };
    QFuture<void> runTeardown();

    std::vector<Step> steps_;
    std::optional<QFuture<void>> teardown_;
    bool terminating_ = false;
    std::function<void(int)> exit_;
};

}  // namespace varnel

#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

namespace varnel {

class MainWindowShell;

// Takes every request to end the program — a Quit event (the session's end
// arrives as one too) and a close of App's main window that App lets
// through — and turns the first into a graceful quit: App is asked with
// requestGracefulQuit on the window channel (not awaited) and has 8 s (more
// when one of App's teardown steps has a longer limit of its own:
// AppLifecycle::extraLimitMs) to end the process itself before the safety
// timer ends it with status 0.
// A later request changes nothing. Without App's main window the program
// ends at once. SIGINT and SIGTERM are App's own.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    enum class Reply { terminateNow, terminateLater };
    struct Options {
        int safetyTimeoutMs = 8000;
        // Starts a single-shot timer (empty: a QTimer on the main loop).
        std::function<void(int ms, std::function<void()> fire)> startTimer;
        // Ends the process (empty: flush the logs and exit).
        std::function<void(int status)> exit;
    };

    explicit AppDelegate(MainWindowShell& shell);
    AppDelegate(MainWindowShell& shell, Options options);

    // Watches the application's Quit events and the main window's closes.
    void install();

    Reply applicationShouldTerminate();
    bool gracefulQuitRequested() const { return gracefulQuitRequested_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void terminationRequested();
    void safetyTimeout();

    QPointer<MainWindowShell> shell_;
    Options options_;
    bool gracefulQuitRequested_ = false;
    int safetyMs_ = 0;  // the running safety timer's delay
};

}  // namespace varnel

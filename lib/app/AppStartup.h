#pragma once

#include <QElapsedTimer>
#include <QFuture>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace varnel {

class AppRoot;
class AppShell;
class MainWindow;
class MasterPasswordService;
struct MigrationMarkerInfo;
class OverlayService;
class RePasteGate;
class TranscriptionOrchestrator;
class UiClock;

// The start-up of App, in its fixed order: forwarding of
// --toggle-recording, the single-instance guard, the main window with the
// splash, the log files, the services, the settings and the dictation
// services, the teardown steps, and finally the application frame, after
// whose first frame a few hooks run. Everything after the window is shown
// runs guarded: an error that escapes shows the start-up error screen and
// the program stays open.
class AppStartup {
public:
    struct Options {
        UiClock* clock = nullptr;                      // null: the system clock
        std::function<void(int)> exit;                 // empty: flush logs and _exit
        std::function<void()> afterServiceModule;      // runs right after the service module (tests)
        std::function<void(MainWindow*)> windowCreated;  // the shell takes the main window here
        // The two master-password screens, shown before any encrypted value
        // is read. The migration-error screen gets the interrupted move's
        // marker and completes once start-up may go on (the crash
        // acknowledged, or the move finished); the lock screen gets the
        // service and completes after a successful unlock. Empty: the
        // program's own screens (MasterPasswordScreens).
        std::function<QFuture<void>(const MigrationMarkerInfo&)> migrationErrorPresenter;
        std::function<QFuture<void>(std::shared_ptr<MasterPasswordService>)> lockPresenter;
    };

    static AppStartup& instance();
    QFuture<void> main(QStringList arguments, Options options);
    QFuture<void> main(QStringList arguments) { return main(std::move(arguments), Options()); }

    MainWindow* window() const;
    AppRoot* root() const;
    AppShell* shell() const;
    // Milliseconds from process start to the window's first frame, -1 before.
    qint64 firstFrameMs() const { return firstFrameMs_; }
    bool finished() const { return finished_; }

    // The clock of the process start (started by main()).
    static QElapsedTimer& processClock();

    // The main window's state reaches the overlay as window events: coming
    // to the front and restoring hide the pill, minimising and closing (the
    // window hides itself) show it again.
    static void connectWindowToOverlay(MainWindow* window, OverlayService* overlay);

    // The corrector's late replacement of a pasted text goes through a gate
    // that sends it (with replace) only behind its own dictation's paste:
    // every paste the overlay sends is noted with the orchestrator's current
    // dictation number. Both hold the gate weakly; the caller keeps it.
    static std::shared_ptr<RePasteGate> connectRePasteGate(const std::shared_ptr<TranscriptionOrchestrator>& orchestrator,
                                                           OverlayService& overlay,
                                                           std::function<QFuture<bool>(const QString&)> replace);

    // The tray's recording toggle: starts a recording, or stops the running
    // one and closes the pill, which a dictation stopped here leaves open;
    // nothing is pasted.
    static std::function<void()> recordingToggle(std::shared_ptr<TranscriptionOrchestrator> orchestrator,
                                                 std::shared_ptr<OverlayService> overlay);

private:
    friend struct AppStartupRun;
    QPointer<MainWindow> window_;
    QPointer<AppRoot> root_;
    QPointer<AppShell> shell_;
    qint64 firstFrameMs_ = -1;
    bool finished_ = false;
};

}  // namespace varnel

// The varnel executable: hosts the Qt application, App's one main window and
// the shell's side of the window and permissions channels, then hands
// control to App's start-up. SIGTERM (0) and SIGINT (130) run App's teardown
// once the single-instance lock is held; every other request to end the
// program goes through AppDelegate's graceful quit. The app log is flushed
// on every exit.
#include "AppDelegate.h"
#include "MainWindowShell.h"
#include "PermissionsHandler.h"
#include "core/AppIcon.h"
#include "core/AppLog.h"
#include "core/GuardedApplication.h"
#include "core/startup/AppLifecycle.h"
#include "core/startup/SpeechProcessSettings.h"
#include "app/AppStartup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace varnel;

namespace {
// In a Wayland session with XWayland, X11 clients are what the shell can see
// and type into: the shell itself runs as one unless the user chose a
// platform.
void choosePlatform() {
    const bool wayland = qgetenv("XDG_SESSION_TYPE") == "wayland" || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (wayland && !qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
}

// Kept recordings play through the toolkit's media player. Its ffmpeg backend
// decodes every format the file transcription accepts and plays through
// PulseAudio with nothing else installed; the user's own choice stays.
void chooseMediaBackend() {
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}
}  // namespace

int main(int argc, char** argv) {
    // A terminal shows warnings and errors; the app log keeps every line.
    AppLog::setConsoleQuiet(qEnvironmentVariableIsEmpty("STT_DEBUG"));
    chooseMediaBackend();
    AppStartup::processClock();
    SpeechProcessSettings::apply(argv);
    // Forwarding a toggle needs no display: no GUI application, no window.
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--version") {
            std::printf("varnel %s\n", VARNEL_VERSION);
            return 0;
        }
        if (QByteArray(argv[i]) == "--toggle-recording") {
            QCoreApplication core(argc, argv);
            QTimer::singleShot(0, &core, [] { AppStartup::instance().main({QStringLiteral("--toggle-recording")}); });
            return core.exec();
        }
    }
    choosePlatform();
    int rc = 0;
    {
        // Exceptions that escape a slot reach the error interceptor.
        GuardedApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("varnel"));
        QApplication::setApplicationDisplayName(QStringLiteral("Varnel"));
        // The desktop entry's id: the desktop matches the windows to the
        // entry by it, and the shell names its channels after it.
        QGuiApplication::setDesktopFileName(AppIcon::name());
        QApplication::setWindowIcon(AppIcon::icon());
        // Closing the window is a request to quit that AppDelegate handles.
        QApplication::setQuitOnLastWindowClosed(false);
        AppLog::debugPrint(QStringLiteral("[linux] Qt platform: ") + QGuiApplication::platformName());

        MainWindowShell shell;
        PermissionsHandler permissions;
        shell.openChannels(permissions);
        AppDelegate delegate(shell);
        delegate.install();

        QStringList arguments = QApplication::arguments();
        arguments.removeFirst();
        AppStartup::Options options;
        options.windowCreated = [&shell](MainWindow* window) { shell.attachWindow(window); };
        QTimer::singleShot(0, &app, [arguments, options] { AppStartup::instance().main(arguments, options); });
        rc = app.exec();
        // With a worker left inside a native call, the process ends here,
        // before the window, the application and the statics are destroyed.
        rc = AppLifecycle::finishMain(rc);
    }
    return AppLifecycle::finishStatics(rc);
}

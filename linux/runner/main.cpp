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
#include "app/AppStartup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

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

// The speech engine's math library runs on an OpenMP thread team. With the
// runtime's default wait policy the team's idle threads keep spinning after
// every decode and take the cores the next decode (and everything else) needs:
// on a busy machine a 1 s decode then takes 20 s. The runtime reads the policy
// once, when it is loaded, and Qt brings one in before main: so the program
// starts itself again with the passive policy, unless the user chose one.
// Passive alone puts the team to sleep between the decoder's steps too, and
// every step then waits for its threads to be woken and scheduled again (a
// step of 3 ms takes 30 ms): a short bounded spin keeps them awake across a
// decode's steps. The spin only pays while every thread has a processor of
// its own; where another task holds one, the spinners take its time from
// the thread they wait for. So the short decodes take no more threads than
// there are free processors (DecodeThreads), and the spin is kept short for
// the moments that choice is wrong (the load rises during a decode).
// short_decode_bench final-10s+1s (12 clips, 4 cores by taskset, the
// machine's load 3-23 from other work), decode p50/p95 ms:
//   busy loops beside it       0          2          4          6
//   passive, spin 0, 4 thr.    730/1312   807/1206   1710/2896  2154/2632, 1788/3440
//   spin 300000, 4 threads     378        -          -          over 23 min
//   spin 3000, 4 threads       353/544    -          -          3764
//   spin 3000, chosen threads  372/555    673/899    2638/3042  2150/2913, 3272/4818
//   (chosen: 4, 2, 1 and 1 threads; 1 thread alone with 4 loops 2691/3390;
//   2 threads with 4 loops 2768/4720, with 6 loops 1871/2083)
// With every processor taken one thread gets a smaller share of the machine
// than four passive ones (up to 1.8 times slower with 4 or 6 loops), but
// never waits minutes on a barrier as the long spin did.
void useIdleOpenMpThreadsPassively(char** argv) {
    if (qEnvironmentVariableIsSet("OMP_WAIT_POLICY")) return;
    qputenv("OMP_WAIT_POLICY", "PASSIVE");
    if (!qEnvironmentVariableIsSet("GOMP_SPINCOUNT")) qputenv("GOMP_SPINCOUNT", "3000");
    ::execv("/proc/self/exe", argv);  // returns only when it failed: run on as we are
}
// The prebuilt speech runtime (libkestrel's ONNX Runtime, and the one in the
// faster-whisper server's Python) starts a telemetry uploader with its first
// environment unless ORT_DISABLE_TELEMETRY is set: an event store and a device
// id under ~/.cache, uploads to a collector on the network. Nothing of the
// user's leaves the machine, so it is switched off here, before any thread
// exists (setenv is not safe beside a running getenv), for this process and
// every child it starts. libkestrel sets it too, for other hosts.
void keepTheSpeechRuntimeOffline() { qputenv("ORT_DISABLE_TELEMETRY", "1"); }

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
    keepTheSpeechRuntimeOffline();
    chooseMediaBackend();
    AppStartup::processClock();
    useIdleOpenMpThreadsPassively(argv);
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

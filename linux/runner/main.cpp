// The varnel executable: hosts the Qt application and hands control to
// App's start-up. SIGTERM (0) and SIGINT (130) run the teardown steps once
// the single-instance lock is held; the app log is flushed on every exit.
#include "core/FileLogger.h"
#include "core/GuardedApplication.h"
#include "core/settings/PreferencesStore.h"
#include "core/startup/AppStartup.h"
#include "standins/StandinPermissionsHandler.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

using namespace varnel;

int main(int argc, char** argv) {
    AppStartup::processClock();
    // Forwarding a toggle needs no display: no GUI application, no window.
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--toggle-recording") {
            QCoreApplication core(argc, argv);
            QTimer::singleShot(0, &core, [] { AppStartup::instance().main({QStringLiteral("--toggle-recording")}); });
            return core.exec();
        }
    }
    // Exceptions that escape a slot reach the error interceptor.
    GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("varnel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Varnel"));
    // The main window hides on close; the program ends through Quit or a signal.
    QApplication::setQuitOnLastWindowClosed(false);

    // The shell's side of the permissions channel.
    StandinPermissionsHandler::install();

    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    QTimer::singleShot(0, &app, [arguments] { AppStartup::instance().main(arguments); });
    const int rc = app.exec();
    PreferencesStore::flushAll();
    FileLogger::flushAll();
    return rc;
}

// The varnel executable: hosts the Qt application and starts App.
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/FileLogger.h"
#include "core/ServiceLocator.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <memory>
#include <unistd.h>

using namespace varnel;

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int sig) {
    const unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &b, 1);
}
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("varnel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Varnel"));

    std::shared_ptr<FileLogger> appLog;
    try {
        appLog = FileLogger::createAppLog();
        appLog->hookDebugPrint();
        AppLog::debugPrint(QStringLiteral("[main] App-логирование: ") + appLog->path());
        const bool debug = isSttDebugEnabled();
        auto debugLog = FileLogger::createDebugLog(debug);
        if (debug) AppLog::debugPrint(QStringLiteral("[main] Extended STT debug-логирование включено (STT_DEBUG)"));
        ServiceLocator::registerInstance<FileLogger>(debugLog);
    } catch (const std::exception& e) {
        AppLog::log(QStringLiteral("ERROR logging failed to start"), QStringLiteral("main"), QString::fromUtf8(e.what()));
        return 1;
    }

    // Signals are turned into events on the main loop through a pipe, so
    // the handler itself does nothing but write one byte.
    if (::pipe(signalPipe) == 0) {
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, [&app] {
            unsigned char sig = 0;
            if (::read(signalPipe[0], &sig, 1) != 1) return;
            AppLog::log(QStringLiteral("signal %1 received, exiting").arg(sig), QStringLiteral("main"));
            FileLogger::flushAll();
            app.exit(sig == SIGINT ? 130 : 0);
        });
    }

    AppLog::log(QStringLiteral("Varnel %1 started (data=%2)").arg(QStringLiteral(VARNEL_VERSION), AppPaths::dataDir()),
                QStringLiteral("main"));
    const int rc = app.exec();
    FileLogger::flushAll();
    return rc;
}

// Figures for the lock screen: from Enter on the right password to the first
// frame of the screen that follows it, and the longest main-loop stall
// meanwhile (a 1 ms timer's largest gap). The real services over a
// temporary data folder with a master password; the real main window, root
// and lock screen (the program's presenter); what follows the unlock is
// start-up's own next step (the derived key into the encryption service),
// then a plain home widget through AppRoot::setContent. The rest of
// start-up after the unlock (settings, repositories, audio, hotkeys) is not
// in this figure. 10 runs; the derivation alone is the anchor.
// Usage: unlock_to_home_bench (with DISPLAY set, in a real window; else
// offscreen)
#include "BenchStats.h"
#include "app/MasterPasswordScreens.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "platform/linux/FileKeyring.h"
#include "platform/linux/LinuxPaths.h"
#include "screens/AppRoot.h"
#include "screens/MainWindow.h"
#include "screens/UiClock.h"
#include "storage/HistoryRepo.h"
#include "storage/TermRepo.h"
#include "storage/security/EncryptionService.h"
#include "storage/security/KeyDerivation.h"
#include "storage/security/MasterPasswordMigrationService.h"
#include "storage/security/MasterPasswordService.h"
#include "storage/security/MigrationMarker.h"
#include "storage/security/SecurityAuditLog.h"
#include "storage/security/screens/LockScreen.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <vector>

using namespace varnel;
using varnel::bench::percentile;

namespace {
const QString kBenchPassword = QStringLiteral("benchmark password");

bool pumpUntilDone(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir tmp;
    const QString root = tmp.path();
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    QApplication app(argc, argv);
    AppLog::setDebugPrintFunction([](const QString&) {});
    QDir().mkpath(root + QStringLiteral("/data/varnel"));
    std::printf("cores: %d, platform: %s\n", QThread::idealThreadCount(), qPrintable(QGuiApplication::platformName()));

    // The folder: the machine key, then the master password over it.
    auto paths = std::make_shared<LinuxPaths>();
    auto audit = std::make_shared<SecurityAuditLog>();
    auto encryption = std::make_shared<EncryptionService>(std::make_shared<FileKeyring>(), audit);
    awaitFuture(encryption->init());
    auto history = std::make_shared<HistoryRepo>(paths);
    auto terms = std::make_shared<TermRepo>(paths);
    history->setEncryption(encryption);
    terms->setEncryption(encryption);
    auto store = std::make_shared<PreferencesStore>(PreferencesStore::defaultFilePath());
    auto prefs = std::make_shared<EncryptedPreferences>(store, encryption);
    auto firstService = std::make_shared<MasterPasswordService>(audit);
    awaitFuture(firstService->init());
    auto migration = std::make_shared<MasterPasswordMigrationService>(firstService, encryption, history, terms, prefs,
                                                                      std::make_shared<MigrationMarker>(), audit);
    if (!awaitFuture(migration->enable(kBenchPassword), 120000).ok()) {
        std::fprintf(stderr, "enable failed\n");
        return 1;
    }

    std::vector<double> deriveMs;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        awaitFuture(KeyDerivation::deriveMasterKey(kBenchPassword), 60000);
        deriveMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }

    std::vector<double> toFrameMs, stallMs;
    for (int run = 0; run < 10; ++run) {
        auto service = std::make_shared<MasterPasswordService>(audit);
        awaitFuture(service->init());
        MainWindow window;
        window.prepareToShow();
        auto* appRoot = new AppRoot(UiClock::system(), false);
        window.setRoot(appRoot);
        window.showAndFocus();
        QFuture<void> unlocked = MasterPasswordScreens::showLock(appRoot, service, UiClock::system());
        LockScreen* lock = nullptr;
        if (!pumpUntilDone([&] {
                lock = qobject_cast<LockScreen*>(appRoot->shownChild());
                return lock && !appRoot->isCrossFading();
            }, 10000)) {
            std::fprintf(stderr, "the lock screen did not come\n");
            return 1;
        }
        lock->passwordField()->setText(kBenchPassword);

        bool homeShown = false;
        int generationBefore = appRoot->generation();
        qint64 homeFrameNs = -1;
        QElapsedTimer clock;
        QObject::connect(&window, &MainWindow::framePainted, &window, [&] {
            if (homeShown && homeFrameNs < 0 && appRoot->generation() > generationBefore) homeFrameNs = clock.nsecsElapsed();
        });
        unlocked.then(&window, [&] {
            // Start-up's next step, then the home.
            encryption->useExternalKey(*service->derivedKey()).then(&window, [&] {
                homeShown = true;
                appRoot->setContent(new QLabel(QStringLiteral("home")));
            });
        });
        qint64 lastTickNs = 0, longestGapNs = 0;
        QTimer ticks;
        ticks.setTimerType(Qt::PreciseTimer);
        ticks.setInterval(1);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longestGapNs = std::max(longestGapNs, now - lastTickNs);
            lastTickNs = now;
        });
        clock.start();
        ticks.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(lock->passwordField(), &press);
        if (!pumpUntilDone([&] { return homeFrameNs >= 0; }, 30000)) {
            std::fprintf(stderr, "no frame of the home\n");
            return 1;
        }
        ticks.stop();
        toFrameMs.push_back(static_cast<double>(homeFrameNs) / 1e6);
        stallMs.push_back(static_cast<double>(longestGapNs) / 1e6);
        QCoreApplication::processEvents();
    }
    std::printf("derivation alone: median %.1f ms\n", percentile(deriveMs, 0.5));
    std::printf("Enter -> first frame of the home: median %.1f ms, p90 %.1f ms, max %.1f ms\n", percentile(toFrameMs, 0.5),
                percentile(toFrameMs, 0.9), percentile(toFrameMs, 1.0));
    std::printf("longest main-loop stall meanwhile: median %.1f ms, max %.1f ms\n", percentile(stallMs, 0.5),
                percentile(stallMs, 1.0));
    return 0;
}

// One update of a bundle, the way the program runs it, for a test that kills
// it at any moment; or one start after such a kill.
//   update_apply_child update <bundle> <cache> <url> <sha256>
//     downloads, swaps in and relaunches; prints each step as it begins
//   update_apply_child start <bundle> <cache> <stays: 0|1>
//     what a start does with the journal; prints the outcome; a start that
//     tries the new version commits only when it "stays up" (1)
#include "core/AppLog.h"
#include "core/Async.h"
#include "platform/linux/UpdateApplier.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <cstdio>
#include <unistd.h>

using namespace varnel;

namespace {
void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // OpenSSL frees a thread's error state when the thread ends, but only
    // until its own exit handler has run. A pool thread that ends after it
    // (the download's checksum ran there) leaves its state behind, and the
    // leak checker reports it. So the pool's threads end before main returns.
    struct PoolThreadsEnd {
        ~PoolThreadsEnd() { QThreadPool::globalInstance()->waitForDone(); }
    } poolThreadsEnd;
    AppLog::setDebugPrintFunction([](const QString&) {});
    if (argc < 5) return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString bundle = QString::fromLocal8Bit(argv[2]);
    UpdateApplier::Settings settings;
    settings.cacheFolder = QString::fromLocal8Bit(argv[3]);
    settings.currentVersion = QStringLiteral("0.15.0");
    UpdateApplier::Operations ops;
    ops.bundlePath = [bundle] { return bundle; };
    ops.exit = [](int status) { ::_exit(status); };
    ops.releaseInstanceGuard = [] {};
    ops.reacquireInstanceGuard = [] {};
    UpdateApplier applier(settings, ops);
    if (mode == QLatin1String("start")) {
        const UpdateApplier::Recovery r = applier.recoverAtStart();
        const bool stays = QByteArray(argv[4]) == "1";
        if (r == UpdateApplier::Recovery::tried && stays) applier.commit();
        const char* names[] = {"none", "cleaned", "tried", "rolledBack"};
        say(names[int(r)]);
        return 0;
    }
    if (argc != 6) return 2;
    try {
        say("download");
        const QString file = awaitFuture(applier.downloadArtifact(QStringLiteral("Varnel-next.AppImage"), {},
                                                                  QString::fromLocal8Bit(argv[5]),
                                                                  QString::fromLocal8Bit(argv[4])),
                                         60000);
        say("swap");
        awaitFuture(applier.installFromAppImage(file), 60000);
        say("health");
        awaitFuture(applier.relaunchAndVerify(), 60000);
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
    return 0;
}

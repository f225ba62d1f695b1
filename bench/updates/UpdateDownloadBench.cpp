// The release download of the in-place update: UpdateApplier.downloadArtifact
// of 200 MiB over loopback (the transfer into the update cache, the fsync and
// SHA-256 check of the file, the rename into place), against `curl -o` from
// the same server (the anchor; also with `sha256sum` of its file, since the
// update checks too): MB/s from the request to the checked file, the
// resident-memory growth, the progress calls and the main loop's worst
// lateness (a 5 ms timer). The server runs on a thread of its own.
// Usage: update_download_bench [MiB] [runs]  (default 200, 3)
#include "BenchStats.h"
#include "CurlAnchor.h"
#include "LoopLateness.h"
#include "LoopbackServerThread.h"
#include "ProcessMemory.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "platform/linux/UpdateApplier.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace varnel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const qint64 size = mib * 1024 * 1024;
    AppLog::setDebugPrintFunction([](const QString&) {});

    bench::LoopbackServerThread server(size, "/Varnel-0.16.0-x86_64.AppImage");
    const QString sha = server.sha256Hex();
    QTemporaryDir dir(QDir::tempPath() + "/update-download-bench-XXXXXX");
    std::printf("%lld MiB over loopback into %s, %d runs, %d cores\n", static_cast<long long>(mib),
                qPrintable(dir.path()), runs, QThread::idealThreadCount());

    bench::runCurlAnchor(server.url(), dir.filePath("curl.bin"), size, sha);

    UpdateApplier::Settings settings;
    settings.cacheFolder = dir.filePath("cache");
    settings.currentVersion = QStringLiteral("0.15.0");
    UpdateApplier applier(settings);
    std::vector<double> rates;
    int failures = 0;
    for (int run = 0; run < runs; ++run) {
        qint64 progressCalls = 0;
        double transferS = 0;  // the last piece received
        bench::resetPeak();
        const qint64 before = bench::statusKb("VmRSS:");
        bench::LoopLateness late;
        late.start();
        QElapsedTimer t;
        t.start();
        QString path;
        try {
            path = awaitFuture(applier.downloadArtifact(QStringLiteral("Varnel-0.16.0-x86_64.AppImage"),
                                                        [&](qint64, std::optional<qint64>) {
                                                            ++progressCalls;
                                                            transferS = double(t.nsecsElapsed()) / 1e9;
                                                        },
                                                        sha.toUpper(), server.url()),
                               600000);
        } catch (const std::exception& e) {
            std::printf("run %d failed: %s\n", run + 1, e.what());
        }
        const double s = double(t.nsecsElapsed()) / 1e9;
        late.stop();
        const bool ok = !path.isEmpty() && QFileInfo(path).size() == size;
        failures += !ok;
        rates.push_back(double(size) / 1048576.0 / s);
        bench::printTransfer("UpdateApplier download", s, size, bench::statusKb("VmHWM:") - before,
                             QStringLiteral("  ok=%1 (transfer %2 s, fsync + SHA-256 + rename %3 s), %4 progress calls, "
                                            "worst loop lateness %5 ms")
                                 .arg(ok)
                                 .arg(transferS, 0, 'f', 2)
                                 .arg(s - transferS, 0, 'f', 2)
                                 .arg(progressCalls)
                                 .arg(late.worst));
        QFile::remove(path);
    }
    std::printf("UpdateApplier download: median %.1f MB/s over %d runs\n", bench::median(rates), runs);
    return failures ? 1 : 0;
}

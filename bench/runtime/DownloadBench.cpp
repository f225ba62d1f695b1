// 1 GiB over loopback through the model download service and the component
// downloader, against `curl -o` from the same server (the anchor): MB/s from
// the request to the verified file in place, and resident-memory growth. For
// the model service also its status publications per second, the main
// thread's CPU time per publication (everything the loop does per piece:
// read, append, publish) and the main loop's worst lateness (a 5 ms timer)
// while the transfer and the hashing run. The server runs on a thread of
// its own.
// Usage: download_bench [MiB]  (default 1024)
#include "CurlAnchor.h"
#include "LoopLateness.h"
#include "LoopbackServerThread.h"
#include "ProcessMemory.h"
#include "support/LoopbackHttpServer.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "runtime/ComponentDownloader.h"
#include "runtime/ModelDownloadService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <time.h>

using namespace varnel;
using ServerThread = varnel::bench::LoopbackServerThread;
using Lateness = varnel::bench::LoopLateness;
using varnel::bench::resetPeak;
using varnel::bench::statusKb;

namespace {

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1024;
    const qint64 size = mib * 1024 * 1024;
    AppLog::setDebugPrintFunction([](const QString&) {});

    ServerThread server(size);
    const QString sha = server.sha256Hex();
    QTemporaryDir dir(QDir::tempPath() + "/download-bench-XXXXXX");
    std::printf("%lld MiB over loopback, %d cores\n", static_cast<long long>(mib), QThread::idealThreadCount());

    bench::runCurlAnchor(server.url(), dir.filePath("curl.bin"), size, sha);

    {
        ModelDownloadService::Options o;
        o.modelsDir = dir.filePath("models");
        auto service = std::make_shared<ModelDownloadService>(o);
        int listened = 0;
        service->statusStream().listen([&listened](const ModelDownloadStatusMap& m) { listened += int(m.size()); });
        ModelFileEntry e;
        e.id = "big";
        e.name = "big";
        e.url = server.url();
        e.fileName = "big.bin";
        e.sizeBytes = size;
        e.sha256 = sha;
        resetPeak();
        const qint64 before = statusKb("VmRSS:");
        Lateness late;
        late.start();
        const double cpu0 = threadCpuMs();
        QElapsedTimer t;
        t.start();
        const bool ok = awaitFuture(service->downloadModels({e}), 600000);
        const double s = double(t.nsecsElapsed()) / 1e9;
        const double cpu = threadCpuMs() - cpu0;
        late.stop();
        const quint64 pubs = service->publications();
        bench::printTransfer(
            "ModelDownloadService", s, size, statusKb("VmHWM:") - before,
            QStringLiteral("  ok=%1, %2 publications (%3/s), main-thread CPU %4 µs/publication, worst loop lateness %5 ms")
                .arg(ok)
                .arg(pubs)
                .arg(double(pubs) / s, 0, 'f', 0)
                .arg(cpu * 1000 / double(std::max<quint64>(pubs, 1)), 0, 'f', 1)
                .arg(late.worst));
    }

    {
        auto downloader = std::make_shared<ComponentDownloader>();
        ManifestComponent c;
        c.id = "big";
        c.url = server.url();
        c.sha256 = sha;
        c.sizeBytes = size;
        int reports = 0;
        resetPeak();
        const qint64 before = statusKb("VmRSS:");
        Lateness late;
        late.start();
        QElapsedTimer t;
        t.start();
        awaitFuture(downloader->downloadAndVerify(c, dir.filePath("big.so"), [&reports](const DownloadProgress&) { ++reports; },
                                                  server.url()),
                    600000);
        const double s = double(t.nsecsElapsed()) / 1e9;
        late.stop();
        bench::printTransfer("ComponentDownloader", s, size, statusKb("VmHWM:") - before,
                             QStringLiteral("  %1 progress reports, worst loop lateness %2 ms").arg(reports).arg(late.worst));
    }
    return 0;
}

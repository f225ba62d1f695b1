// The onboarding's speech download over loopback: OnboardingController::
// downloadSttModel for the Whisper Base entry (its catalogue size, the file
// served by a server on a thread of its own) with the engines-and-models
// page's DownloadProgressState and progress line fed from every published
// status map on the main loop, as the page does. Prints the main-loop time
// per map (p50, p99, max) and the throughput from the call to the verified
// file, against `curl -o` from the same server as the anchor; each three
// times, medians.
// Usage: onboarding_download_bench [runs]  (default 3)
#include "BenchStats.h"
#include "LoopbackServerThread.h"
#include "support/FixedAppPaths.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/l10n/AppLocalizations.h"
#include "core/settings/PreferencesStore.h"
#include "onboarding/OnboardingController.h"
#include "runtime/ModelCatalog.h"
#include "runtime/ModelDownloadService.h"
#include "runtime/ModelRegistry.h"
#include "screens/UiClock.h"
#include "screens/onboarding/DownloadProgressState.h"
#include "screens/onboarding/DownloadProgressText.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace varnel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is no number; raising it to 1 ensures at least one run, so the
    // medians have a value to work on.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    AppLog::setDebugPrintFunction([](const QString&) {});

    // The result is dereferenced directly, so the catalogue must contain this id; the same holds
    // for the file looked up by its component id below.
    const ModelCatalogEntry entry = *ModelCatalog::byId(QStringLiteral("whisper-base"));
    const QString fileId = entry.requiredComponentIds().first();
    ModelRegistry::Options options;
    // Nothing is fetched from this base address. The registry is only asked for the file's size
    // and url, and just the path of that url is used, to tell the server what to serve.
    options.baseUrl = QStringLiteral("http://127.0.0.1:1");
    const ModelFileEntry file = *std::make_shared<ModelRegistry>(options)->byId(fileId);
    const QByteArray path = QUrl(file.url).path().toUtf8();
    bench::LoopbackServerThread server(file.sizeBytes, path);
    const double mib = double(file.sizeBytes) / 1048576.0;
    std::printf("%s: %.1f MiB over loopback, %d runs, %d cores\n", qPrintable(entry.id), mib, runs, QThread::idealThreadCount());

    std::vector<double> curlMbs;
    for (int i = 0; i < runs; ++i) {
        QTemporaryDir dir;
        QElapsedTimer t;
        t.start();
        QProcess curl;
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), dir.filePath("curl.bin"), server.url()});
        // Waits without a time limit and blocks the main thread meanwhile, which works only
        // because the server runs on another thread.
        curl.waitForFinished(-1);
        // curl without its fail option also exits with 0 when the server answers with an error
        // page, so the size of the file is compared as well.
        if (curl.exitCode() != 0 || QFileInfo(dir.filePath("curl.bin")).size() != file.sizeBytes) {
            std::printf("curl failed (exit %d)\n", curl.exitCode());
            return 1;
        }
        // Nanoseconds are turned into seconds first: 140 MiB in 0.5 s count as 280.
        curlMbs.push_back(mib / (double(t.nsecsElapsed()) / 1e9));
    }

    const AppLocalizations& l10n = AppLocalizations::forLocale(QStringLiteral("en"));
    std::vector<double> mbs;
    // Collected over all runs together, unlike the throughput, which has one value per run.
    std::vector<double> perMapUs;
    qint64 maps = 0;
    for (int i = 0; i < runs; ++i) {
        // A new directory per run means that no file of an earlier run is found, so every run
        // downloads the whole model again.
        QTemporaryDir dir;
        const QString data = dir.filePath("data");
        ModelRegistry::Options o;
        // Here the registry gets the server's own base address, so the file's url leads to the
        // path the server was set up with.
        o.baseUrl = server.baseUrl();
        auto registry = std::make_shared<ModelRegistry>(o);
        registry->init(std::make_shared<test::FixedAppPaths>(data, dir.filePath("bundle/")));
        ModelDownloadService::Options d;
        d.modelsDir = data + QStringLiteral("/models");
        auto downloads = std::make_shared<ModelDownloadService>(d);
        OnboardingController::Services s;
        s.prefs = std::make_shared<PreferencesStore>(dir.filePath("prefs.json"));
        s.models = registry;
        s.downloads = downloads;
        // The services are moved into the controller. registry and downloads are separate shared
        // pointers and stay usable here, which the subscription below depends on.
        OnboardingController controller(std::move(s));
        controller.selectSttModel(entry);
        // Awaited before the clock starts, so checking which models are present does not count as
        // download time.
        awaitFuture(controller.refreshModelStates());
        DownloadProgressState progress(UiClock::system());
        progress.resetSpeech();
        QString shown;
        // Subscribed before the download begins, so the early maps are measured too. The timer
        // inside covers only the progress update and the building of the label, not the delivery
        // of the map.
        downloads->statusStream().listen([&](const ModelDownloadStatusMap& m) {
            QElapsedTimer t;
            t.start();
            progress.onDownloadProgress(m);
            shown = downloadProgressLabel(progress.speech().received, progress.speech().total, progress.speech().speed, l10n);
            perMapUs.push_back(double(t.nsecsElapsed()) / 1000.0);
            ++maps;
        });
        // Starts after all the setup; the time runs until the outcome arrives.
        QElapsedTimer t;
        t.start();
        const DownloadOutcome outcome = awaitFuture(controller.downloadSttModel(), 600000);
        const double seconds = double(t.nsecsElapsed()) / 1e9;
        // One failed download ends the benchmark, so the medians are built from successful runs
        // only.
        if (outcome != DownloadOutcome::success) {
            std::printf("download failed: %s\n", qPrintable(enumName(outcome)));
            return 1;
        }
        mbs.push_back(mib / seconds);
    }
    std::printf("curl -o (anchor)        median %8.1f MB/s\n", bench::median(curlMbs));
    // The bracket is the ratio of the two medians: 400 against curl's 500 prints as 0.80.
    std::printf("downloadSttModel        median %8.1f MB/s  (%.2f of curl)\n", bench::median(mbs),
                bench::median(mbs) / bench::median(curlMbs));
    // The 1.0 percentile is the largest sample, which is the longest time a single map held the
    // main loop.
    std::printf("progress map on the loop: %lld maps, p50 %.1f µs, p99 %.1f µs, max %.1f µs\n", static_cast<long long>(maps),
                bench::percentile(perMapUs, 0.5), bench::percentile(perMapUs, 0.99), bench::percentile(perMapUs, 1.0));
    return 0;
}

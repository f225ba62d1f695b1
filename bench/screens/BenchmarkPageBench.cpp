// The benchmark page's figures, in software (QImage renders), with 50 rows
// in its history and a shown result:
//  - one orchestrator notification: the time from the notification to the
//    page updated, p50 and p99;
//  - the same plus a frame of the page at 1280x800 painted, against the
//    16.7 ms of one 60 Hz frame.
//   benchmark_page_bench [runs]     (under Xvfb or QT_QPA_PLATFORM=offscreen)
#include "../BenchStats.h"
#include "../../tests/support/IdleOrchestrator.h"
#include "benchmark/BenchmarkDatabase.h"
#include "benchmark/BenchmarkService.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "core/settings/PreferencesStore.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "screens/benchmark/AutoTuningScreen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace varnel;

namespace {

// Percentiles are printed rather than a mean, so a few slow runs show up in p99 without shifting
// p50. With the default 300 runs, about three lie at or beyond p99.
void pageBenchReport(const char* name, const std::vector<double>& ms) {
    std::printf("%-58s p50 %8.3f ms   p99 %8.3f ms   (%zu runs; one frame is 16.7 ms)\n", name, bench::median(ms),
                bench::percentile(ms, 0.99), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 300;
    QTemporaryDir home;
    // HOME is redirected before the store, logger and services exist, so a path derived from it
    // lands in the temporary directory, which is removed when main() returns.
    qputenv("HOME", home.path().toUtf8());
    auto store = std::make_shared<PreferencesStore>(home.filePath(QStringLiteral("prefs.json")));
    auto logger = FileLogger::openPath(home.filePath(QStringLiteral("app.log")));
    auto orchestrator = test::idleOrchestrator(store, logger);
    auto database = std::make_shared<BenchmarkDatabase>([&home] { return home.path(); });
    auto benchmark = std::make_shared<BenchmarkService>(database);
    const QString reference = QStringLiteral("добрый день сегодня мы тестируем точность распознавания речи на длинной фразе");
    // Keeps the outcome of the final record() call, whose metrics and result are shown on the page
    // later. Each call is awaited before the next, so the rows are written one after another. The
    // recorded text has one misspelt word and a number where the reference has its last three
    // words, so every comparison contains errors.
    BenchmarkService::Recorded last;
    for (int i = 0; i < 50; ++i)
        last = awaitFuture(benchmark->record(QStringLiteral("добрый день сегодня мы тестируем точность распознования речи %1").arg(i),
                                             reference, i % 2 ? QStringLiteral("GigaAM v3 e2e") : QStringLiteral("Whisper.cpp")));

    AutoTuningScreen::Services services;
    services.orchestrator = orchestrator;
    services.benchmark = benchmark;
    services.visibleTypes = [] { return QList<SttEngineType>{SttEngineType::gigaamRnnt, SttEngineType::whisper}; };
    AutoTuningScreen page(services);
    page.resize(1280, 800);
    page.show();
    while (!page.historyLoaded()) processEventsOrWait(10);
    // Set only after the wait for the history, so the timed updates run with the rows already on
    // the page.
    page.setReferenceText(reference);
    page.showEvaluation(last.metrics, last.result);
    app.processEvents();

    std::vector<double> update;
    std::vector<double> frame;
    // One image serves all runs, which keeps its allocation out of the frame time. Premultiplied
    // ARGB is a format Qt's raster painter handles quickly.
    QImage image(1280, 800, QImage::Format_ARGB32_Premultiplied);
    QElapsedTimer t;
    for (int i = 0; i < runs; ++i) {
        t.start();
        orchestrator->clearResult();
        // The clock is not restarted between the two readings, so frame includes update: 0.4 ms of
        // update and 6 ms of painting are stored as 0.4 and 6.4. This first reading covers what
        // runs before clearResult() returns; work posted for later is not in it.
        update.push_back(t.nsecsElapsed() / 1e6);
        page.render(&image);
        frame.push_back(t.nsecsElapsed() / 1e6);
        // Drains posted events outside the timing, so leftovers of one run are not charged to the
        // next.
        app.processEvents();
    }
    std::printf("history rows: %d\n", static_cast<int>(page.historyRows().size()));
    pageBenchReport("page update per orchestrator notification", update);
    pageBenchReport("update plus a 1280x800 frame of the page", frame);
    return 0;
}

// The main loop's longest gap while 1,000 settings are written through
// SettingsService into a real preferences file, in two patterns:
//   burst    - 1,000 setters called from one event, none awaited;
//   awaited  - 1,000 setters, each awaited before the next (a coroutine).
// A 1 ms timer ticks on the main loop meanwhile; the gaps between its ticks
// are the stall. Each pattern runs several times; medians are reported.
//
//   settings_stall_bench [runs]
#include "BenchStats.h"
#include "core/Async.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "core/startup/CoTask.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace varnel;

using varnel::bench::median;
using varnel::bench::percentile;

namespace {

constexpr int kWrites = 1000;

struct Sample {
    double longestGapMs = 0;
    double p99GapMs = 0;
    double totalMs = 0;
};


Sample runOnce(bool awaited) {
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    auto store = std::make_shared<PreferencesStore>(dir.path() + QStringLiteral("/varnel/preferences.json"));
    auto settings = std::make_shared<SettingsService>(store, std::make_shared<EncryptedPreferences>(store, nullptr));
    // A realistic file: a few dozen keys besides the one being written.
    for (int k = 0; k < 40; ++k) awaitFuture(store->setString(QStringLiteral("filler_%1").arg(k), QStringLiteral("value %1").arg(k)));

    std::vector<double> gaps;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        gaps.push_back(static_cast<double>(now - last) / 1e6);
        last = now;
    });
    ticker.start();
    awaitFuture(delayMs(20));  // the ticker settles
    gaps.clear();
    last = clock.nsecsElapsed();

    QElapsedTimer total;
    total.start();
    QFuture<void> done;
    if (awaited) {
        done = [](std::shared_ptr<SettingsService> s) -> CoTask {
            for (int i = 0; i < kWrites; ++i) co_await s->setAudioRetentionDays(i);
        }(settings);
    } else {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        done = promise->future();
        QTimer::singleShot(0, [settings, promise] {
            QFuture<void> lastWrite;
            for (int i = 0; i < kWrites; ++i) lastWrite = settings->setAudioRetentionDays(i);
            lastWrite.then(QCoreApplication::instance(), [promise] { promise->finish(); });
        });
    }
    awaitFuture(done, 600000);
    Sample s;
    s.totalMs = static_cast<double>(total.nsecsElapsed()) / 1e6;
    ticker.stop();
    // The gap that was still open when the writes finished counts too.
    gaps.push_back(static_cast<double>(clock.nsecsElapsed() - last) / 1e6);
    s.longestGapMs = *std::max_element(gaps.begin(), gaps.end());
    s.p99GapMs = percentile(gaps, 0.99);
    if (PreferencesStore(store->filePath()).getInt(QStringLiteral("audio_retention_days")).value_or(-1) != kWrites - 1) {
        std::fprintf(stderr, "the last value did not reach the file\n");
        std::exit(1);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("settings_stall_bench: %d settings writes, %d runs, %d cores\n", kWrites, runs, QThread::idealThreadCount());
    for (const bool awaited : {false, true}) {
        std::vector<double> longest, p99, total;
        for (int r = 0; r < runs; ++r) {
            const Sample s = runOnce(awaited);
            longest.push_back(s.longestGapMs);
            p99.push_back(s.p99GapMs);
            total.push_back(s.totalMs);
        }
        std::printf("%-8s longest main-loop gap: median %.2f ms (max %.2f); p99 gap: median %.2f ms; all writes done: median %.1f ms\n",
                    awaited ? "awaited" : "burst", median(longest), *std::max_element(longest.begin(), longest.end()),
                    median(p99), median(total));
    }
    return 0;
}

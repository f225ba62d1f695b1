/*
 * Searches for a good engine configuration by random sampling. runAutoTune draws configurations,
 * reduces them through Canon to distinct ones, awaits one runner_ run for each, drops the runs
 * above a limit and lets SttOptimizer score and rank the others. Drawing and de-duplication come
 * before the loop, so the total given to the progress callback is fixed from the first call. The
 * weights serve both for the scores and for the final ranking, and the clock measures the whole
 * search.
 */
#include "benchmark/ConfigGenerator.h"

#include "benchmark/BenchmarkRunner.h"
#include "benchmark/Canon.h"
#include "benchmark/SttOptimizer.h"
#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/startup/CoTask.h"
#include "core/text/TextFormat.h"
#include "stt/SttEngineFactory.h"

#include <QElapsedTimer>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <memory>

namespace varnel {

namespace {

void console(const QString& line) { AppLog::debugPrint(line); }

// Takes a fraction and gives percent with one decimal: 0.1234 becomes 12.3. The percent sign is
// left to the caller.
QString pct(double rate) { return formatFixed(rate * 100, 1); }

}  // namespace

ConfigGenerator::ConfigGenerator(TuningConfig space, BenchmarkRunner& runner, OptimizerWeights weights, Clock clock)
    : space_(std::move(space)), runner_(runner), weights_(weights), clock_(std::move(clock)) {
    // The timer sits behind a shared pointer held by the function, so it lives as long as the
    // clock or a copy of it, and all copies count from the same start.
    if (!clock_) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        clock_ = [timer] { return timer->elapsed(); };
    }
}

std::optional<QString> ConfigGenerator::sessionLanguage(SttEngineType type) {
    switch (type) {
        case SttEngineType::parakeetTdtV3:
        case SttEngineType::nemotronV35:
        case SttEngineType::gigaamMultilingualCompact:
        case SttEngineType::gigaamMultilingualFlagship:
        case SttEngineType::canary180mFlash:
            return std::nullopt;
        // An engine type added to the enum without a case above lands here and is limited to
        // Russian samples.
        default:
            return QStringLiteral("ru");
    }
}

// Multiplies only the grids of the type's own components: sizes 3 and 4 give 1 * 3 = 3, then 3 * 4
// = 12. The flag makes the first match start from 1, while a space without a match returns the
// untouched default count.
BigCount ConfigGenerator::effectiveCount(const TuningConfig& space, SttEngineType type) {
    const QStringList components = SttEngineFactory::pipelineComponents(type);
    BigCount count;
    bool any = false;
    for (const TuningParameter& p : space.parameters) {
        if (!components.contains(p.group)) continue;
        count = (any ? count : BigCount(1)) * BigCount::fromWhole(p.gridSize());
        any = true;
    }
    return count;
}

QFuture<AutoTuneResult> ConfigGenerator::runAutoTune(SttEngineType type, QList<DatasetEntry> samples, int iterations,
                                                     Progress progress, CancelQuery cancelled) {
    // The lambda captures nothing and takes everything as parameters: a coroutine copies its
    // parameters into its frame, while captures would die with the lambda object when runAutoTune
    // returns. Only the raw self pointer is borrowed, so the generator must outlive the search.
    auto body = [](ConfigGenerator* self, SttEngineType type, QList<DatasetEntry> samples, int iterations,
                   Progress progress, CancelQuery cancelled) -> CoResult<AutoTuneResult> {
        const qint64 started = self->clock_();
        const QString typeName = enumName(type);
        console(QStringLiteral("[ConfigGenerator] Запуск auto-tune: engine=") + typeName + QStringLiteral(", iterations=") +
                QString::number(iterations) + QStringLiteral(", strategy=random, group=all, dataset=") +
                QString::number(samples.size()) + QStringLiteral(" файлов"));
        const QList<TunedConfig> drawn = TuningConfig::randomConfigurations(self->space_, iterations);
        const Canon canon(type);
        QList<TunedConfig> kept;
        QSet<QString> seen;
        int duplicates = 0;
        // The first configuration with a given key stays, in draw order, and its canonical form is
        // what gets run. The requested iterations are thus an upper bound: 10 drawn with 3 repeats
        // leave 7 runs and a ratio of 0.300.
        for (const TunedConfig& c : drawn) {
            const QString key = canon.key(c);
            if (seen.contains(key)) {
                ++duplicates;
                continue;
            }
            seen.insert(key);
            kept << canon.canonical(c);
        }
        const int total = int(kept.size()) + duplicates;
        console(QStringLiteral("[Canon] kept=") + QString::number(kept.size()) + QStringLiteral(" skipped_noop=") +
                QString::number(duplicates) + QStringLiteral(" dedup_ratio=") +
                formatFixed(total > 0 ? double(duplicates) / total : 0.0, 3) + QStringLiteral(" effective=") +
                effectiveCount(self->space_, type).toString());

        AutoTuneResult result;
        const int n = int(kept.size());
        for (int i = 1; i <= n; ++i) {
            // Cancelling only leaves the loop: the runs scored so far are still ranked and
            // returned, and the configurations not reached are not counted as skipped.
            if (cancelled && cancelled()) {
                console(QStringLiteral("[ConfigGenerator] Отменено пользователем на итерации ") + QString::number(i));
                break;
            }
            console(QStringLiteral("[ConfigGenerator] [") + QString::number(i) + u'/' + QString::number(n) +
                    QStringLiteral("] Прогон..."));
            // Announces the start without a score. A second call with the score follows only for a
            // run that passes the limits, so a listener must not wait for a pair.
            if (progress) progress(i, n, std::nullopt);
            const TunedConfig& config = kept[i - 1];
            // Covers one configuration, so that an exception from its run adds to the skipped
            // count and the loop goes on.
            try {
                QFuture<BenchmarkRunResult> running =
                    self->runner_.run(config.toMap(), QStringLiteral("autotune"), type, samples);
                const BenchmarkRunResult run = co_await running;
                const BenchmarkAggregate& a = run.aggregate;
                // Looks at the first file alone, once the awaited run is complete. The limits are
                // strict: a WER of exactly 0.5 passes.
                if (!run.files.isEmpty() && run.files.first().wer > kEarlyStopWer) {
                    console(QStringLiteral("[ConfigGenerator]   Early stop: WER=") + pct(run.files.first().wer) +
                            QStringLiteral("% > 50%"));
                    ++result.skipped;
                    continue;
                }
                if (a.rtf > kRtfHardCap) {
                    console(QStringLiteral("[ConfigGenerator]   RTF hard cap: ") + formatFixed(a.rtf, 2) +
                            QStringLiteral(" > 0.80 (") + formatFixed(a.avgLatencyMs, 0) +
                            QStringLiteral("ms avg) → config отброшен"));
                    ++result.skipped;
                    continue;
                }
                // Needs two files to compare. WERs of 0.05 and 0.25 differ by 0.20 and drop the
                // run; 0.10 and 0.20 differ by 0.10 and keep it.
                if (run.files.size() >= 2) {
                    const auto [lo, hi] = std::minmax_element(
                        run.files.cbegin(), run.files.cend(),
                        [](const FileBenchmarkResult& x, const FileBenchmarkResult& y) { return x.wer < y.wer; });
                    if (hi->wer - lo->wer > kSpreadLimit) {
                        console(QStringLiteral("[ConfigGenerator]   Worst-file spread guard: spread=") +
                                pct(hi->wer - lo->wer) + QStringLiteral("% > 15% (worst=") + pct(hi->wer) +
                                QStringLiteral("% best=") + pct(lo->wer) + QStringLiteral("%) → config отброшен"));
                        ++result.skipped;
                        continue;
                    }
                }
                // Stays empty when the run has no entity accuracy, so the scorer can tell a
                // missing value from an accuracy of 0.
                std::optional<double> entity;
                if (a.entityAccuracy) entity = a.entityAccuracy->accuracy;
                const double score =
                    SttOptimizer::score(self->weights_, entity, a.streamingQuality, a.avgLatencyMs, a.dropRate, a.wer);
                result.runs << TuningRun{config, run, score};
                console(QStringLiteral("[ConfigGenerator]   Score: ") + formatFixed(score, 4));
                if (progress) progress(i, n, score);
            } catch (...) {
                console(QStringLiteral("[ConfigGenerator]   ОШИБКА: ") + currentErrorText());
                ++result.skipped;
            }
        }
        // Whole seconds, rounded down: 12999 ms give 12.
        result.seconds = (self->clock_() - started) / 1000;
        result.best = SttOptimizer::best(self->weights_, result.runs);
        result.pareto = SttOptimizer::paretoFront(self->weights_, result.runs);
        console(QStringLiteral("[ConfigGenerator] Завершено: ") + QString::number(result.runs.size()) +
                QStringLiteral(" успешных, ") + QString::number(result.skipped) + QStringLiteral(" пропущено, best score=") +
                (result.best ? formatFixed(result.best->score, 4) : QStringLiteral("N/A")) + QStringLiteral(", за ") +
                QString::number(result.seconds) + QStringLiteral("с"));
        co_return result;
    };
    return body(this, type, std::move(samples), iterations, std::move(progress), std::move(cancelled));
}

}  // namespace varnel

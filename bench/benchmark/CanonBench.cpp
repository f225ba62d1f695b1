// The auto-tuning search's work before any benchmark: drawing 10,000 random
// configurations of the shipped search space, and reducing them to their
// canonical forms and de-duplicating them by key. Both must stay negligible
// beside one benchmark run (seconds of decoding per configuration).
//
//   build/bench/benchmark/canon_bench
//
// 2026-12-28, 13 cores by taskset, load 12-13: drawing 10,000 9.0 ms;
// canonical keys and de-duplication of them 29.5 ms (84 kept for whisper,
// whose 100 effective combinations lose 16 to the best_of no-op at beam 1).
#include "benchmark/Canon.h"
#include "benchmark/TuningConfig.h"
#include "core/AppLog.h"

#include <QSet>
#include <benchmark/benchmark.h>

using namespace varnel;

namespace {

constexpr int kConfigurations = 10000;

const TuningConfig& shippedSpace() {
    static const TuningConfig space = [] {
        AppLog::setDebugPrintFunction([](const QString&) {});
        return TuningConfig::load(QStringLiteral(VARNEL_SOURCE_DIR "/configs/tuning_search_space.json"));
    }();
    return space;
}

void BM_DrawRandomConfigurations(benchmark::State& state) {
    const TuningConfig& space = shippedSpace();
    for (auto _ : state) benchmark::DoNotOptimize(TuningConfig::randomConfigurations(space, kConfigurations));
    state.SetItemsProcessed(state.iterations() * kConfigurations);
}
BENCHMARK(BM_DrawRandomConfigurations)->Unit(benchmark::kMillisecond);

void BM_CanonicaliseAndDeduplicate(benchmark::State& state) {
    const QList<TunedConfig> drawn = TuningConfig::randomConfigurations(shippedSpace(), kConfigurations);
    const Canon canon(SttEngineType::whisper);
    qsizetype kept = 0;
    for (auto _ : state) {
        QSet<QString> seen;
        QList<TunedConfig> out;
        for (const TunedConfig& c : drawn) {
            const QString key = canon.key(c);
            if (seen.contains(key)) continue;
            seen.insert(key);
            out << canon.canonical(c);
        }
        kept = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["kept"] = double(kept);
    state.SetItemsProcessed(state.iterations() * kConfigurations);
}
BENCHMARK(BM_CanonicaliseAndDeduplicate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

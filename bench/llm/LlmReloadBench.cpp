// The language model's cost per dictation under each memory policy, through
// LlmCoordinator with the real libgrebe and SmolLM2-135M: a dictation-mode
// process call every 1.5 s (past the 500 ms evict-after-each unload), its
// latency p50/p95 under evictAfterEach (every call reloads the model) and
// under alwaysLoaded (warm), and the reload's share.
//   build/bench/llm/llm_reload_bench [calls]
#include "BenchStats.h"

#include "core/Async.h"
#include "core/settings/PreferencesStore.h"
#include "llm/LlmCoordinator.h"
#include "runtime/RuntimePathResolver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <thread>
#include <vector>

using namespace varnel;

namespace {

// The same sentence goes into every call under both policies, so the text can't account for a
// difference between them.
const QString kSentence = QStringLiteral("напомни мне завтра в десять позвонить в банк и узнать про перевод");

// Runs one policy with a settings file and a coordinator of its own, so nothing set for one
// carries over to the other. Returns the latencies in call order and puts the number of loads in
// *reloads.
std::vector<double> measure(const QString& policy, int calls, QTemporaryDir& dir, int* reloads) {
    auto prefs = std::make_shared<PreferencesStore>(dir.filePath(policy + ".json"));
    awaitFuture(prefs->setString(QStringLiteral("llm_memory_policy"), policy));
    awaitFuture(prefs->setInt(QStringLiteral("llm_n_ctx"), 8192));
    LlmCoordinator::Collaborators parts;
    parts.prefs = prefs;
    parts.resolver = std::make_shared<RuntimePathResolver>(dir.filePath("runtime"), VARNEL_BENCH_ASSETS);
    auto c = std::make_shared<LlmCoordinator>(std::move(parts));
    c->modelPath = QStringLiteral(VARNEL_BENCH_MODEL);
    int loads = 0;
    // Counts only the changes to loaded, not the unloads. It is set before setEnabled so that a
    // load started from there on is counted.
    c->onLoadedChanged = [&loads](bool loaded) { loads += loaded ? 1 : 0; };
    c->setEnabled(true, false);
    std::vector<double> ms;
    for (int i = 0; i < calls; ++i) {
        QElapsedTimer t;
        t.start();
        awaitFuture(c->process(kSentence, ProcessingMode::dictation), 180000);
        // Taken before the pause, so the 1.5 s wait is not part of the latency.
        ms.push_back(static_cast<double>(t.elapsed()));
        const QFuture<void> pause = delayMs(1500);
        waitForFinished(pause, 5000);
    }
    // The coordinator is disposed of first and the count read afterwards, while the local that the
    // callback refers to still exists.
    awaitFuture(c->dispose(), 10000);
    *reloads = loads;
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // At least two calls are made, because the first is split off below and the percentiles need
    // one more: an argument of 1, or one that isn't a number, gives 2.
    const int calls = argc > 1 ? std::max(2, atoi(argv[1])) : 10;
    QTemporaryDir dir;
    std::printf("llm_reload_bench: SmolLM2-135M-Instruct Q4_1, n_ctx 8192, %d calls, %u processors, GREBE_THREADS=%s\n",
                calls, std::thread::hardware_concurrency(), qEnvironmentVariable("GREBE_THREADS", "default").toUtf8().constData());
    std::printf("%-16s %8s %8s %8s %8s\n", "policy", "loads", "first", "p50 ms", "p95 ms");
    for (const QString& policy : {QStringLiteral("alwaysLoaded"), QStringLiteral("evictAfterEach")}) {
        int loads = 0;
        const std::vector<double> ms = measure(policy, calls, dir, &loads);
        // Leaves out the first call, which has its own column; the default 10 calls leave nine for
        // p50 and p95.
        const std::vector<double> later(ms.begin() + 1, ms.end());
        std::printf("%-16s %8d %8.0f %8.0f %8.0f\n", qPrintable(policy), loads, ms.front(), bench::percentile(later, 0.5),
                    bench::percentile(later, 0.95));
    }
    return 0;
}

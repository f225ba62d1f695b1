// The canary engine's whole-segment decode through CanaryAdapter and the
// real libplover, on a generated model of about 180 M parameters (int8
// weights, 8-fold subsampling; written into build/bench/stt/canary-models on
// first run by tests/native/plover/make_plover_models.py --bench), with the
// adapter's 2 threads: process time and real-time factor for 5 s and 30 s
// segments.
//
//   build/bench/stt/stt_canary_bench [repetitions, default 5]

#include "audio/AudioChunk.h"
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/CanaryBindings.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "stt/CanaryAdapter.h"
#include "stt/EngineConfig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

using namespace varnel;

namespace {

// Feeds a generated 375 Hz sine at 16 kHz to the adapter and times how long closing the segment
// takes. main makes the model files if needed, initialises the adapter once and reuses it for both
// lengths. Each pass runs startStream, pushAudio with the whole segment as one chunk, then
// endSegment, while a signal connection collects the recognised text for the report. A 5 s segment
// is 80,000 samples.
QList<float> canaryBenchTone(int n) {
    QList<float> out(n);
    for (int i = 0; i < n; ++i) out[i] = 0.5f * std::sin(2.0 * M_PI * 375.0 * i / 16000.0);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int reps = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    AppLog::setDebugPrintFunction([](const QString&) {});
    const QString models = QStringLiteral(VARNEL_BENCH_MODEL_DIR);
    // The encoder file alone decides whether the generator runs. A generator that cannot be
    // started or crashes returns a negative code, so it also counts as failed.
    if (!QFile::exists(models + "/encoder.int8.onnx")) {
        if (QProcess::execute("/usr/bin/python3", {QStringLiteral(VARNEL_PLOVER_MODELS_SCRIPT), "--bench", models}) != 0) {
            std::fprintf(stderr, "model generator failed\n");
            return 1;
        }
    }
    auto loader = std::make_shared<FfiLoader>(std::make_shared<LinuxNativeLoader>(),
                                              RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir()));
    auto bindings = std::make_shared<CanaryBindings>(*loader);
    CanaryAdapter adapter(bindings);
    EngineConfig config;
    config.modelPath = models;
    config.vocabPath = models + "/tokens.txt";
    QElapsedTimer loading;
    loading.start();
    try {
        awaitFuture(adapter.init(config));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "init failed: %s\n", e.what());
        return 1;
    }
    std::printf("canary bench: model of %s, init %lld ms, %u hardware threads (the adapter asks for 2)\n",
                qPrintable(models), static_cast<long long>(loading.elapsed()), std::thread::hardware_concurrency());

    QString text;
    // The text is overwritten by each result, so the report shows the last one delivered.
    QObject::connect(&adapter, &SttEngine::finalResults, [&](const FinalResult& r) { text = r.text; });
    for (const int seconds : {5, 30}) {
        const QList<float> samples = canaryBenchTone(seconds * 16000);
        std::vector<double> ms;
        // The bound is inclusive: 5 repetitions mean 6 decodes, of which 5 are kept.
        for (int i = 0; i <= reps; ++i) {
            adapter.startStream();
            AudioChunk c;
            c.samples = samples;
            adapter.pushAudio(c);
            // Started after pushAudio, so handing over the samples is not part of the figure.
            QElapsedTimer t;
            t.start();
            awaitFuture(adapter.endSegment());
            if (i > 0) ms.push_back(t.nsecsElapsed() / 1e6);  // the first run warms the sessions up
        }
        std::sort(ms.begin(), ms.end());
        // Needs the sorted list, which has at least one entry because reps is at least 1. Five
        // values give index 2, the middle one; four also give index 2, the upper of the middle
        // pair.
        const double p50 = ms[ms.size() / 2];
        double mean = 0;
        for (double v : ms) mean += v;
        mean /= static_cast<double>(ms.size());
        // The real-time factor divides processing time by audio time, both in milliseconds: 1500
        // ms for 30 s is 1500 / 30000 = 0.05.
        std::printf("%2d s of audio: process p50 %.0f ms, mean %.0f ms, max %.0f ms, RTF %.3f (p50) over %d runs, text \"%s\"\n",
                    seconds, p50, mean, ms.back(), p50 / (seconds * 1000.0), reps, qPrintable(text));
    }
    // Awaited while the adapter, and the text its connected lambda writes to, still exist.
    awaitFuture(adapter.dispose());
    return 0;
}

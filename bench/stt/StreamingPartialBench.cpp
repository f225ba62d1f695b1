// The streaming transducer engine on an RNNT set of realistic size (width 768,
// six layers, prediction width 320, 256 tokens; written into
// build/bench/stt/models on first run by the decoder tests' generator):
//   - one partial decode against the segment's length, 0.2 s to 4 s, each on
//     a stream that already decoded the segment 0.5 s earlier (as the partial
//     timer leaves it);
//   - the CPU time (all threads) per second of audio of whole segments of 4 s
//     and 8 s at the default cadence, chunks of 100 ms, partials and final.
// A manual clock drives the cadence, so the figures hold the decodes only.
//
//   build/bench/stt/stt_streaming_bench [repetitions, default 10]

#include "BenchStats.h"
#include "audio/AudioChunk.h"
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "runtime/SttEngineBindings.h"
#include "stt/EngineConfig.h"
#include "stt/StreamingRNNT.h"
#include "support/ManualEngineClock.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace varnel;
using namespace std::chrono_literals;

namespace {

QList<float> tone(int n) {
    QList<float> out(n);
    for (int i = 0; i < n; ++i) out[i] = 0.3f * std::sin(2.0 * M_PI * 440.0 * i / 16000.0);
    return out;
}

AudioChunk chunk(int samples, std::chrono::microseconds at, bool final = false) {
    AudioChunk c;
    c.samples = tone(samples);
    c.timestamp = at;
    c.isFinal = final;
    return c;
}

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int reps = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    AppLog::setDebugPrintFunction([](const QString&) {});
    const QString models = QStringLiteral(VARNEL_BENCH_MODEL_DIR);
    if (!QFile::exists(models + "/bench_rnnt_encoder.onnx")) {
        if (QProcess::execute("/usr/bin/python3", {QStringLiteral(VARNEL_KESTREL_MODELS_SCRIPT), "--bench", models}) != 0) {
            std::fprintf(stderr, "model generator failed\n");
            return 1;
        }
    }
    FfiLoader loader(std::make_shared<LinuxNativeLoader>(), RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir()));
    auto bindings = std::make_shared<SttEngineBindings>(loader);
    EngineConfig config;
    config.modelPath = models + "/bench_rnnt";
    config.vocabPath = models + "/bench_vocab.json";
    auto clock = std::make_shared<test::ManualEngineClock>();
    StreamingRNNT engine(bindings, nullptr, nullptr, SttEngineType::gigaamRealtime, clock);
    awaitFuture(engine.init(config));

    std::printf("partial decode against the segment's length (p50 / p90 of %d)\n", reps);
    for (double seconds : {0.2, 0.5, 1.0, 2.0, 3.0, 4.0}) {
        const int n = static_cast<int>(std::lround(seconds * 16000));
        const int earlier = n - 8000;
        auto run = [&] {
            engine.startStream();
            if (earlier >= engine.partialConfig().minSamples) {
                engine.pushAudio(chunk(earlier, 0us));
                engine.partialTick();
                engine.pushAudio(chunk(n - earlier, 0us));
            } else {
                engine.pushAudio(chunk(n, 0us));
            }
        };
        run();
        engine.partialTick();  // warm-up
        std::vector<double> ms;
        for (int i = 0; i < reps; ++i) {
            run();
            ms.push_back(bench::timesMs(1, [&] { engine.partialTick(); })[0]);
        }
        std::printf("  %.1f s: p50 %.1f ms, p90 %.1f ms\n", seconds, bench::median(ms), bench::percentile(ms, 0.9));
        engine.cancelStream();
    }

    std::printf("whole segments at the default cadence (100-ms chunks, median of %d)\n", reps);
    for (int seconds : {4, 8}) {
        std::vector<double> cpu;
        int partials = 0;
        for (int i = 0; i < reps; ++i) {
            engine.startStream();
            const double before = cpuMs();
            const int chunks = seconds * 10;
            for (int c = 0; c < chunks; ++c) {
                engine.pushAudio(chunk(1600, clock->now(), c == chunks - 1));
                clock->advance(100ms);
            }
            cpu.push_back((cpuMs() - before) / seconds);
            partials = engine.partialCount();
        }
        std::printf("  %d s: %d partials + final, CPU %.1f ms per second of audio (p90 %.1f)\n", seconds, partials,
                    bench::median(cpu), bench::percentile(cpu, 0.9));
    }
    awaitFuture(engine.dispose());
    return 0;
}

// Long and continuous dictation of realtime whisper (not a test): the long
// tick's window decode by window length and model against the 300 ms JANKY
// and 500 ms slow lines, the resident memory of a session over ten synthetic
// minutes, and the continuous step's real-time factor on 6 s windows.
//
//   build/bench/stt/stt_long_dictation_bench [runs]

#include "BenchStats.h"
#include "HeronTestAudio.h"
#include "audio/AudioChunk.h"
#include "core/Async.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "runtime/WhisperBindings.h"
#include "stt/EngineConfig.h"
#include "stt/LongWhisperSlidingSession.h"
#include "stt/RealtimeWhisper.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

using namespace varnel;
using namespace varnel::bench;

namespace {

// The jfk sample repeated to the length asked for.
std::vector<float> longBenchAudio(const std::vector<float>& source, int seconds) {
    std::vector<float> out;
    while (out.size() < std::size_t(seconds) * 16000) out.insert(out.end(), source.begin(), source.end());
    out.resize(std::size_t(seconds) * 16000);
    return out;
}

long longBenchRssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir runtime;
    FfiLoader loader(std::make_shared<LinuxNativeLoader>(),
                     RuntimePathResolver(runtime.path(), QStringLiteral(VARNEL_BENCH_ASSETS)));
    auto bindings = std::make_shared<WhisperBindings>(loader);
    const std::vector<float> jfk = heron::test::readWav16k(heron::test::jfkWavPath());
    if (jfk.empty()) {
        std::fprintf(stderr, "jfk.wav missing\n");
        return 1;
    }
    std::printf("long tick decode (window decode with timed words), %d runs after a warm-up, 4 threads, en\n", runs);
    std::printf("%-18s %7s %8s %8s %10s\n", "model", "window", "p50 ms", "p95 ms", "verdict");
    for (const char* model : {"ggml-base.bin", "ggml-tiny.en.bin"}) {
        RealtimeWhisper engine(bindings);
        EngineConfig c;
        c.modelPath = QStringLiteral(VARNEL_BENCH_ASSETS "models/") + QString::fromLatin1(model);
        c.language = QStringLiteral("en");
        c.tuning = {{QStringLiteral("n_threads"), 4}};
        awaitFuture(engine.init(c), 120000);
        for (int s : {3, 10, 30}) {
            const auto pcm = longBenchAudio(jfk, s);
            engine.decodeWindow(pcm, std::chrono::microseconds(0), std::nullopt);  // warm-up
            const auto times = timesMs(runs, [&] { engine.decodeWindow(pcm, std::chrono::microseconds(0), std::nullopt); });
            const double p50 = percentile(times, 0.5);
            const double p95 = percentile(times, 0.95);
            std::printf("%-18s %6ds %8.0f %8.0f %10s\n", model, s, p50, p95,
                        p95 > 500 ? "slow" : p95 > 300 ? "JANKY" : "ok");
            std::fflush(stdout);
        }
        // The continuous strategy's step: segments with words of a 6 s window.
        const auto six = longBenchAudio(jfk, 6);
        engine.decodeSegments(six, std::nullopt);
        const auto steps = timesMs(runs, [&] { engine.decodeSegments(six, std::nullopt); });
        std::printf("%-18s continuous step on 6 s: p50 %.0f ms, RTF %.3f\n", model, percentile(steps, 0.5),
                    percentile(steps, 0.5) / 6000.0);
        awaitFuture(engine.dispose());
    }

    // Ten minutes through a session whose decodes do nothing: the memory
    // stays at the 30 s ring, the rest is on disk.
    QTemporaryDir spill;
    const long before = longBenchRssKb();
    {
        LongWhisperSlidingSession session(
            [](std::span<const float>, std::chrono::microseconds, const std::optional<QString>&) {
                return WhisperDecodeResult{};
            },
            SessionAudioDrafter::open(spill.path(), SessionAudioDrafter::newSessionId()), {}, nullptr);
        AudioChunk chunk;
        chunk.samples = QList<float>(480, 0.1f);
        chunk.metrics.isSilent = false;
        long peak = before;
        for (int i = 0; i < 10 * 60 * 1000 / 30; ++i) {
            session.append(chunk);
            if (i % 1000 == 0) peak = std::max(peak, longBenchRssKb());
        }
        peak = std::max(peak, longBenchRssKb());
        std::printf("\nten synthetic minutes: ring %td samples, spill %lld bytes, RSS %ld -> peak %ld kB (+%ld kB)\n",
                    session.drafter().ringLength(), QFileInfo(session.drafter().path()).size(), before, peak,
                    peak - before);
    }
    return 0;
}

// The faster-whisper engine end to end through our server, tiny.en, int8,
// 4 threads: model load time (the server's own figure and init as the
// adapter sees it), then for 5 s and 30 s of speech (jfk.wav cut or
// repeated) the latency from endSegment to the final, the server's
// inference time and the real-time factor, and the server's peak RSS.
//
//     faster_whisper_bench [RUNS]     (default 3 timed runs per length after a warm-up)
#include "HeronTestAudio.h"
#include "audio/AudioChunk.h"
#include "core/Async.h"
#include "stt/ExperimentalGate.h"
#include "stt/FasterWhisperAdapter.h"

#include "BenchStats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>

using namespace varnel;

namespace {

// Cuts source to the wanted length, or repeats it from its start until that length is reached; the
// last copy takes just what is still missing. The source must not be empty: n would stay 0 and the
// loop would never end, which is why main checks the recording first.
std::vector<float> clipOf(const std::vector<float>& source, std::size_t samples) {
    std::vector<float> out;
    out.reserve(samples);
    while (out.size() < samples) {
        const std::size_t n = std::min(samples - out.size(), source.size());
        out.insert(out.end(), source.begin(), source.begin() + std::ptrdiff_t(n));
    }
    return out;
}

// VmHWM of a process in KiB (0 when unreadable).
long peakRssKb(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // The label is six characters long, so mid(6) leaves the padded figure and its unit:
        // "VmHWM:   204800 kB" gives 204800.
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // An argument that is zero, negative or not a number becomes 1, so the medians have at least
    // one timed run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    qputenv("FASTER_WHISPER_PYTHON", VARNEL_BENCH_PYTHON);
    const std::vector<float> jfk = heron::test::readWav16k(heron::test::jfkWavPath());
    if (jfk.empty()) {
        std::fprintf(stderr, "jfk.wav is missing (run scripts/setup)\n");
        return 1;
    }

    FasterWhisperAdapter::Limits limits;
    // 30 minutes each, the same bound as the waits on init and endSegment below, so a slow machine
    // still yields a figure.
    limits.bannerMs = limits.initRequestMs = limits.transcribeMinMs = limits.transcribeMaxMs = 1800000;
    FasterWhisperAdapter engine(std::make_shared<ExperimentalGate>(nullptr, true), nullptr,
                                {limits, QStringLiteral(VARNEL_BENCH_BUILD "/bin/varnel"), {}});
    QList<FinalResult> finals;
    QObject::connect(&engine, &SttEngine::finalResults, [&](const FinalResult& r) { finals << r; });
    EngineConfig config;
    config.modelPath = QStringLiteral(VARNEL_BENCH_MODEL);
    config.language = QStringLiteral("en");
    QElapsedTimer clock;
    clock.start();
    awaitFuture(engine.init(config), 1800000);
    const qint64 initMs = clock.elapsed();
    std::printf("faster-whisper tiny.en int8, 4 threads, %d runs per length after a warm-up\n", runs);
    std::printf("init (process start, import, model load): %lld ms; server load_ms: %d\n", (long long)initMs,
                engine.loadMs());

    std::printf("%-8s %14s %14s %8s  text\n", "audio", "latency ms", "server ms", "RTF");
    for (int seconds : {5, 30}) {
        const std::vector<float> pcm = clipOf(jfk, std::size_t(seconds) * 16000);
        std::vector<double> latency, server;
        QString text;
        // Runs one pass more than asked for, because pass 0 is the warm-up.
        for (int run = 0; run <= runs; ++run) {
            engine.startStream();
            // 480 samples are 30 ms at 16 kHz. The 5 s clip has 80000 samples, so it goes out as
            // 166 full chunks and a last one of 320.
            for (std::size_t i = 0; i < pcm.size(); i += 480) {
                AudioChunk c;
                const std::size_t n = std::min<std::size_t>(480, pcm.size() - i);
                c.samples = QList<float>(pcm.begin() + std::ptrdiff_t(i), pcm.begin() + std::ptrdiff_t(i + n));
                // Position of the chunk in the clip: sample 480 gives 30000 microseconds.
                // Multiplying in 64 bits before dividing keeps it exact.
                c.timestamp = std::chrono::microseconds(qint64(i) * 1000000 / 16000);
                engine.pushAudio(c);
            }
            // Cleared and restarted only after all audio is pushed, so the latency leaves out the
            // pushing and the count below covers this segment alone.
            finals.clear();
            clock.restart();
            awaitFuture(engine.endSegment(), 1800000);
            const double ms = double(clock.elapsed());
            // The final must have arrived by the time the future is done; none, or more than one,
            // ends the benchmark.
            if (finals.size() != 1) {
                std::fprintf(stderr, "no final for %d s\n", seconds);
                return 1;
            }
            if (run == 0) continue;  // warm-up
            latency.push_back(ms);
            server.push_back(double(finals[0].processingTime.count()) / 1000.0);
            text = finals[0].text;
        }
        const double med = bench::median(latency);
        // The real-time factor is the median latency over the clip's length: 250 ms for 5 s gives
        // 0.050. The text is that of the last run.
        std::printf("%-8s %14.0f %14.0f %8.3f  %s\n", qPrintable(QStringLiteral("%1 s").arg(seconds)), med,
                    bench::median(server), med / (seconds * 1000.0), qPrintable(text.left(60)));
    }
    // Read before dispose, while the server's /proc entry still exists; without a pid the figure
    // is printed as 0.0.
    const std::optional<qint64> pid = engine.serverPid();
    std::printf("server peak RSS: %.1f MB\n", pid ? double(peakRssKb(*pid)) / 1024.0 : 0.0);
    awaitFuture(engine.dispose(), 60000);
    return 0;
}

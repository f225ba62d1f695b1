// Capture under stalls of the audio worker, on the PulseAudio fixture (null
// sinks run in real time): a marker file with tone bursts `seconds` apart is
// played into the microphone sink while the worker stalls 200 ms after every
// 10 s of audio. Reports, counted in stream samples:
//   - samples lost between the bursts (played minus captured);
//   - the backlog left in the device at the end;
//   - the latency from the device to the chunk emitter per block (how long
//     the block's oldest sample had waited): p50, p99, max.
// "before": one 30-ms read per 30-ms tick, as the worker paced its reads
// until it drained backlogs, emulated on the same library with the same
// stalls. "after": the real worker and engine client.
//
// Usage: tests/fixtures/pulse/with-pulse.sh build/bench/audio/audio_stall_bench [--seconds N]
#include "BenchStats.h"
#include "StallRun.h"

#include "core/AppPaths.h"
#include "osprey.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace varnel;
using namespace varnel::test;

using varnel::bench::percentile;

namespace {

void report(const char* name, qint64 expected, qint64 measured, int32_t backlog, const std::vector<double>& lat) {
    std::printf("%-7s lost samples %lld of %lld (%s), standing backlog at the end %d samples, latency ms p50 %.1f p99 %.1f max %.1f "
                "(%zu blocks)\n",
                name, static_cast<long long>(measured < 0 ? -1 : expected - measured), static_cast<long long>(expected),
                measured < 0 ? "bursts not found" : "between the bursts", backlog, percentile(lat, 0.5),
                percentile(lat, 0.99), lat.empty() ? 0.0 : *std::max_element(lat.begin(), lat.end()), lat.size());
}

// The old pacing on libosprey: a read of 30 ms per 30-ms tick, whatever waits.
void before(const QString& micSink, int seconds) {
    QTemporaryDir dir;
    const QString wav = dir.filePath("markers.wav");
    writeMarkerWav(wav, seconds);
    void* ctx = wrapper_audio_init(16000, 0, nullptr);
    if (!ctx) {
        std::printf("before: no capture context\n");
        return;
    }
    QProcess player;
    player.start("paplay", {"--device=" + micSink, wav});
    player.waitForStarted(5000);
    std::vector<float> pcm;
    std::vector<double> lat;
    std::vector<int16_t> block(16000);
    qint64 sinceStall = 0;
    std::vector<int32_t> backlogs;
    auto next = std::chrono::steady_clock::now();
    while (player.state() != QProcess::NotRunning) {
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(30);
        float rms, peak;
        const int32_t n = wrapper_audio_read(ctx, 30, block.data(), 16000, &rms, &peak);
        if (n <= 0) continue;
        const int32_t backlog = wrapper_audio_read_available(ctx);
        backlogs.push_back(backlog);
        for (int32_t i = 0; i < n; ++i) pcm.push_back(block[i] / 32768.0f);
        lat.push_back((backlog + n) * 1000.0 / 16000);
        sinceStall += n;
        if (sinceStall >= 160000) {
            sinceStall = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (std::chrono::steady_clock::now() > next) next = std::chrono::steady_clock::now();
        player.waitForFinished(0);
    }
    wrapper_audio_stop(ctx);
    wrapper_audio_free(ctx);
    // As in the "after" run: the least backlog over the last second of blocks.
    const size_t last = std::min<size_t>(backlogs.size(), 33);
    const int32_t standing = last ? *std::min_element(backlogs.end() - last, backlogs.end()) : -1;
    report("before", static_cast<qint64>(seconds) * 16000, markerDistance(pcm), standing, lat);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int seconds = 600;
    for (int i = 1; i + 1 < argc; ++i)
        if (QString(argv[i]) == "--seconds") seconds = QString(argv[++i]).toInt();
    const QString micSink = qEnvironmentVariable("VARNEL_PULSE_MIC_SINK");
    if (micSink.isEmpty()) {
        std::fprintf(stderr, "VARNEL_PULSE_MIC_SINK is not set: run through tests/fixtures/pulse/with-pulse.sh\n");
        return 1;
    }
    QTemporaryDir home;  // no VAD model here: every block is a chunk
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    std::printf("%u cores, %d s of capture, a 200 ms stall after every 10 s of audio\n",
                std::thread::hardware_concurrency(), seconds);
    before(micSink, seconds);
    const StallRunResult r = runStalledCapture(micSink, seconds, 10, 200);
    if (!r.problem.isEmpty()) std::printf("after: %s\n", qPrintable(r.problem));
    report("after", r.expected, r.measured, r.finalBacklog, r.latencyMs);
    std::printf("after: %d stalls, %lld samples delivered\n", r.stalls, static_cast<long long>(r.delivered));
    return r.problem.isEmpty() && r.measured >= 0 ? 0 : 1;
}

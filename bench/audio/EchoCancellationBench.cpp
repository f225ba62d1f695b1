// Figures of the echo canceller:
//   - libkite per 20-ms frame (320 samples), p50/p99 over a speech-like far
//     end and its echo (the anchor: a frame must take well under the 20 ms of
//     real time it covers);
//   - FfiAec.cancelEcho of a one-hour meeting channel: wall time and the
//     peak memory the call adds;
//   - LiveAecFrameSync's own cost per frame (pairing, framing, the chain and
//     the statistics) over a canceller that does nothing, p50/p99 per block.
//
// Usage: build/bench/audio/echo_cancellation_bench [--minutes N] [--frames N]
#include "BenchStats.h"
#include "ProcessMemory.h"

#include "audio/AecBindings.h"
#include "audio/FfiAec.h"
#include "audio/LiveAecFrameSync.h"
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "stt/EngineClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

using namespace varnel;
using varnel::bench::percentile;

namespace {

// Noise under a syllable-rate envelope as the far end; the near end hears it
// 40 ms later at half level over a faint floor.
struct AecBenchScene {
    explicit AecBenchScene(qint64 n) : far(n), near(n) {
        std::mt19937 rng(11);
        std::normal_distribution<float> g(0.0f, 1.0f);
        for (qint64 i = 0; i < n; ++i) far[i] = 0.1f * (0.5f + 0.5f * std::sin(float(i) * 0.0012f)) * g(rng);
        for (qint64 i = 0; i < n; ++i) near[i] = (i >= 640 ? 0.5f * far[i - 640] : 0.0f) + 0.0005f * g(rng);
    }
    QList<float> far;
    QList<float> near;
};

class AecBenchNullCanceller : public EchoCancellerPort {
public:
    AecResult cancelEcho(const QList<float>&, const QList<float>& near, int) override { return AecResult::passthrough(near); }
    void release() override {}
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int minutes = 60;
    int frames = 3000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--minutes")) minutes = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--frames")) frames = std::atoi(argv[++i]);
    }
    FfiLoader loader(std::make_shared<LinuxNativeLoader>(), RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir()));
    auto bindings = std::make_shared<AecBindings>(loader);
    AppLog::setDebugPrintFunction([](const QString&) {});  // per-call lines stay out of the figures

    {
        AecBenchScene scene(qint64(frames) * 320);
        void* h = bindings->init(16000, 320, 3200);
        std::vector<float> out(320), scores(1);
        std::vector<double> ms;
        float ratio = 0;
        for (int f = 0; f < frames; ++f) {
            const auto t0 = std::chrono::steady_clock::now();
            bindings->process(h, scene.near.constData() + f * 320, scene.far.constData() + f * 320, 320, out.data(), &ratio,
                              scores.data());
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        bindings->free(h);
        std::printf("libkite per 20-ms frame (%d frames): p50 %.3f ms, p99 %.3f ms (real time: 20 ms)\n", frames,
                    percentile(ms, 0.5), percentile(ms, 0.99));
    }
    {
        const qint64 n = qint64(minutes) * 60 * 16000;
        AecBenchScene scene(n);
        FfiAec aec(bindings);
        bench::resetPeak();
        const qint64 before = bench::statusKb("VmRSS:");
        QElapsedTimer clock;
        clock.start();
        const AecResult r = aec.cancelEcho(scene.far, scene.near, 16000);
        const qint64 elapsed = clock.elapsed();
        const qint64 peak = bench::statusKb("VmHWM:");
        std::printf("cancelEcho of a %d-minute channel: %.1f s (%.0f× real time), peak memory +%.1f MB (ratio %.3f)\n",
                    minutes, elapsed / 1000.0, double(n) / 16.0 / std::max<qint64>(1, elapsed), (peak - before) / 1024.0,
                    r.cancelledRatio);
    }
    {
        LiveAecFrameSync sync(std::make_shared<AecBenchNullCanceller>(), {}, EngineClock::system());
        BroadcastStream<TimestampedPcm> mic, system;
        const qint64 start = 1'700'000'000'000'000;
        sync.attach(mic, start, system);
        int cleaned = 0;
        sync.cleanedFrames().listen([&cleaned](const QList<float>&) { ++cleaned; });
        const QList<float> block(480, 0.1f);
        std::vector<double> perFrame;
        const int blocks = frames * 320 / 480;
        for (int b = 0; b < blocks; ++b) {
            const int before = cleaned;
            const auto t0 = std::chrono::steady_clock::now();
            mic.add(TimestampedPcm{block, start + qint64(b) * 30000});
            system.add(TimestampedPcm{block, start + qint64(b) * 30000});
            QCoreApplication::processEvents();
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (cleaned > before) perFrame.push_back(ms / (cleaned - before));
        }
        sync.dispose();
        std::printf("LiveAecFrameSync overhead per frame (%d blocks of 480, canceller excluded): p50 %.4f ms, p99 %.4f ms\n",
                    blocks, percentile(perFrame, 0.5), percentile(perFrame, 0.99));
    }
    return 0;
}

// Timing of libkestrel's per-frame and per-utterance work. Prints medians and
// 99th percentiles; the VAD call is set against its 32 ms frame budget.
#include "BenchStats.h"
#include "kestrel.h"
#include "mel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

using varnel::bench::percentile;

namespace {

using Clock = std::chrono::steady_clock;

// Two tones, 180 and 720 Hz, swelling three times a second, with a little noise on top. The fixed
// seed gives the same signal on every run with the same library, so figures can be compared.
std::vector<float> speechLike(size_t n) {
    std::mt19937 rng(42);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = i / 16000.0;
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);  // syllable-rate swell
        x[i] = static_cast<float>(envelope * (0.3 * std::sin(2 * M_PI * 180 * t) + 0.15 * std::sin(2 * M_PI * 720 * t))) +
               noise(rng);
    }
    return x;
}

// Times each call on its own and returns the milliseconds in call order. Whatever f allocates and
// frees inside its body is counted too.
template <typename F>
std::vector<double> timeRuns(int runs, F&& f) {
    std::vector<double> ms;
    ms.reserve(runs);
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return ms;
}

}  // namespace

int main() {
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    const std::vector<float> audio = speechLike(16000 * 10);

    wrapper_stt_ctx* ctx = nullptr;
    if (wrapper_stt_vad_init(&ctx, KESTREL_SILERO_MODEL) != 0) {
        std::fprintf(stderr, "cannot load %s\n", KESTREL_SILERO_MODEL);
        return 1;
    }
    // 64 samples of context followed by 512 new ones; the context of the first call is silence.
    std::vector<float> input(576, 0.0f);
    size_t at = 0;
    const auto oneCall = [&] {
        // Starts over when no full frame is left: 160000 samples hold 312 frames, and the last 256
        // samples are not used.
        if (at + 512 > audio.size()) at = 0;
        std::copy(audio.begin() + at, audio.begin() + at + 512, input.begin() + 64);
        at += 512;
        // The volatile store keeps the result in use, so the compiler cannot drop it.
        volatile float p = wrapper_stt_vad(ctx, input.data(), 576);
        (void)p;
        // The tail of this frame becomes the context of the next, so this must follow the call.
        std::copy(input.end() - 64, input.end(), input.begin());
    };
    // These timings are dropped, but the position and context carry over into the measured calls.
    timeRuns(100, oneCall);  // warm-up
    const std::vector<double> vad = timeRuns(3000, oneCall);
    const double p50 = percentile(vad, 0.5), p99 = percentile(vad, 0.99);
    // 512 new samples at 16 kHz last 32 ms, so a call of 1.6 ms would be 5 %. The time includes
    // the copying around the call.
    std::printf("vad call (576 samples, 2 threads): p50 %.3f ms  p99 %.3f ms  (%.1f%% / %.1f%% of the 32 ms frame)\n",
                p50, p99, 100 * p50 / 32.0, 100 * p99 / 32.0);
    wrapper_stt_free(ctx);

    const std::vector<float> fb = kestrel::createMelFilterbank();
    const std::vector<float> slaney = kestrel::createMelFilterbankSlaney();
    // The plan and both filterbanks are built once, outside the timed calls, and the plan serves
    // both feature loops. With no buffer passed in, kiss_fftr allocates the plan itself, hence the
    // free at the end.
    kiss_fftr_cfg fft = kiss_fftr_alloc(kestrel::kNfft, 0, nullptr, nullptr);
    int frames = 0;
    const auto mel = timeRuns(30, [&] {
        auto f = kestrel::computeMelSpectrogram(audio.data(), static_cast<int>(audio.size()), fb.data(), fft, &frames);
    });
    // Printed before the next loop, which writes its own frame count into the same variable.
    std::printf("64-band features of 10 s (%d frames): p50 %.3f ms  p99 %.3f ms\n", frames, percentile(mel, 0.5),
                percentile(mel, 0.99));
    const auto nem = timeRuns(30, [&] {
        auto f = kestrel::computeNemotronFeatures(audio.data(), static_cast<int>(audio.size()), slaney.data(), fft,
                                                  &frames);
    });
    std::printf("Nemotron features of 10 s (%d frames): p50 %.3f ms  p99 %.3f ms\n", frames, percentile(nem, 0.5),
                percentile(nem, 0.99));
    std::free(fft);
    return 0;
}

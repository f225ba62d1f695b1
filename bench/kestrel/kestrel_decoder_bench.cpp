// Timing of libkestrel's decoders on models of realistic size (written by
// tests/native/kestrel/models/kestrel_models.py --bench on first use): the
// batch real-time factor of an RNNT model at width 768 on 10 s, the push time
// of a growing RNNT stream from 1 to 15 s, a CTC beam search of width 8 over
// T 250 and V 256, and a 30 s decode of a cache-aware model at its default
// window and cache sizes. Prints medians and 99th percentiles.
#include "BenchStats.h"
#include "ctc_decoder.h"
#include "kestrel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using varnel::bench::percentile;

namespace {

using Clock = std::chrono::steady_clock;

// Runs f the given number of times and returns each run's wall time in milliseconds, in call
// order. Callers warm up by calling it once and dropping the result, then calling it again for the
// figures. Anything f does, such as freeing its result, is inside the measured time.
template <typename F>
std::vector<double> timeRuns(int runs, F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return ms;
}

// Builds n samples at 16000 per second: tones of 180 and 720 Hz under a slow envelope, plus a
// little noise. The generator's seed is fixed, so every run of the benchmark decodes the same
// signal and figures can be compared.
std::vector<float> speechLike(size_t n) {
    std::mt19937 rng(42);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = i / 16000.0;
        // The envelope swings between 0 and 1 three times a second, so the tones peak below 0.45
        // before the noise is added.
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
        x[i] = static_cast<float>(envelope * (0.3 * std::sin(2 * M_PI * 180 * t) + 0.15 * std::sin(2 * M_PI * 720 * t))) +
               noise(rng);
    }
    return x;
}

// Loads a model with descriptor 2 pointed at /dev/null, and gives null when the init returns a
// non-zero code. The redirection covers the whole process, so messages about a failed load must be
// printed by the caller after this returns.
wrapper_stt_ctx* initQuietly(const std::string& prefix, const std::string& vocab) {
    wrapper_stt_ctx* ctx = nullptr;
    // The init's log lines would drown the figures.
    std::fflush(stderr);
    const int saved = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(null);
    const int rc = wrapper_stt_init(&ctx, nullptr, prefix.c_str(), nullptr, vocab.c_str(), 0);
    // Flushed while descriptor 2 still leads to /dev/null; text left in the buffer would otherwise
    // reach the restored stderr.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return rc == 0 ? ctx : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : KESTREL_BENCH_MODELS;
    // This one file stands for the whole set of models: while it exists the script isn't run, so
    // it has to be removed for the models to be written again.
    if (!std::filesystem::exists(dir + "/bench_nem_joint.onnx")) {
        const std::string cmd = std::string("/usr/bin/python3 ") + KESTREL_MODELS_SCRIPT + " --bench " + dir;
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "cannot write the benchmark models (%s)\n", cmd.c_str());
            return 1;
        }
    }
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    const std::string vocab = dir + "/bench_vocab.json";
    // 30 s is 480000 samples. The RNNT runs read prefixes of this buffer and the cache-aware
    // decode reads all of it.
    const std::vector<float> audio = speechLike(16000 * 30);

    wrapper_stt_ctx* rnnt = initQuietly(dir + "/bench_rnnt", vocab);
    if (!rnnt) {
        std::fprintf(stderr, "cannot load the RNNT benchmark model\n");
        return 1;
    }
    const auto batch = [&] {
        char* t = wrapper_stt_decode_greedy(rnnt, audio.data(), 16000 * 10);
        wrapper_stt_free_text(t);
    };
    // Two runs whose times are dropped, so first-use costs stay out of the percentiles.
    timeRuns(2, batch);
    const std::vector<double> b = timeRuns(10, batch);
    // The real-time factor is the median over the audio's length in ms: 250 ms for the 10 s gives
    // 0.025. The 10000 has to follow the length passed in batch.
    std::printf("RNNT batch greedy, 10 s (width 768, 6 layers, H 320, V 256): p50 %.1f ms  p99 %.1f ms  RTF %.4f\n",
                percentile(b, 0.5), percentile(b, 0.99), percentile(b, 0.5) / 10000.0);

    for (int seconds : {1, 2, 5, 10, 15}) {
        std::vector<double> pushes;
        for (int run = 0; run < 3; ++run) {
            // Each run grows its stream from nothing; without the reset it would start from the
            // previous run's state.
            wrapper_stt_reset_stream(rnnt);
            // Pushes every 0.5 s of a growing stream; the last one is timed.
            for (int n = 8000; n < seconds * 16000; n += 8000) wrapper_stt_free_text(wrapper_stt_push_audio(rnnt, audio.data(), n));
            const auto t0 = Clock::now();
            // Every push passes the audio from its beginning, not just the new samples. For 2 s
            // the untimed pushes carry 8000, 16000 and 24000 samples, and this one 32000.
            wrapper_stt_free_text(wrapper_stt_push_audio(rnnt, audio.data(), seconds * 16000));
            pushes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        std::printf("RNNT push at %2d s of stream: p50 %.1f ms\n", seconds, percentile(pushes, 0.5));
    }
    std::fflush(stdout);
    wrapper_stt_reset_stream(rnnt);
    wrapper_stt_free(rnnt);

    {
        const int T = 250, V = 256;
        std::mt19937 rng(3);
        std::normal_distribution<float> n(0.0f, 2.0f);
        std::vector<float> lp(static_cast<size_t>(T) * V);
        for (float& v : lp) v = n(rng);
        // Sized once and not resized later: ptrs holds pointers into these strings' own buffers,
        // which would dangle if the strings moved or were reassigned.
        std::vector<std::string> tokens(V);
        std::vector<char*> ptrs(V);
        for (int i = 0; i < V; ++i) {
            tokens[i] = i == 0 ? "<blk>" : (i == 1 ? "\xE2\x96\x81" : "t" + std::to_string(i));
            ptrs[i] = tokens[i].data();
        }
        ctc_vocab v{ptrs.data(), V, 0, 1};
        const auto beam = [&] { std::free(kestrel::ctc_decode_beam(lp.data(), T, V, &v, nullptr, 8, 0.0f, 0.5f)); };
        timeRuns(2, beam);
        const std::vector<double> r = timeRuns(20, beam);
        std::printf("CTC beam width 8, T 250, V 256: p50 %.1f ms  p99 %.1f ms\n", percentile(r, 0.5),
                    percentile(r, 0.99));
    }

    wrapper_stt_ctx* nem = initQuietly(dir + "/bench_nem", vocab);
    if (!nem) {
        std::fprintf(stderr, "cannot load the cache-aware benchmark model\n");
        return 1;
    }
    const auto decode30 = [&] {
        char* t = wrapper_stt_decode_greedy(nem, audio.data(), static_cast<int32_t>(audio.size()));
        wrapper_stt_free_text(t);
    };
    timeRuns(1, decode30);
    const std::vector<double> nd = timeRuns(5, decode30);
    // Divides by 30000 ms, the length of the whole audio buffer; a change to that length must be
    // made here too.
    std::printf("Nemotron-size decode, 30 s (window 121, shift 112, caches 24x56x1024 / 24x1024x8): p50 %.1f ms  "
                "p99 %.1f ms  RTF %.4f\n",
                percentile(nd, 0.5), percentile(nd, 0.99), percentile(nd, 0.5) / 30000.0);
    wrapper_stt_free(nem);
    return 0;
}

// libkestrel's RNNT decode on an ONNX set whose encoder costs what
// merlin_bench's MLX encoder costs per frame (make_onnx_peer.py, written on
// first use): time and real-time factor of 1 s and 10 s, for comparison with
// merlin_bench on the same machine. ONNX Runtime picks its own thread count
// for the encoder.
#include "BenchStats.h"
#include "kestrel.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using varnel::bench::percentile;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<float> peerSpeech(size_t n) {
    // The fixed seed gives the same noise on each run of the program, so repeated measurements
    // decode identical audio.
    std::mt19937 rng(42);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = i / 16000.0;
        // A 180 Hz tone of at most 0.3, whose loudness swells and fades three times a second
        // between zero and full, with weak noise on top. The noise keeps the quiet stretches from
        // being pure zeros.
        x[i] = static_cast<float>((0.5 + 0.5 * std::sin(2 * M_PI * 3 * t)) * 0.3 * std::sin(2 * M_PI * 180 * t)) +
               noise(rng);
    }
    return x;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : MERLIN_PEER_MODELS;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    // This one file stands for the whole set: when it exists the script is not run, so a changed
    // script takes effect only after the file is removed.
    if (!std::filesystem::exists(dir + "/peer_rnnt_joint.onnx")) {
        const std::string cmd = std::string("/usr/bin/python3 ") + MERLIN_PEER_SCRIPT + " " + dir;
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "cannot write the ONNX peer set (%s)\n", cmd.c_str());
            return 1;
        }
    }
    wrapper_stt_ctx* ctx = nullptr;
    // Flushed before the descriptor is swapped, or text still buffered would end up in /dev/null.
    std::fflush(stderr);
    const int saved = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    // Redirecting descriptor 2 itself also silences what native code writes to it directly. The
    // saved duplicate is what makes the way back possible.
    dup2(null, 2);
    close(null);
    const int rc = wrapper_stt_init(&ctx, nullptr, (dir + "/peer_rnnt").c_str(), nullptr,
                                    (dir + "/peer_vocab.json").c_str(), 0);
    // Restored before rc is checked, so the error message below reaches the real stderr.
    dup2(saved, 2);
    close(saved);
    if (rc != 0) {
        std::fprintf(stderr, "cannot load the ONNX peer set\n");
        return 1;
    }
    // Ten seconds are generated once; the one-second case reads the first 16,000 samples of the
    // same buffer.
    const std::vector<float> audio = peerSpeech(16000 * 10);
    wrapper_stt_free_text(wrapper_stt_decode_greedy(ctx, audio.data(), 16000));  // warm-up
    for (const int seconds : {1, 10}) {
        std::vector<double> ms;
        for (int r = 0; r < runs; ++r) {
            const auto t0 = Clock::now();
            char* text = wrapper_stt_decode_greedy(ctx, audio.data(), seconds * 16000);
            // The time is taken before the text is freed, so only the decode is measured.
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            wrapper_stt_free_text(text);
        }
        // The real-time factor is the median time over the audio length: 500 ms for 10 s of audio
        // is 500 / 10,000 = 0.050.
        const double p50 = percentile(ms, 0.5);
        std::printf("ONNX peer RNNT decode, %2d s (16 layers of the MLX encoder's products, F 3072): p50 %.0f ms  "
                    "RTF %.3f  (%d runs)\n",
                    seconds, p50, p50 / (seconds * 1000.0), runs);
    }
    wrapper_stt_free(ctx);
    return 0;
}

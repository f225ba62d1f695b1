// Timing of libmerlin's conformer encoder at width 768 with F = 3072 (the
// usual conformer size; written by tests/native/merlin/make_merlin_models.py
// --bench on first use) on 1 s and 10 s of audio: the encoder call alone
// (features given) and the whole decode through wrapper_mlx_decode_greedy.
// MLX's CPU build has no thread setting of its own: its matrix products run
// on the reference BLAS of the wheel, on one thread.
#include "BenchStats.h"
#include "merlin.h"
#include "mlx_conformer_encoder.h"
#include "mlx_mel_frontend.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using varnel::bench::percentile;
using namespace merlin_detail;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<float> benchSpeech(size_t n) {
    std::mt19937 rng(42);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = i / 16000.0;
        x[i] = static_cast<float>((0.5 + 0.5 * std::sin(2 * M_PI * 3 * t)) * 0.3 * std::sin(2 * M_PI * 180 * t)) +
               noise(rng);
    }
    return x;
}

double benchMs(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : MERLIN_BENCH_MODELS;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string weights = dir + "/bench.safetensors";
    if (!std::filesystem::exists(weights)) {
        const std::string cmd = std::string("/usr/bin/python3 ") + MERLIN_MODELS_SCRIPT + " --bench " + dir;
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "cannot write the benchmark model (%s)\n", cmd.c_str());
            return 1;
        }
    }
    wrapper_mlx_ctx* ctx = nullptr;
    if (wrapper_mlx_init(&ctx, weights.c_str(), (dir + "/vocab.json").c_str()) != 0) {
        std::fprintf(stderr, "cannot load %s\n", weights.c_str());
        return 1;
    }
    // The encoder alone, on the same stream and weights as the library's.
    mlx_stream stream = mlx_default_gpu_stream_new();
    mlx_map_string_to_array map = mlx_map_string_to_array_new();
    mlx_map_string_to_string meta = mlx_map_string_to_string_new();
    GigaamMlxEncoderWeights_ enc{nullptr};
    if (mlx_load_safetensors(&map, &meta, weights.c_str(), stream) != 0 ||
        gigaam_mlx_conformer_encoder_load_weights(map, stream, &enc) != 0) {
        std::fprintf(stderr, "cannot load the encoder weights\n");
        return 1;
    }
    const std::vector<float> fb = mlx_mel::create_mel_filterbank();
    kiss_fftr_cfg fft = kiss_fftr_alloc(512, 0, nullptr, nullptr);
    const std::vector<float> audio = benchSpeech(16000 * 10);
    {
        // The first evaluation converts the weights to float32 once; not timed.
        const char* warm = wrapper_mlx_decode_greedy(ctx, audio.data(), 16000);
        wrapper_mlx_free_text(warm);
    }
    for (const int seconds : {1, 10}) {
        int32_t frames = 0;
        const std::vector<float> mel =
            mlx_mel::compute_mel_spectrogram(audio.data(), seconds * 16000, fb.data(), fft, &frames);
        const int shape[3] = {1, frames, 64};
        std::vector<double> encoderMs, decodeMs;
        for (int r = 0; r < runs; ++r) {
            Arr features(mlx_array_new_data(mel.data(), shape, 3, MLX_FLOAT32));
            Arr out;
            const auto t0 = Clock::now();
            if (gigaam_mlx_conformer_encoder_forward(enc, features, stream, out.out()) != 0 || mlx_array_eval(out) != 0) {
                std::fprintf(stderr, "encoder failed\n");
                return 1;
            }
            encoderMs.push_back(benchMs(t0));
            const auto t1 = Clock::now();
            const char* text = wrapper_mlx_decode_greedy(ctx, audio.data(), seconds * 16000);
            decodeMs.push_back(benchMs(t1));
            wrapper_mlx_free_text(text);
        }
        const double enc50 = percentile(encoderMs, 0.5), dec50 = percentile(decodeMs, 0.5);
        std::printf("MLX encoder, %2d s (width 768, 16 layers, F 3072): p50 %.0f ms  RTF %.2f;"
                    "  whole decode p50 %.0f ms  RTF %.2f  (%d runs)\n",
                    seconds, enc50, enc50 / (seconds * 1000.0), dec50, dec50 / (seconds * 1000.0), runs);
    }
    kiss_fftr_free(fft);
    gigaam_mlx_conformer_encoder_free_weights(enc);
    mlx_map_string_to_array_free(map);
    mlx_map_string_to_string_free(meta);
    mlx_stream_free(stream);
    wrapper_mlx_free(ctx);
    return 0;
}

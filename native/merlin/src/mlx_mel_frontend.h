// Log-mel features of 16 kHz mono audio: 64 normalised bands every 10 ms,
// frame-major (frame t, band m at 64 t + m). Host code with KISS FFT.
#pragma once

#include <kiss_fftr.h>

#include <cstdint>
#include <vector>

namespace mlx_mel {

constexpr int kMels = 64;
constexpr int kBins = 257;
constexpr int kFft = 512;
constexpr int kWindow = 400;
constexpr int kHop = 160;

// The per-stream cache of the incremental form; a zero-filled one is empty.
struct IncrementalCache {
    std::vector<float> features;
    int32_t frames_done = 0;
    int32_t samples_seen = 0;
};

// Frames of a buffer of `count` samples: none up to 240, else (count-400)/160+1
// truncated towards zero.
int32_t frame_count(int32_t count);

// 64 x 257, row m holding band m's weight per FFT bin.
std::vector<float> create_mel_filterbank();

std::vector<float> compute_mel_spectrogram(const float* samples, int32_t count, const float* filterbank,
                                           kiss_fftr_cfg fft, int32_t* out_frames);

// `samples` is the whole utterance since the cache was emptied; returns the
// cache's storage (all frames so far).
const float* compute_mel_incremental(IncrementalCache* cache, const float* samples, int32_t count,
                                     const float* filterbank, kiss_fftr_cfg fft, int32_t* out_frames);

// Empties the cache; its storage stays allocated.
void reset_incremental(IncrementalCache* cache);

}  // namespace mlx_mel

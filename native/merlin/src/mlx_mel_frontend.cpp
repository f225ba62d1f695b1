/*
 * Turns audio samples into normalised log-mel frames, either for a whole buffer at once or
 * incrementally into a cache. Both forms run melFrame per frame: pre-emphasis, Hann window,
 * zero-padded FFT, power, filterbank, log, then normalisation by per-band mean and deviation. The
 * caller supplies the filterbank from create_mel_filterbank and a KISS FFT configuration, which
 * must be a forward one of kFft points. The window table is shared by all callers and must be
 * filled before melFrame runs.
 */
#include "mlx_mel_frontend.h"

#include "mel_stats.h"

#include <array>
#include <cmath>
#include <mutex>

namespace mlx_mel {
namespace {

using kestrel::kDefaultMelMean;
using kestrel::kDefaultMelStd;
// melFrame indexes the mean and deviation tables by band, so their length must match.
static_assert(kMels == kestrel::kMelStatBands);

constexpr float kPreemphasis = 0.97f;
constexpr float kLogFloor = 5.9604645e-8f;  // 2^-24

float s_hann_window[kWindow];
std::once_flag s_hann_once;

void init_hann_window() {
    // call_once lets several threads reach this together; later calls find the table ready.
    std::call_once(s_hann_once, [] {
        for (int i = 0; i < kWindow; ++i) {
            s_hann_window[i] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * M_PI * i / (kWindow - 1))));
        }
    });
}

// The 66 mel points from 0 to mel(8000 Hz), evenly spaced.
std::array<float, 66> melPoints() {
    std::array<float, 66> p{};
    for (int j = 0; j < 66; ++j) p[j] = static_cast<float>(j * 2840.0232 / 65.0);
    return p;
}

// Pre-emphasised sample i of the buffer (the sample before index 0 is 0).
inline float melPreemph(const float* x, int32_t i) { return i == 0 ? x[0] : x[i] - kPreemphasis * x[i - 1]; }

// Frame t of the buffer into out[64], as the batch and incremental forms share it.
void melFrame(const float* x, int32_t count, int32_t t, const float* filterbank, kiss_fftr_cfg fft, float* out) {
    float buffer[kFft] = {};
    const int32_t start = t * kHop;
    // Samples past the window or past the end of the buffer stay zero. Pre-emphasis reads the
    // sample before the frame, so x must start at the utterance's first sample, not at the frame.
    for (int i = 0; i < kWindow && start + i < count; ++i) buffer[i] = melPreemph(x, start + i) * s_hann_window[i];
    kiss_fft_cpx spectrum[kBins];
    kiss_fftr(fft, buffer, spectrum);
    float power[kBins];
    for (int k = 0; k < kBins; ++k) power[k] = spectrum[k].r * spectrum[k].r + spectrum[k].i * spectrum[k].i;
    for (int m = 0; m < kMels; ++m) {
        const float* row = filterbank + static_cast<size_t>(m) * kBins;
        float e = 0.0f;
        for (int k = 0; k < kBins; ++k) e += row[k] * power[k];
        // The floor keeps silence finite: with e = 0 the log is about -16.6 instead of minus
        // infinity.
        out[m] = (std::log(e + kLogFloor) - kDefaultMelMean[m]) / kDefaultMelStd[m];
    }
}

}  // namespace

// For example, 241 samples give -159/160 + 1 = 1 frame, padded with zeros, 400 give 1 and 560 give
// 2. Without the guard, very short buffers would give a negative count.
int32_t frame_count(int32_t count) { return count <= 240 ? 0 : (count - kWindow) / kHop + 1; }

std::vector<float> create_mel_filterbank() {
    const std::array<float, 66> points = melPoints();
    std::array<float, 66> hz{};
    std::array<int, 66> bin{};
    for (int j = 0; j < 66; ++j) {
        hz[j] = 700.0f * (std::pow(10.0f, points[j] / 2595.0f) - 1.0f);
        bin[j] = static_cast<int>(std::floor(hz[j] * 513.0f / 16000.0f));
    }
    std::vector<float> fb(static_cast<size_t>(kMels) * kBins, 0.0f);
    for (int m = 0; m < kMels; ++m) {
        float* row = fb.data() + static_cast<size_t>(m) * kBins;
        const int left = bin[m], centre = bin[m + 1], right = bin[m + 2];
        // Low bands are narrower than a bin, so edges can coincide and the tests avoid dividing by
        // zero. Band 0 has edges at 0, 27.7 and 56.4 Hz, which fall in bins 0, 0 and 1: the rising
        // side is skipped and bin 0 gets weight 1 before scaling.
        if (centre != left) {
            for (int k = left; k < std::min(centre, kBins); ++k) {
                row[k] = static_cast<float>(k - left) / static_cast<float>(centre - left);
            }
        }
        if (right != centre) {
            for (int k = centre; k < std::min(right, kBins); ++k) {
                row[k] = static_cast<float>(right - k) / static_cast<float>(right - centre);
            }
        }
        const float width = hz[m + 2] - hz[m];
        if (width > 0.0f) {
            // Scaling by 2/width gives each triangle unit area in Hz, so wide bands do not
            // outweigh narrow ones.
            for (int k = 0; k < kBins; ++k) row[k] *= 2.0f / width;
        }
    }
    return fb;
}

std::vector<float> compute_mel_spectrogram(const float* samples, int32_t count, const float* filterbank,
                                           kiss_fftr_cfg fft, int32_t* out_frames) {
    *out_frames = 0;
    const int32_t frames = samples ? frame_count(count) : 0;
    if (frames <= 0) return {};
    init_hann_window();
    std::vector<float> features(static_cast<size_t>(frames) * kMels);
    for (int32_t t = 0; t < frames; ++t) {
        melFrame(samples, count, t, filterbank, fft, features.data() + static_cast<size_t>(t) * kMels);
    }
    *out_frames = frames;
    return features;
}

const float* compute_mel_incremental(IncrementalCache* cache, const float* samples, int32_t count,
                                     const float* filterbank, kiss_fftr_cfg fft, int32_t* out_frames) {
    *out_frames = 0;
    // With nothing new to process, the cached frames are returned unchanged.
    if (count <= cache->samples_seen || count <= 240) {
        *out_frames = cache->frames_done;
        return cache->features.data();
    }
    const int32_t total = frame_count(count);
    if (total <= cache->frames_done) {
        *out_frames = cache->frames_done;
        return cache->features.data();
    }
    const size_t need = static_cast<size_t>(total) * kMels;
    if (cache->features.capacity() < need) cache->features.reserve(need);
    // New frames are appended, so the vector must end exactly at frames_done for frame t to land
    // at 64 t. Growing may move the storage, which invalidates pointers returned by earlier calls.
    cache->features.resize(static_cast<size_t>(cache->frames_done) * kMels);
    init_hann_window();
    float frame[kMels];
    for (int32_t t = cache->frames_done; t < total; ++t) {
        melFrame(samples, count, t, filterbank, fft, frame);
        cache->features.insert(cache->features.end(), frame, frame + kMels);
    }
    cache->frames_done = total;
    cache->samples_seen = count;
    *out_frames = total;
    return cache->features.data();
}

void reset_incremental(IncrementalCache* cache) {
    cache->features.clear();
    // Both counters must go back to zero with the features; otherwise a new utterance shorter than
    // samples_seen would be taken for one already processed.
    cache->frames_done = 0;
    cache->samples_seen = 0;
}

}  // namespace mlx_mel

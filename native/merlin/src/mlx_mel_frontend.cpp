#include "mlx_mel_frontend.h"

#include <array>
#include <cmath>
#include <mutex>

namespace mlx_mel {
namespace {

constexpr float kPreemphasis = 0.97f;
constexpr float kLogFloor = 5.9604645e-8f;  // 2^-24

constexpr std::array<float, kMels> kDefaultMelMean = {
    -11.752969f, -11.156786f, -10.79613f, -10.406525f, -9.989875f, -9.645574f, -8.646282f, -8.329443f,
    -8.568102f,  -8.375474f,  -7.603723f, -7.422123f,  -7.141924f, -6.960424f, -6.748525f, -6.640223f,
    -6.511264f,  -6.013489f,  -5.853612f, -5.681768f,  -5.553866f, -5.476826f, -5.379668f, -5.291054f,
    -4.933337f,  -4.879503f,  -4.766984f, -4.69088f,   -4.622134f, -4.309837f, -4.243354f, -4.197563f,
    -4.146391f,  -4.088113f,  -3.833103f, -3.78554f,   -3.736054f, -3.542538f, -3.502151f, -3.448844f,
    -3.456045f,  -3.289516f,  -3.120418f, -3.093937f,  -3.07694f,  -3.043338f, -3.024234f, -2.882544f,
    -2.785025f,  -2.769876f,  -2.651398f, -2.651231f,  -2.632539f, -2.579151f, -2.528796f, -2.450864f,
    -2.380744f,  -2.376272f,  -2.304246f, -2.267281f,  -2.254843f, -2.218019f, -2.223082f, -2.269881f};

constexpr std::array<float, kMels> kDefaultMelStd = {
    2.330044f, 1.965364f, 2.014666f, 2.064013f, 2.062743f, 2.061173f, 1.861063f, 1.849278f,
    1.946989f, 1.952213f, 1.757337f, 1.775476f, 1.760884f, 1.740182f, 1.671782f, 1.659852f,
    1.65769f,  1.575744f, 1.538743f, 1.523996f, 1.509767f, 1.48467f,  1.486557f, 1.492147f,
    1.438553f, 1.466297f, 1.452658f, 1.441506f, 1.415368f, 1.371976f, 1.353375f, 1.360003f,
    1.367031f, 1.339007f, 1.298589f, 1.306533f, 1.299357f, 1.298595f, 1.304361f, 1.27582f,
    1.313879f, 1.310752f, 1.268492f, 1.254599f, 1.28866f,  1.271036f, 1.26493f,  1.264253f,
    1.254303f, 1.282829f, 1.267127f, 1.274741f, 1.286353f, 1.307385f, 1.303141f, 1.301519f,
    1.306455f, 1.329425f, 1.329456f, 1.320668f, 1.339614f, 1.330343f, 1.359989f, 1.362183f};

float s_hann_window[kWindow];
std::once_flag s_hann_once;

void init_hann_window() {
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
    for (int i = 0; i < kWindow && start + i < count; ++i) buffer[i] = melPreemph(x, start + i) * s_hann_window[i];
    kiss_fft_cpx spectrum[kBins];
    kiss_fftr(fft, buffer, spectrum);
    float power[kBins];
    for (int k = 0; k < kBins; ++k) power[k] = spectrum[k].r * spectrum[k].r + spectrum[k].i * spectrum[k].i;
    for (int m = 0; m < kMels; ++m) {
        const float* row = filterbank + static_cast<size_t>(m) * kBins;
        float e = 0.0f;
        for (int k = 0; k < kBins; ++k) e += row[k] * power[k];
        out[m] = (std::log(e + kLogFloor) - kDefaultMelMean[m]) / kDefaultMelStd[m];
    }
}

}  // namespace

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
    cache->frames_done = 0;
    cache->samples_seen = 0;
}

}  // namespace mlx_mel

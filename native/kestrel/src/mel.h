// Log-mel features: the 64-band normalised features of the CTC and RNNT
// models and the 128-band features of the Nemotron family.
#pragma once

#include <kiss_fftr.h>

#include <vector>

namespace kestrel {

constexpr int kSampleRate = 16000;
constexpr int kNfft = 512;
constexpr int kBins = kNfft / 2 + 1;  // 257
constexpr int kWindow = 400;
constexpr int kHop = 160;
constexpr int kMels = 64;
constexpr int kNemotronMels = 128;
constexpr float kPreemphasis = 0.97f;

// 64 x 257, row-major: the 64-band filterbank.
std::vector<float> createMelFilterbank();
// 128 x 257, row-major: Slaney mel scale with Slaney area normalisation.
std::vector<float> createMelFilterbankSlaney();

// The symmetric 400-point Hann window, w[0] = w[399] = 0.
std::vector<float> hannWindow();
// The process-wide copy used for streaming frames, built once.
const float* sharedHannWindow();

// 64 x T band-major normalised features of n samples; T in *frames (0 for
// 240 samples or fewer).
std::vector<float> computeMelSpectrogram(const float* x, int n, const float* filterbank, kiss_fftr_cfg fft,
                                         int* frames);
// One normalised 64-band frame starting at sample `start` of the whole stream
// buffer x[0..n) (x[-1] = 0), with the shared window.
void computeMelFrame(const float* x, int n, int start, const float* filterbank, kiss_fftr_cfg fft, float out[kMels]);
// 128 x F band-major Nemotron features (not normalised); F in *frames.
std::vector<float> computeNemotronFeatures(const float* x, int n, const float* filterbank, kiss_fftr_cfg fft,
                                           int* frames);

// The statistics in force (64 values each).
const float* melMean();
const float* melStd();

}  // namespace kestrel

// Model runs shared by batch and streaming decoding.
#pragma once

#include "context.h"

#include <vector>

namespace kestrel {

// Channels-first copy of an encoder output value ([1, D, T] or [D, T]):
// false when it has fewer than two dimensions, no data, a non-positive size
// or fewer elements than its shape claims.
bool copyEncoderOutput(const OrtApi* api, OrtValue* value, std::vector<float>& out, int* frames, int* dim);

// Log-probabilities [T'][V] of the CTC model; empty on failure.
std::vector<float> run_asr_inference(wrapper_stt_ctx* ctx, const float* samples, int n, int* T, int* V);
// Encoder output [dim][frames] of the RNNT encoder over the 64-band features
// computed with `fft`; empty on failure.
std::vector<float> run_rnnt_encoder(wrapper_stt_ctx* ctx, kiss_fftr_cfg fft, const float* samples, int n,
                                    int* frames, int* dim);
// Encoder output of the TDT front end and encoder; empty on failure.
std::vector<float> run_tdt_encoder(wrapper_stt_ctx* ctx, const float* samples, int n, int* frames, int* dim);
// Encoder output of the cache-aware encoder walked window by window over the
// 128-band features; empty on failure.
std::vector<float> run_nemotron_encoder(wrapper_stt_ctx* ctx, const float* samples, int n, int* frames, int* dim);

}  // namespace kestrel

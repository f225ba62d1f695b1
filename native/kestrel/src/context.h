// The engine context behind every wrapper_stt_* handle, and the ONNX Runtime
// helpers the library's parts share.
#pragma once

#include "kestrel.h"
#include "mel.h"
#include "ort_util.h"
#include "transducer_decoder.h"
#include "vocab.h"

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrel {

constexpr int kVadStateSize = 2 * 1 * 128;
constexpr int kVadContext = 64;

}  // namespace kestrel

struct wrapper_stt_ctx {
    const OrtApi* api = nullptr;
    OrtEnv* env = nullptr;
    OrtSessionOptions* session_options = nullptr;
    OrtMemoryInfo* memory_info = nullptr;
    int32_t mode = 0;
    OrtSession* asr_session = nullptr;
    OrtSession* encoder_session = nullptr;
    OrtSession* decoder_session = nullptr;
    OrtSession* joint_session = nullptr;
    int32_t enc_dim = 0;
    int32_t pred_hidden = 0;
    OrtSession* vad_session = nullptr;
    float vad_state[kestrel::kVadStateSize] = {};
    float vad_context[kestrel::kVadContext] = {};
    int64_t vad_sample_rate = 16000;
    ctc_vocab* vocab = nullptr;
    void* lm = nullptr;
    std::vector<float> mel_filterbank;
    kiss_fftr_cfg fft = nullptr;
    int32_t use_gpu = 0;
    std::vector<float> mel_cache;
    int32_t mel_cache_frames = 0;
    int32_t samples_seen = 0;
    std::vector<float> decoder_h;
    std::vector<float> decoder_c;
    bool has_last_token = false;
    int32_t last_token = 0;
    std::unique_ptr<kestrel::TransducerDecoder> decoder;
    OrtSession* frontend_session = nullptr;
    OrtSession* decoder_joint_session = nullptr;
    int32_t feat_dim = 0, state_layers = 0, state_hidden = 0, joint_output_dim = 0;
    std::vector<float> nemotron_filterbank;
    int32_t window_size = 0, chunk_shift = 0;
    int32_t cache_last_channel_dim1 = 0, cache_last_channel_dim2 = 0, cache_last_channel_dim3 = 0;
    int32_t cache_last_time_dim1 = 0, cache_last_time_dim2 = 0, cache_last_time_dim3 = 0;
    int32_t pred_rnn_layers = 0;
    int32_t prompt_index = 101;
    std::vector<std::string> decoder_input_names, decoder_output_names;
};

struct wrapper_stt_stream {
    kiss_fftr_cfg fft = nullptr;
};

namespace kestrel {

// The runtime's message of a failed call ("unknown" when it has none); the
// status is released.
std::string statusMessage(const OrtApi* api, OrtStatus* status);
// Releases everything the context owns, then the context (no log line).
void releaseContext(wrapper_stt_ctx* ctx);
// A fresh "" for text results.
char* emptyText();

}  // namespace kestrel

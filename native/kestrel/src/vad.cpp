// The Silero voice-activity detector: a VAD-only context, one probability
// per call, the recurrent state and the last 64 samples kept in the context.
#include "context.h"
#include "log.h"
#include "ort_util.h"

#include <onnxruntime_session_options_config_keys.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace kestrel {
namespace {

// Run errors logged so far in this process (only the first three are).
int vad_err_count = 0;

// Releases the handles that exist and clears their slots, so an array that was filled only part of
// the way before a failure can be passed as it is.
void releaseValues(const OrtApi* api, OrtValue** values, int n) {
    for (int i = 0; i < n; ++i) {
        if (values[i]) api->ReleaseValue(values[i]);
        values[i] = nullptr;
    }
}

// Borrows the tensor's own buffer, so the pointer is good only until the value is released; null
// when ONNX Runtime reports an error.
const float* floatData(const OrtApi* api, OrtValue* value) {
    void* data = nullptr;
    if (OrtStatus* st = api->GetTensorMutableData(value, &data)) {
        api->ReleaseStatus(st);
        return nullptr;
    }
    return static_cast<const float*>(data);
}

}  // namespace
}  // namespace kestrel

using namespace kestrel;

extern "C" {

// Builds the context step by step, the environment and the options before the session that is
// created from them. *out is written only on success; each failure after the allocation hands the
// half-built context to releaseContext and returns -1.
int32_t wrapper_stt_vad_init(wrapper_stt_ctx** out, const char* vad_model) {
    if (!out || !vad_model) return -1;
    auto* ctx = new (std::nothrow) wrapper_stt_ctx();
    if (!ctx) return -1;
    ctx->mode = -1;
    ctx->vad_sample_rate = 16000;
    ctx->api = ortApi();
    if (!ctx->api) {
        logLine("vad_init: не удалось получить ORT API");
        releaseContext(ctx);
        return -1;
    }
    const OrtApi* api = ctx->api;
    if (OrtStatus* st = api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "stt_vad", &ctx->env)) {
        logLine("vad_init: CreateEnv ошибка: %s", statusMessage(api, st).c_str());
        releaseContext(ctx);
        return -1;
    }
    if (OrtStatus* st = api->CreateSessionOptions(&ctx->session_options)) {
        api->ReleaseStatus(st);
        releaseContext(ctx);
        return -1;
    }
    // The thread count, the spinning switch and the optimization level are tuning only: an error
    // from them is released and loading goes on, whereas a failure of the environment, options,
    // memory info or session ends the init.
    if (OrtStatus* st = api->SetIntraOpNumThreads(ctx->session_options, intraOpThreads(2))) api->ReleaseStatus(st);
    // A 32 ms frame is a fraction of a millisecond of work: the pool's
    // thread sleeps between frames instead of spinning, which took about a
    // quarter of a processor for as long as capture ran.
    if (OrtStatus* st = api->AddSessionConfigEntry(ctx->session_options, kOrtSessionOptionsConfigAllowIntraOpSpinning, "0"))
        api->ReleaseStatus(st);
    if (OrtStatus* st = api->SetSessionGraphOptimizationLevel(ctx->session_options, ORT_ENABLE_ALL))
        api->ReleaseStatus(st);
    if (OrtStatus* st = api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &ctx->memory_info)) {
        api->ReleaseStatus(st);
        releaseContext(ctx);
        return -1;
    }
    logLine("vad_init: загрузка VAD: %s", vad_model);
    if (OrtStatus* st = api->CreateSession(ctx->env, vad_model, ctx->session_options, &ctx->vad_session)) {
        ctx->vad_session = nullptr;
        logLine("vad_init: VAD ошибка: %s", statusMessage(api, st).c_str());
        releaseContext(ctx);
        return -1;
    }
    *out = ctx;
    logLine("vad_init: VAD-only контекст создан (CPU, 2 threads)");
    return 0;
}

// Returns the first float of the model's output. Bad arguments and failed steps give -1, which no
// probability can be; a context without a VAD session answers 1. Each run depends on the samples
// and state left by the previous one, so the pieces of a recording must come in order and calls on
// one context must not overlap.
float wrapper_stt_vad(wrapper_stt_ctx* ctx, const float* samples, int32_t n) {
    if (!ctx || !samples || n < 1) return -1.0f;
    if (!ctx->vad_session) return 1.0f;
    const OrtApi* api = ctx->api;

    std::vector<float> input;
    try {
        // The kept samples go in front of the new ones: with 64 of them, a 512-sample piece (32 ms
        // at 16 kHz) becomes 576 floats. The allocation is guarded because an exception must not
        // leave a C function.
        input.resize(static_cast<size_t>(n) + kVadContext);
    } catch (...) {
        logCaught(__func__);
        return -1.0f;
    }
    // This copy has to precede the update below, which overwrites the same samples.
    std::copy(ctx->vad_context, ctx->vad_context + kVadContext, input.begin());
    std::copy(samples, samples + n, input.begin() + kVadContext);
    // The context moves on before the run, whatever its outcome.
    if (n >= kVadContext) {
        std::copy(samples + n - kVadContext, samples + n, ctx->vad_context);
    } else {
        // A piece shorter than the context: with n = 20 and 64 kept samples, the newest 44 slide
        // to the front and the 20 new ones fill places 44 to 63. Source and target overlap, hence
        // memmove.
        std::memmove(ctx->vad_context, ctx->vad_context + n, sizeof(float) * (kVadContext - n));
        std::copy(samples, samples + n, ctx->vad_context + (kVadContext - n));
    }

    OrtValue* inputs[3] = {nullptr, nullptr, nullptr};
    const int64_t inputShape[2] = {1, static_cast<int64_t>(input.size())};
    const int64_t stateShape[3] = {2, 1, 128};
    // These tensors wrap the given memory without copying it, so input and the context's buffers
    // must stay in place until the values are released. Each later creation runs only if the one
    // before succeeded, so st holds the first error.
    OrtStatus* st = api->CreateTensorWithDataAsOrtValue(ctx->memory_info, input.data(), input.size() * sizeof(float),
                                                        inputShape, 2, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs[0]);
    if (!st)
        st = api->CreateTensorWithDataAsOrtValue(ctx->memory_info, ctx->vad_state, sizeof ctx->vad_state, stateShape, 3,
                                                 ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs[1]);
    if (!st)
        st = api->CreateTensorWithDataAsOrtValue(ctx->memory_info, &ctx->vad_sample_rate, sizeof ctx->vad_sample_rate,
                                                 nullptr, 0, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &inputs[2]);
    if (st) {
        api->ReleaseStatus(st);
        releaseValues(api, inputs, 3);
        return -1.0f;
    }

    static const char* const kInputNames[3] = {"input", "state", "sr"};
    static const char* const kOutputNames[2] = {"output", "stateN"};
    // Null slots make ONNX Runtime allocate the outputs, so the new state does not land in
    // vad_state while the run still reads it as an input.
    OrtValue* outputs[2] = {nullptr, nullptr};
    st = api->Run(ctx->vad_session, nullptr, kInputNames, inputs, 3, kOutputNames, 2, outputs);
    if (st) {
        // The limit keeps a model that fails on every frame from flooding the log; past it the
        // status still has to be released.
        if (vad_err_count < 3) {
            logLine("VAD Run ошибка: %s", statusMessage(api, st).c_str());
            ++vad_err_count;
        } else {
            api->ReleaseStatus(st);
        }
        releaseValues(api, outputs, 2);
        releaseValues(api, inputs, 3);
        return -1.0f;
    }

    float probability = -1.0f;
    if (floatCount(api, outputs[0]) >= 1) {
        if (const float* p = floatData(api, outputs[0])) probability = p[0];
    }
    // Only a whole state of the expected size replaces the old one.
    if (floatCount(api, outputs[1]) >= static_cast<size_t>(kVadStateSize)) {
        if (const float* s = floatData(api, outputs[1])) std::copy(s, s + kVadStateSize, ctx->vad_state);
    }
    releaseValues(api, outputs, 2);
    releaseValues(api, inputs, 3);
    return probability;
}

// Call it between unrelated recordings, or the first result of the new one is influenced by the
// end of the last.
void wrapper_stt_reset(wrapper_stt_ctx* ctx) {
    if (!ctx) return;
    std::fill(std::begin(ctx->vad_state), std::end(ctx->vad_state), 0.0f);
    std::fill(std::begin(ctx->vad_context), std::end(ctx->vad_context), 0.0f);
    logLine("VAD state сброшен");
}

}  // extern "C"

// The engine context: creation of a full recogniser, release, and the text
// and decode exports.
#include "context.h"
#include "log.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace kestrel {

std::string statusMessage(const OrtApi* api, OrtStatus* status) {
    if (!status) return "unknown";
    const char* m = api->GetErrorMessage(status);
    std::string text = (m && *m) ? m : "unknown";
    api->ReleaseStatus(status);
    return text;
}

const OrtApi* ortApi() {
    const OrtApiBase* base = OrtGetApiBase();
    return base ? base->GetApi(kOrtApiVersion) : nullptr;
}

void releaseContext(wrapper_stt_ctx* ctx) {
    if (!ctx) return;
    std::free(ctx->fft);
    ctx->fft = nullptr;
    // The language model and vocabulary belong to the decoders' part; they
    // are never set yet.
    const OrtApi* api = ctx->api;
    if (api) {
        for (OrtSession** s : {&ctx->asr_session, &ctx->encoder_session, &ctx->decoder_session, &ctx->joint_session,
                               &ctx->frontend_session, &ctx->decoder_joint_session}) {
            if (*s) api->ReleaseSession(*s);
            *s = nullptr;
        }
    }
    ctx->decoder.reset();
    if (api) {
        if (ctx->vad_session) api->ReleaseSession(ctx->vad_session);
        if (ctx->memory_info) api->ReleaseMemoryInfo(ctx->memory_info);
        if (ctx->session_options) api->ReleaseSessionOptions(ctx->session_options);
        if (ctx->env) api->ReleaseEnv(ctx->env);
    }
    delete ctx;
}

char* emptyText() { return strdup(""); }

namespace {

// Detects the model family from the files next to the model name and loads
// its sessions. The family loaders are not part of this build yet.
int loadModelFamily(wrapper_stt_ctx*, const char* prefix) {
    logLine("Загрузка модели невозможна: семейства моделей ещё не поддерживаются (%s)", prefix);
    return -1;
}

}  // namespace
}  // namespace kestrel

using namespace kestrel;

extern "C" {

int32_t wrapper_stt_init(wrapper_stt_ctx** out, const char* vad_model, const char* asr_model, const char* lm_path,
                         const char* vocab_path, int32_t use_gpu) {
    (void)vad_model;
    (void)lm_path;
    (void)vocab_path;
    if (!out || !asr_model) return -1;
    auto* ctx = new (std::nothrow) wrapper_stt_ctx();
    if (!ctx) return -1;
    ctx->prompt_index = 101;
    ctx->use_gpu = use_gpu;
    ctx->vad_sample_rate = 16000;
    const auto fail = [ctx] {
        releaseContext(ctx);
        return -1;
    };
    try {
        ctx->mel_filterbank = createMelFilterbank();
    } catch (const std::bad_alloc&) {
        return fail();
    }
    ctx->fft = kiss_fftr_alloc(kNfft, 0, nullptr, nullptr);
    if (!ctx->fft) {
        logLine("Ошибка аллокации KissFFT (n_fft=%d)", kNfft);
        return fail();
    }
    logLine("KissFFT инициализирован (n_fft=%d, O(n log n))", kNfft);
    ctx->api = ortApi();
    if (!ctx->api) {
        logLine("Не удалось получить ORT API");
        return fail();
    }
    const OrtApi* api = ctx->api;
    if (OrtStatus* st = api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "kestrel", &ctx->env)) {
        logLine("CreateEnv ошибка: %s", statusMessage(api, st).c_str());
        return fail();
    }
    if (OrtStatus* st = api->CreateSessionOptions(&ctx->session_options)) {
        api->ReleaseStatus(st);
        return fail();
    }
    if (ctx->use_gpu) {
        logLine("macOS: CoreML EP пропущен (fragmentation regression, см. [FIX 2026-09-13]) — fallback на CPU");
        ctx->use_gpu = 0;
    }
    if (OrtStatus* st = api->SetIntraOpNumThreads(ctx->session_options, 4)) api->ReleaseStatus(st);
    if (OrtStatus* st = api->SetSessionGraphOptimizationLevel(ctx->session_options, ORT_ENABLE_ALL))
        api->ReleaseStatus(st);
    if (OrtStatus* st = api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &ctx->memory_info)) {
        api->ReleaseStatus(st);
        logLine("CreateMemoryInfo ошибка");
        return fail();
    }
    if (loadModelFamily(ctx, asr_model) != 0) return fail();
    // The VAD session, vocabulary and language model follow the family
    // loaders; a context is only handed out once it is complete.
    return fail();
}

void wrapper_stt_free(wrapper_stt_ctx* ctx) {
    if (!ctx) return;
    releaseContext(ctx);
    logLine("Ресурсы освобождены");
}

void wrapper_stt_free_text(char* text) { std::free(text); }

char* wrapper_stt_decode_greedy(wrapper_stt_ctx*, const float*, int32_t) { return emptyText(); }

char* wrapper_stt_decode_beam(wrapper_stt_ctx*, const float*, int32_t, int32_t, float, float) { return emptyText(); }

wrapper_stt_stream* wrapper_stt_init_stream(wrapper_stt_ctx*) { return nullptr; }

char* wrapper_stt_decode_greedy_with_stream(wrapper_stt_ctx*, wrapper_stt_stream*, const float*, int32_t) {
    return emptyText();
}

void wrapper_stt_free_stream(wrapper_stt_stream* stream) {
    if (!stream) return;
    std::free(stream->fft);
    delete stream;
}

char* wrapper_stt_push_audio(wrapper_stt_ctx*, const float*, int32_t) { return emptyText(); }

void wrapper_stt_reset_stream(wrapper_stt_ctx* ctx) {
    if (!ctx) return;
    ctx->mel_cache.clear();
    ctx->mel_cache_frames = 0;
    ctx->samples_seen = 0;
}

}  // extern "C"

// The engine context: creation of a full recogniser and its release.
#include "context.h"
#include "ctc_decoder.h"
#include "families.h"
#include "log.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace kestrel {

// Takes ownership of the status. The message pointer belongs to it, so the text is copied before
// the release, and callers must not release the status again.
std::string statusMessage(const OrtApi* api, OrtStatus* status) {
    if (!status) return "unknown";
    const char* m = api->GetErrorMessage(status);
    std::string text = (m && *m) ? m : "unknown";
    api->ReleaseStatus(status);
    return text;
}

// Also accepts a half-built context, since its handles start as null and unset ones are skipped. A
// null api means initialisation stopped before any runtime object was created. Sessions and the
// decoder go first and the environment last, because the sessions were created from it.
void releaseContext(wrapper_stt_ctx* ctx) {
    if (!ctx) return;
    std::free(ctx->fft);
    ctx->fft = nullptr;
    if (ctx->lm) kenlm_free(ctx->lm);
    ctx->lm = nullptr;
    ctc_vocab_free(ctx->vocab);
    ctx->vocab = nullptr;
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

// Even the empty result is heap memory, so callers can free every text the same way.
char* emptyText() { return strdup(""); }

}  // namespace kestrel

using namespace kestrel;

extern "C" {

// Builds the context step by step and stores it in *out only at the end. FFT, runtime or speech
// model failures end the call with -1, while a VAD model or vocabulary that fails to load is
// logged and tolerated.
int32_t wrapper_stt_init(wrapper_stt_ctx** out, const char* vad_model, const char* asr_model, const char* lm_path,
                         const char* vocab_path, int32_t use_gpu) {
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
    } catch (...) {
        logCaught(__func__);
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
    // A GPU request is not an error: the flag is cleared, so the closing log line reports gpu=0.
    if (ctx->use_gpu) {
        logLine("macOS: CoreML EP пропущен (fragmentation regression, см. [FIX 2026-09-13]) — fallback на CPU");
        ctx->use_gpu = 0;
    }
    // Thread count and optimisation level are only tuning, so a failure here just releases the
    // status and initialisation goes on.
    if (OrtStatus* st = api->SetIntraOpNumThreads(ctx->session_options, intraOpThreads(4))) api->ReleaseStatus(st);
    if (OrtStatus* st = api->SetSessionGraphOptimizationLevel(ctx->session_options, ORT_ENABLE_ALL))
        api->ReleaseStatus(st);
    if (OrtStatus* st = api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &ctx->memory_info)) {
        api->ReleaseStatus(st);
        logLine("CreateMemoryInfo ошибка");
        return fail();
    }
    if (loadModelFamily(ctx, asr_model) != 0) return fail();
    if (vad_model) {
        logLine("Загрузка VAD модели: %s", vad_model);
        if (OrtStatus* st = api->CreateSession(ctx->env, vad_model, ctx->session_options, &ctx->vad_session)) {
            // With the session null, the closing log line reports vad=no and releaseContext skips
            // it.
            ctx->vad_session = nullptr;
            logLine("VAD ошибка (не критично): %s", statusMessage(api, st).c_str());
        } else {
            logLine("VAD модель загружена");
        }
    }
    if (vocab_path) {
        // Without a vocabulary initialisation still returns 0, but the batch decode functions then
        // answer "" because they test ctx->vocab first.
        ctx->vocab = ctc_vocab_load(vocab_path);
        if (!ctx->vocab) logLine("ПРЕДУПРЕЖДЕНИЕ: словарь не загружен");
    }
    // Only the CTC beam search accepts a language model, hence the mode test, which has to follow
    // loading of the model family. kenlm_load returns NULL here, so the log reports lm=no.
    if (lm_path && ctx->mode == 0) ctx->lm = kenlm_load(lm_path);
    *out = ctx;
    logLine("Инициализация завершена (mode=%s, gpu=%d, vad=%s, lm=%s)", familyName(ctx->mode), ctx->use_gpu,
            ctx->vad_session ? "yes" : "no", ctx->lm ? "yes" : "no");
    return 0;
}

void wrapper_stt_free(wrapper_stt_ctx* ctx) {
    if (!ctx) return;
    releaseContext(ctx);
    logLine("Ресурсы освобождены");
}

void wrapper_stt_free_text(char* text) { std::free(text); }

}  // extern "C"

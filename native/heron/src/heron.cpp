// libheron's exports over whisper.cpp. No state of its own apart from the
// log callback it installs.
#include "heron.h"
#include "heron_internal.h"

#include <string>

using heron::logLine;
using heron::Request;
using heron::Variant;

namespace {

const char kEmpty[] = "";
// The windowed and bounded transcriptions' result when the abort flag was
// raised, and the bounded one's when its time ran out.
constexpr int32_t kAborted = -2;
constexpr int32_t kTimeUp = -3;
// whisper.cpp's timestamps: 20 ms each, up to its 30 s window.
constexpr int64_t kSamplesPerTimestamp = 320;
constexpr int32_t kLastTimestamp = 1500;

bool missing(whisper_context* ctx, const float* samples, int32_t n) {
    return ctx == nullptr || samples == nullptr || n < 1;
}

int32_t run(whisper_context* ctx, whisper_state* state, const float* samples, int32_t n, const Request& r) {
    const whisper_full_params params = heron::fullParams(r);
    // Also inside the encoder and each decoder step, not only between them.
    const heron::GraphAbortScope graphAbort(params.abort_callback, params.abort_callback_user_data);
    if (state != nullptr) return whisper_full_with_state(ctx, state, params, samples, n);
    return whisper_full(ctx, params, samples, n);
}

bool segmentOk(int32_t segment, int32_t count) { return segment >= 0 && segment < count; }

// The kept tokens' mean log-probability and the first segment's no-speech
// probability, as whisper judged the pass.
void readFigures(whisper_context* ctx, heron_pass_figures& f) {
    double sum = 0;
    int64_t count = 0;
    const int segments = whisper_full_n_segments(ctx);
    for (int s = 0; s < segments; ++s) {
        const int n = whisper_full_n_tokens(ctx, s);
        for (int t = 0; t < n; ++t) {
            sum += whisper_full_get_token_data(ctx, s, t).plog;
            ++count;
        }
    }
    f.avg_logprob = count > 0 ? float(sum / double(count)) : 0.0f;
    f.no_speech_prob = segments > 0 ? whisper_full_get_segment_no_speech_prob(ctx, 0) : 0.0f;
}

}  // namespace

extern "C" {

whisper_context* wrapper_init(const char* model_path) {
    if (model_path == nullptr) {
        logLine("ОШИБКА: model_path == NULL");
        return nullptr;
    }
    whisper_log_set(heron::quietGgmlLog, nullptr);
    logLine(std::string("Загрузка модели: ") + model_path);
    if (const auto problem = heron::modelFileProblem(model_path)) {
        logLine("ОШИБКА: не модель whisper (" + *problem + "): " + model_path);
        logLine("ОШИБКА: не удалось загрузить модель");
        return nullptr;
    }
    whisper_context_params cparams = whisper_context_default_params();
    cparams.use_gpu = true;
    whisper_context* ctx = whisper_init_from_file_with_params(model_path, cparams);
    if (ctx == nullptr) {
        logLine("ОШИБКА: не удалось загрузить модель");
        return nullptr;
    }
    logLine("Модель загружена");
    return ctx;
}

void wrapper_free(whisper_context* ctx) {
    if (ctx == nullptr) return;
    logLine("Освобождение контекста");
    whisper_free(ctx);
}

whisper_state* wrapper_init_state(whisper_context* ctx) {
    if (ctx == nullptr) {
        logLine("ОШИБКА: wrapper_init_state ctx == NULL");
        return nullptr;
    }
    whisper_state* state = whisper_init_state(ctx);
    if (state == nullptr) logLine("ОШИБКА: whisper_init_state вернул NULL");
    return state;
}

void wrapper_free_state(whisper_state* state) {
    if (state != nullptr) whisper_free_state(state);
}

int32_t wrapper_transcribe(whisper_context* ctx, const float* samples, int32_t n_samples, const char* language,
                           int32_t n_threads) {
    if (missing(ctx, samples, n_samples)) return -1;
    return run(ctx, nullptr, samples, n_samples, Request{Variant::plain, language, n_threads});
}

int32_t wrapper_transcribe_with_prompt(whisper_context* ctx, const float* samples, int32_t n_samples,
                                       const char* language, int32_t n_threads, const char* initial_prompt) {
    if (missing(ctx, samples, n_samples)) return -1;
    Request r{Variant::withPrompt, language, n_threads};
    r.prompt = initial_prompt;
    return run(ctx, nullptr, samples, n_samples, r);
}

int32_t wrapper_transcribe_tuned(whisper_context* ctx, const float* samples, int32_t n_samples,
                                 const char* language, int32_t n_threads, float temperature, int32_t beam_size,
                                 int32_t best_of, const char* initial_prompt) {
    if (missing(ctx, samples, n_samples)) return -1;
    return run(ctx, nullptr, samples, n_samples,
               Request{Variant::tuned, language, n_threads, temperature, beam_size, best_of, initial_prompt});
}

int32_t wrapper_transcribe_with_state(whisper_context* ctx, whisper_state* state, const float* samples,
                                      int32_t n_samples, const char* language, int32_t n_threads) {
    if (state == nullptr || missing(ctx, samples, n_samples)) return -1;
    return run(ctx, state, samples, n_samples, Request{Variant::withState, language, n_threads});
}

int32_t wrapper_transcribe_tuned_with_state(whisper_context* ctx, whisper_state* state, const float* samples,
                                            int32_t n_samples, const char* language, int32_t n_threads,
                                            float temperature, int32_t beam_size, int32_t best_of,
                                            const char* initial_prompt) {
    if (state == nullptr || missing(ctx, samples, n_samples)) return -1;
    return run(ctx, state, samples, n_samples,
               Request{Variant::tunedWithState, language, n_threads, temperature, beam_size, best_of,
                       initial_prompt});
}

int32_t wrapper_transcribe_windowed(whisper_context* ctx, const float* samples, int32_t n_samples,
                                    const char* language, int32_t n_threads, float temperature, int32_t beam_size,
                                    int32_t best_of, const char* initial_prompt, int32_t window_ms, int32_t fallback,
                                    const int32_t* abort_flag) {
    if (missing(ctx, samples, n_samples)) return -1;
    Request r{Variant::windowed, language, n_threads, temperature, beam_size, best_of, initial_prompt};
    r.windowMs = window_ms;
    r.modelAudioCtx = whisper_model_n_audio_ctx(ctx);
    r.fallback = fallback != 0;
    r.abortFlag = abort_flag;
    const int32_t rc = run(ctx, nullptr, samples, n_samples, r);
    // whisper.cpp may end an aborted decode between windows as if it were
    // done: a raised flag always means the text is not to be used.
    if (rc == 0 && abort_flag != nullptr && __atomic_load_n(abort_flag, __ATOMIC_RELAXED) != 0) return kAborted;
    return rc;
}

int32_t wrapper_transcribe_bounded(whisper_context* ctx, const float* samples, int32_t n_samples, const char* language,
                                   int32_t n_threads, float temperature, int32_t beam_size, int32_t best_of,
                                   const char* initial_prompt, int32_t window_ms, int32_t max_tokens,
                                   int32_t time_limit_ms, const int32_t* abort_flag, heron_pass_figures* figures) {
    if (missing(ctx, samples, n_samples)) return -1;
    const int64_t started = heron::monotonicNs();
    heron::PassBounds bounds;
    bounds.abortFlag = abort_flag;
    bounds.deadlineNs = time_limit_ms > 0 ? started + int64_t(time_limit_ms) * 1000000 : 0;
    bounds.maxTokens = max_tokens > 0 ? max_tokens : 0;
    bounds.eot = whisper_token_eot(ctx);
    bounds.timestampBegin = whisper_token_beg(ctx);
    const int64_t audioTimestamps = (int64_t(n_samples) + kSamplesPerTimestamp - 1) / kSamplesPerTimestamp;
    bounds.audioEnd = bounds.timestampBegin + whisper_token(audioTimestamps < kLastTimestamp ? audioTimestamps : kLastTimestamp);
    bounds.vocabulary = whisper_n_vocab(ctx);
    Request r{Variant::bounded, language, n_threads, temperature, beam_size, best_of, initial_prompt};
    r.windowMs = window_ms;
    r.modelAudioCtx = whisper_model_n_audio_ctx(ctx);
    r.fallback = false;
    r.abortFlag = abort_flag;
    r.bounds = &bounds;
    int32_t rc = run(ctx, nullptr, samples, n_samples, r);
    // whisper.cpp ends a pass stopped between windows as if it were done.
    if (bounds.flagRaised || (abort_flag != nullptr && __atomic_load_n(abort_flag, __ATOMIC_RELAXED) != 0)) {
        rc = kAborted;
    } else if (bounds.timeUp) {
        rc = kTimeUp;
    }
    if (figures != nullptr) {
        heron_pass_figures f{};
        f.tokens = bounds.tokens();
        f.budget_reached = bounds.budgetReached ? 1 : 0;
        f.loop_cut = bounds.loopCut ? 1 : 0;
        f.windows = bounds.windows;
        f.elapsed_ms = int32_t((heron::monotonicNs() - started) / 1000000);
        if (rc == 0) readFigures(ctx, f);
        *figures = f;
    }
    return rc;
}

// Read-out from the context.

int32_t wrapper_n_segments(whisper_context* ctx) { return ctx ? whisper_full_n_segments(ctx) : 0; }

static bool ctxSegment(whisper_context* ctx, int32_t segment) {
    return ctx != nullptr && segmentOk(segment, whisper_full_n_segments(ctx));
}
static bool ctxToken(whisper_context* ctx, int32_t segment, int32_t token) {
    return ctxSegment(ctx, segment) && token >= 0 && token < whisper_full_n_tokens(ctx, segment);
}

const char* wrapper_get_segment_text(whisper_context* ctx, int32_t segment) {
    if (!ctxSegment(ctx, segment)) return kEmpty;
    const char* text = whisper_full_get_segment_text(ctx, segment);
    return text ? text : kEmpty;
}

int64_t wrapper_get_segment_t0(whisper_context* ctx, int32_t segment) {
    return ctxSegment(ctx, segment) ? whisper_full_get_segment_t0(ctx, segment) : 0;
}

int64_t wrapper_get_segment_t1(whisper_context* ctx, int32_t segment) {
    return ctxSegment(ctx, segment) ? whisper_full_get_segment_t1(ctx, segment) : 0;
}

int32_t wrapper_n_tokens(whisper_context* ctx, int32_t segment) {
    return ctxSegment(ctx, segment) ? whisper_full_n_tokens(ctx, segment) : 0;
}

const char* wrapper_get_token_text(whisper_context* ctx, int32_t segment, int32_t token) {
    if (!ctxToken(ctx, segment, token)) return kEmpty;
    const char* text = whisper_full_get_token_text(ctx, segment, token);
    return text ? text : kEmpty;
}

int64_t wrapper_get_token_t0(whisper_context* ctx, int32_t segment, int32_t token) {
    return ctxToken(ctx, segment, token) ? whisper_full_get_token_data(ctx, segment, token).t0 : 0;
}

int64_t wrapper_get_token_t1(whisper_context* ctx, int32_t segment, int32_t token) {
    return ctxToken(ctx, segment, token) ? whisper_full_get_token_data(ctx, segment, token).t1 : 0;
}

float wrapper_get_token_p(whisper_context* ctx, int32_t segment, int32_t token) {
    return ctxToken(ctx, segment, token) ? whisper_full_get_token_p(ctx, segment, token) : 0.0f;
}

// Read-out from a state.

int32_t wrapper_n_segments_from_state(whisper_state* state) {
    return state ? whisper_full_n_segments_from_state(state) : 0;
}

static bool stSegment(whisper_state* state, int32_t segment) {
    return state != nullptr && segmentOk(segment, whisper_full_n_segments_from_state(state));
}
static bool stToken(whisper_state* state, int32_t segment, int32_t token) {
    return stSegment(state, segment) && token >= 0 && token < whisper_full_n_tokens_from_state(state, segment);
}

const char* wrapper_get_segment_text_from_state(whisper_state* state, int32_t segment) {
    if (!stSegment(state, segment)) return kEmpty;
    const char* text = whisper_full_get_segment_text_from_state(state, segment);
    return text ? text : kEmpty;
}

int64_t wrapper_get_segment_t0_from_state(whisper_state* state, int32_t segment) {
    return stSegment(state, segment) ? whisper_full_get_segment_t0_from_state(state, segment) : 0;
}

int64_t wrapper_get_segment_t1_from_state(whisper_state* state, int32_t segment) {
    return stSegment(state, segment) ? whisper_full_get_segment_t1_from_state(state, segment) : 0;
}

int32_t wrapper_n_tokens_from_state(whisper_state* state, int32_t segment) {
    return stSegment(state, segment) ? whisper_full_n_tokens_from_state(state, segment) : 0;
}

const char* wrapper_get_token_text_from_state(whisper_context* ctx, whisper_state* state, int32_t segment,
                                              int32_t token) {
    if (ctx == nullptr || !stToken(state, segment, token)) return kEmpty;
    const char* text = whisper_full_get_token_text_from_state(ctx, state, segment, token);
    return text ? text : kEmpty;
}

int64_t wrapper_get_token_t0_from_state(whisper_state* state, int32_t segment, int32_t token) {
    return stToken(state, segment, token) ? whisper_full_get_token_data_from_state(state, segment, token).t0 : 0;
}

int64_t wrapper_get_token_t1_from_state(whisper_state* state, int32_t segment, int32_t token) {
    return stToken(state, segment, token) ? whisper_full_get_token_data_from_state(state, segment, token).t1 : 0;
}

float wrapper_get_token_p_from_state(whisper_state* state, int32_t segment, int32_t token) {
    return stToken(state, segment, token) ? whisper_full_get_token_p_from_state(state, segment, token) : 0.0f;
}

}  // extern "C"

// libheron's exports over whisper.cpp. No state of its own apart from the
// log callback it installs.
#include "heron.h"
#include "heron_internal.h"

#include <malloc.h>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

using heron::logLine;
using heron::Request;
using heron::Variant;

namespace {

// Static storage, so the read-out can hand out this pointer where there is no text: it never
// dangles and the caller never frees it.
const char kEmpty[] = "";
// The windowed and bounded transcriptions' result when the abort flag was
// raised, and the bounded one's when its time ran out.
constexpr int32_t kAborted = -2;
// Negative results chosen here share the return value with whisper.cpp's own code and the -1 of a
// missing argument, so callers compare with the exact number, not just with zero.
constexpr int32_t kTimeUp = -3;
// whisper.cpp's timestamps: 20 ms each, up to its 30 s window.
constexpr int64_t kSamplesPerTimestamp = 320;
// 1500 steps of 20 ms are 30 s, or 480000 samples at 320 a step. It caps the closing timestamp
// that the bounded pass may force.
constexpr int32_t kLastTimestamp = 1500;

// Runs before anything touches the handle or the audio. As n is at least 1 afterwards, the bounded
// pass's rounding up yields at least one timestamp step.
bool missing(whisper_context* ctx, const float* samples, int32_t n) {
    return ctx == nullptr || samples == nullptr || n < 1;
}

// Each loaded context's own decoder state, kept here rather than inside the
// context so that it can be let go between dictations (its buffers are most
// of what a decode leaves resident) and made again before the next one.
// Both are never destroyed: a context still loaded when the process exits
// keeps its state reachable, and a late wrapper_free finds them intact.
std::mutex& statesMutex() {
    static auto* m = new std::mutex;
    return *m;
}
// Guarded by statesMutex(). An entry has two forms: a pointer is a ready state, and nullptr is a
// loaded context whose state was let go. A context that is not in the map at all was never loaded
// here or is already freed, and no state is made for it.
std::unordered_map<whisper_context*, whisper_state*>& states() {
    static auto* map = new std::unordered_map<whisper_context*, whisper_state*>;
    return *map;
}

// The context's state, none when it was let go (or the context is unknown).
whisper_state* stateOf(whisper_context* ctx) {
    if (ctx == nullptr) return nullptr;
    // The lock covers the lookup only. The pointer is used after it is dropped, so a caller must
    // not release or free the context while a transcription or read-out on it still runs.
    std::lock_guard<std::mutex> lock(statesMutex());
    const auto it = states().find(ctx);
    return it == states().end() ? nullptr : it->second;
}

// The context's state, made again when it was let go; none when whisper
// cannot make one.
whisper_state* readyState(whisper_context* ctx) {
    // Held across whisper_init_state too, so two threads asking for the same context cannot both
    // find nullptr and each make a state, one of which would be lost. Lookups for other contexts
    // wait for that time as well.
    std::lock_guard<std::mutex> lock(statesMutex());
    const auto it = states().find(ctx);
    if (it == states().end()) return nullptr;
    if (it->second == nullptr) {
        it->second = whisper_init_state(ctx);
        // The entry stays nullptr after a failure, so the next transcription or prepare call tries
        // again.
        if (it->second == nullptr) heron::logLine("ОШИБКА: whisper_init_state вернул NULL");
    }
    return it->second;
}

// Every transcription export ends here. A null state means the context's own, made again if
// needed; any other state is used as given and never enters the map. The request, and the bounds
// it may point to, live in the caller's frame and must outlast this call, because callbacks use
// them while whisper decodes.
int32_t run(whisper_context* ctx, whisper_state* state, const float* samples, int32_t n, const Request& r) {
    const whisper_full_params params = heron::fullParams(r);
    if (state == nullptr) state = readyState(ctx);
    if (state == nullptr) return -1;
    // Also inside the encoder and each decoder step, not only between them.
    const heron::GraphAbortScope graphAbort(params.abort_callback, params.abort_callback_user_data);
    // graphAbort is still in scope during this call and restores the thread's previous callback on
    // return, so no later graph on this thread sees a pointer to finished bounds.
    return whisper_full_with_state(ctx, state, params, samples, n);
}

bool segmentOk(int32_t segment, int32_t count) { return segment >= 0 && segment < count; }

// The kept tokens' mean log-probability and the first segment's no-speech
// probability, as whisper judged the pass.
void readFigures(whisper_state* state, heron_pass_figures& f) {
    double sum = 0;
    int64_t count = 0;
    const int segments = whisper_full_n_segments_from_state(state);
    for (int s = 0; s < segments; ++s) {
        const int n = whisper_full_n_tokens_from_state(state, s);
        for (int t = 0; t < n; ++t) {
            sum += whisper_full_get_token_data_from_state(state, s, t).plog;
            ++count;
        }
    }
    // Without tokens the division is skipped, so the figure is 0 rather than NaN.
    f.avg_logprob = count > 0 ? float(sum / double(count)) : 0.0f;
    f.no_speech_prob = segments > 0 ? whisper_full_get_segment_no_speech_prob_from_state(state, 0) : 0.0f;
}

// Whether the kept text, all its segments' tokens in order, ends in a loop.
bool keptLoops(whisper_state* state, const heron::PassBounds& bounds) {
    std::vector<whisper_token_data> tokens;
    const int segments = whisper_full_n_segments_from_state(state);
    for (int s = 0; s < segments; ++s) {
        const int n = whisper_full_n_tokens_from_state(state, s);
        for (int t = 0; t < n; ++t) tokens.push_back(whisper_full_get_token_data_from_state(state, s, t));
    }
    return heron::endsInLoop(bounds, tokens.data(), int(tokens.size()));
}

}  // namespace

extern "C" {

// Returns a context only when both the model and its first decoder state exist, so the first
// transcription need not make one. On failure nothing is left allocated or registered.
whisper_context* wrapper_init(const char* model_path) {
    if (model_path == nullptr) {
        logLine("ОШИБКА: model_path == NULL");
        return nullptr;
    }
    // Set before the load so that whisper's own messages during it already pass through the
    // filter. The callback is process-wide, not per context.
    whisper_log_set(heron::quietGgmlLog, nullptr);
    logLine(std::string("Загрузка модели: ") + model_path);
    if (const auto problem = heron::modelFileProblem(model_path)) {
        logLine("ОШИБКА: не модель whisper (" + *problem + "): " + model_path);
        logLine("ОШИБКА: не удалось загрузить модель");
        return nullptr;
    }
    whisper_context_params cparams = whisper_context_default_params();
    cparams.use_gpu = true;
    // The context is made without a state inside it, as the state lives in the map. Decoding must
    // therefore go through whisper_full_with_state; whisper calls that rely on the context's
    // built-in state have none to use.
    whisper_context* ctx = whisper_init_from_file_with_params_no_state(model_path, cparams);
    whisper_state* state = ctx != nullptr ? whisper_init_state(ctx) : nullptr;
    if (state == nullptr) {
        // The model loaded but its state could not be made: the context is not yet in the map, so
        // it is freed directly.
        if (ctx != nullptr) whisper_free(ctx);
        logLine("ОШИБКА: не удалось загрузить модель");
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(statesMutex());
        states()[ctx] = state;
    }
    logLine("Модель загружена");
    return ctx;
}

// Takes the state out of the map under the lock and frees it outside, before the model it was made
// from. States from wrapper_init_state are not in the map and stay the caller's to free.
void wrapper_free(whisper_context* ctx) {
    if (ctx == nullptr) return;
    logLine("Освобождение контекста");
    whisper_state* state = nullptr;
    {
        std::lock_guard<std::mutex> lock(statesMutex());
        const auto it = states().find(ctx);
        if (it != states().end()) {
            state = it->second;
            states().erase(it);
        }
    }
    if (state != nullptr) whisper_free_state(state);
    whisper_free(ctx);
}

void wrapper_release_state(whisper_context* ctx) {
    whisper_state* state = nullptr;
    {
        std::lock_guard<std::mutex> lock(statesMutex());
        const auto it = states().find(ctx);
        if (it == states().end()) return;
        // The entry is kept with nullptr instead of being erased: that is what lets readyState
        // make a new state later. A second release in a row gets nullptr here and ends at the next
        // check.
        state = std::exchange(it->second, nullptr);
    }
    if (state == nullptr) return;
    whisper_free_state(state);
    // The freed buffers and the decode's scratch go back to the system.
    malloc_trim(0);
}

int32_t wrapper_prepare_state(whisper_context* ctx) {
    if (ctx == nullptr) return -1;
    return readyState(ctx) != nullptr ? 0 : -1;
}

whisper_state* wrapper_init_state(whisper_context* ctx) {
    if (ctx == nullptr) {
        logLine("ОШИБКА: wrapper_init_state ctx == NULL");
        return nullptr;
    }
    // Not registered in the map: the caller owns this state, and wrapper_release_state on the
    // context does not touch it.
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
    // Request is filled by position, and beam_size and best_of are neighbours of the same type, so
    // swapping them would still compile.
    return run(ctx, nullptr, samples, n_samples,
               Request{Variant::tuned, language, n_threads, temperature, beam_size, best_of, initial_prompt});
}

int32_t wrapper_transcribe_with_state(whisper_context* ctx, whisper_state* state, const float* samples,
                                      int32_t n_samples, const char* language, int32_t n_threads) {
    // The null check matters here because run takes a null state to mean the context's own;
    // without it the results would land there, out of the caller's sight.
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
    // Only a result of 0 is replaced below; a failure code from whisper.cpp passes through even
    // when the flag is raised.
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
    // Taken before run, so the time limit and elapsed_ms include making the decoder state again if
    // it had been let go.
    const int64_t started = heron::monotonicNs();
    heron::PassBounds bounds;
    bounds.abortFlag = abort_flag;
    // 0 means no deadline to the callbacks. A limit of 1500 ms adds 1500000000 ns; the widening to
    // 64 bits comes before the multiplication, as 32 bits would overflow from 2148 ms on.
    bounds.deadlineNs = time_limit_ms > 0 ? started + int64_t(time_limit_ms) * 1000000 : 0;
    bounds.maxTokens = max_tokens > 0 ? max_tokens : 0;
    bounds.eot = whisper_token_eot(ctx);
    bounds.timestampBegin = whisper_token_beg(ctx);
    // Rounds up so that the closing timestamp does not fall before the last sample: 16000 samples
    // give 50 steps, 16001 give 51. The sum is 64-bit, so a very large n_samples cannot overflow
    // it.
    const int64_t audioTimestamps = (int64_t(n_samples) + kSamplesPerTimestamp - 1) / kSamplesPerTimestamp;
    bounds.audioEnd = bounds.timestampBegin + whisper_token(audioTimestamps < kLastTimestamp ? audioTimestamps : kLastTimestamp);
    bounds.vocabulary = whisper_n_vocab(ctx);
    Request r{Variant::bounded, language, n_threads, temperature, beam_size, best_of, initial_prompt};
    r.windowMs = window_ms;
    r.modelAudioCtx = whisper_model_n_audio_ctx(ctx);
    r.fallback = false;
    r.abortFlag = abort_flag;
    r.bounds = &bounds;
    // Must follow the request's fields, which it is worked out from, and precede run, because
    // passLogits reads it to decide whether a loop closes the whole pass or just one beam.
    bounds.sequences = heron::passSequences(r);
    int32_t rc = run(ctx, nullptr, samples, n_samples, r);
    // Of several sequences, the kept one's loop is the pass's.
    if (rc == 0 && bounds.sequences > 1) bounds.loopCut = bounds.maxTokens > 0 && keptLoops(stateOf(ctx), bounds);
    // whisper.cpp ends a pass stopped between windows as if it were done.
    if (bounds.flagRaised || (abort_flag != nullptr && __atomic_load_n(abort_flag, __ATOMIC_RELAXED) != 0)) {
        // Replaces any result, failures included, and comes before the time limit: when both
        // happened, the caller gets -2. timeUp is set only by the callbacks, so a pass that ends
        // before one of them sees the deadline keeps its result.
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
        // Read only after success: after a failure the state may be missing or hold an unfinished
        // pass, so both probabilities stay at the 0 of f{}.
        if (rc == 0) readFigures(stateOf(ctx), f);
        *figures = f;
    }
    return rc;
}

// Read-out from the context: its own state's results (none once the state
// was let go).

int32_t wrapper_n_segments(whisper_context* ctx) { return wrapper_n_segments_from_state(stateOf(ctx)); }

const char* wrapper_get_segment_text(whisper_context* ctx, int32_t segment) {
    return wrapper_get_segment_text_from_state(stateOf(ctx), segment);
}

int64_t wrapper_get_segment_t0(whisper_context* ctx, int32_t segment) {
    return wrapper_get_segment_t0_from_state(stateOf(ctx), segment);
}

int64_t wrapper_get_segment_t1(whisper_context* ctx, int32_t segment) {
    return wrapper_get_segment_t1_from_state(stateOf(ctx), segment);
}

int32_t wrapper_n_tokens(whisper_context* ctx, int32_t segment) {
    return wrapper_n_tokens_from_state(stateOf(ctx), segment);
}

const char* wrapper_get_token_text(whisper_context* ctx, int32_t segment, int32_t token) {
    return wrapper_get_token_text_from_state(ctx, stateOf(ctx), segment, token);
}

int64_t wrapper_get_token_t0(whisper_context* ctx, int32_t segment, int32_t token) {
    return wrapper_get_token_t0_from_state(stateOf(ctx), segment, token);
}

int64_t wrapper_get_token_t1(whisper_context* ctx, int32_t segment, int32_t token) {
    return wrapper_get_token_t1_from_state(stateOf(ctx), segment, token);
}

float wrapper_get_token_p(whisper_context* ctx, int32_t segment, int32_t token) {
    return wrapper_get_token_p_from_state(stateOf(ctx), segment, token);
}

// Read-out from a state.

int32_t wrapper_n_segments_from_state(whisper_state* state) {
    return state ? whisper_full_n_segments_from_state(state) : 0;
}

// Short-circuits on null before asking whisper for the count. whisper.cpp indexes its results
// without a range check, so each segment getter below goes through this first.
static bool stSegment(whisper_state* state, int32_t segment) {
    return state != nullptr && segmentOk(segment, whisper_full_n_segments_from_state(state));
}
// The segment is checked before its token count is asked for. With 2 segments, segment 2 is
// refused without reaching the token call.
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
    // The context is needed as well because a token's text comes from the model's vocabulary,
    // while the state holds just its id.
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

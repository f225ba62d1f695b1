#include "heron_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace heron {

namespace {
constexpr size_t kPromptLogBytes = 60;
constexpr int32_t kDefaultThreads = 4;

bool nonEmpty(const char* s) { return s != nullptr && s[0] != '\0'; }

bool abortRequested(void* flag) { return __atomic_load_n(static_cast<const int32_t*>(flag), __ATOMIC_RELAXED) != 0; }
}  // namespace

int32_t audioCtxFor(int32_t windowMs, int32_t modelAudioCtx) {
    if (windowMs <= 0) return 0;
    const int64_t frames = (int64_t(windowMs) * kEncoderFramesPerSecond + 999) / 1000;
    // Whole blocks only: the decoder's cross attention reads the encoder's
    // output a block at a time with nothing masked, so the frames of a block
    // past the window held what an earlier encode left there, and the
    // decoder listened to that audio too (sentences of a 10.3 s window lost).
    const int64_t blocks = (frames + kEncoderFrameBlock - 1) / kEncoderFrameBlock * kEncoderFrameBlock;
    return blocks < modelAudioCtx ? int32_t(blocks) : 0;
}

void logLine(const std::string& text) {
    std::string line = "[heron] " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string promptLogLine(const char* prompt) {
    if (!nonEmpty(prompt)) return {};
    const size_t n = std::strlen(prompt);
    std::string line = "[heron] prompt: \"";
    line.append(prompt, n > kPromptLogBytes ? kPromptLogBytes : n);
    line += '"';
    if (n > kPromptLogBytes) line += "...";
    return line;
}

whisper_full_params fullParams(const Request& r) {
    const bool bounded = r.variant == Variant::bounded;
    const bool windowed = r.variant == Variant::windowed || bounded;
    const bool tuned = r.variant == Variant::tuned || r.variant == Variant::tunedWithState || windowed;
    const whisper_sampling_strategy strategy =
        tuned && r.beamSize > 0 ? WHISPER_SAMPLING_BEAM_SEARCH : WHISPER_SAMPLING_GREEDY;
    whisper_full_params p = whisper_full_default_params(strategy);
    p.language = nonEmpty(r.language) ? r.language : "auto";
    p.n_threads = r.nThreads > 0 ? r.nThreads : kDefaultThreads;
    p.print_progress = false;
    p.print_timestamps = false;
    p.no_timestamps = false;
    p.single_segment = false;
    p.token_timestamps = true;
    // Every call is a decode of its own: the text of an earlier call on the
    // same context (a preview, the last dictation) must never become this
    // one's prompt. A prompt is only ever the one the caller passes.
    p.no_context = true;
    if (r.variant == Variant::withPrompt && nonEmpty(r.prompt)) {
        p.initial_prompt = r.prompt;
        const std::string line = promptLogLine(r.prompt) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    if (tuned) {
        p.temperature = r.temperature;
        if (r.beamSize >= 1) p.beam_search.beam_size = r.beamSize;
        if (r.bestOf > 1) p.greedy.best_of = r.bestOf;
        if (nonEmpty(r.prompt)) p.initial_prompt = r.prompt;
    }
    if (windowed) {
        // best_of 1 is a choice here, not "the library's default" (5).
        if (r.bestOf >= 1) p.greedy.best_of = r.bestOf;
        p.audio_ctx = audioCtxFor(r.windowMs, r.modelAudioCtx);
        if (!r.fallback || bounded) p.temperature_inc = 0.0f;
        if (bounded && r.bounds != nullptr) {
            p.abort_callback = passAbort;
            p.abort_callback_user_data = r.bounds;
            p.encoder_begin_callback = passWindowBegin;
            p.encoder_begin_callback_user_data = r.bounds;
            // Also without a budget: it counts the tokens.
            p.logits_filter_callback = passLogits;
            p.logits_filter_callback_user_data = r.bounds;
        } else if (r.abortFlag != nullptr) {
            p.abort_callback = abortRequested;
            p.abort_callback_user_data = const_cast<int32_t*>(r.abortFlag);
        }
    }
    return p;
}

int32_t passSequences(const Request& r) {
    const whisper_full_params p = fullParams(r);
    if (p.strategy == WHISPER_SAMPLING_BEAM_SEARCH) return std::max(1, p.beam_search.beam_size);
    // whisper samples best_of candidates only above temperature 0.
    return p.temperature > 0.0f ? std::max(1, p.greedy.best_of) : 1;
}

void quietGgmlLog(enum ggml_log_level level, const char* text, void* /*userData*/) {
    if (static_cast<int>(level) >= static_cast<int>(GGML_LOG_LEVEL_WARN) && text != nullptr) {
        std::fputs(text, stderr);
    }
}

}  // namespace heron

// libheron's internal interface: the parts the exports are made of, reachable
// by the unit tests through the static library.
#pragma once

#include "whisper.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace heron {

// The transcription exports: the five of the plain interface, the windowed
// one (tuned, with an encoder window, the fallback switch and an abort flag)
// and the bounded one (one pass of the windowed kind with a token budget and
// a time limit).
enum class Variant { plain, withPrompt, tuned, withState, tunedWithState, windowed, bounded };

// The limits of one bounded pass and what they did, shared with whisper.cpp's
// callbacks while the pass runs (one per call, on the caller's stack).
struct PassBounds {
    const int32_t* abortFlag = nullptr;
    int64_t deadlineNs = 0;  // CLOCK_MONOTONIC; 0: none
    int32_t maxTokens = 0;   // 0: none
    // Token ids the budget needs: end of text, the first timestamp, and the
    // timestamp at the end of the audio.
    whisper_token eot = 0;
    whisper_token timestampBegin = 0;
    whisper_token audioEnd = 0;
    int32_t vocabulary = 0;
    // Tokens of the windows before the running one, and of the running one.
    int32_t spent = 0;
    int32_t windowTokens = 0;
    int32_t windows = 0;
    bool budgetReached = false;
    // The running window's text began to say one group of tokens over and
    // over: closed like the budget, and no window after it.
    bool loopCut = false;
    bool timeUp = false;
    bool flagRaised = false;
    // The sequences whisper follows at once: the beams of a beam search, the
    // candidates of a sampled pass. The filter sees each one in turn.
    int32_t sequences = 1;

    int32_t tokens() const { return spent + windowTokens; }
};

// The token closing a pass at its budget: the timestamp at the end of the
// audio after text (so the running segment keeps its text and whisper sees
// the audio as done), else end of text (after a timestamp, where another one
// is not allowed, or when an earlier timestamp already lies past the end).
whisper_token budgetEndToken(const PassBounds& bounds, const whisper_token_data* tokens, int nTokens);
// Whether the window's text tokens (timestamps left out, so a loop over
// segments counts) end in one group said over and over: a single token
// kLoopSingleRepeats times, a group of 2 to kLoopMaxGroup tokens
// kLoopGroupRepeats times and over at least kLoopMinTokens. Speech says a
// word twice or three times; whisper's loops go on to the budget.
inline constexpr int kLoopSingleRepeats = 8;
inline constexpr int kLoopGroupRepeats = 4;
inline constexpr int kLoopMaxGroup = 16;
inline constexpr int kLoopMinTokens = 12;
bool endsInLoop(const PassBounds& bounds, const whisper_token_data* tokens, int nTokens);
// whisper.cpp's callbacks over a PassBounds: the abort check (flag and time),
// the start of each encoder window (no window past the budget, a loop or the
// time) and the logits filter (the budget's end token once it is spent or the
// text loops).
bool passAbort(void* bounds);
bool passWindowBegin(whisper_context* ctx, whisper_state* state, void* bounds);
void passLogits(whisper_context* ctx, whisper_state* state, const whisper_token_data* tokens, int nTokens,
                float* logits, void* bounds);
int64_t monotonicNs();

// Encoder frames per second of audio (whisper's encoder sees 20 ms a frame).
inline constexpr int32_t kEncoderFramesPerSecond = 50;
// The encoder window is a whole number of these frames (5.12 s).
inline constexpr int32_t kEncoderFrameBlock = 256;

struct Request {
    Variant variant = Variant::plain;
    const char* language = nullptr;
    int32_t nThreads = 0;
    float temperature = 0.0f;
    int32_t beamSize = 0;
    int32_t bestOf = 0;
    const char* prompt = nullptr;
    // Windowed only. The encoder window in ms (0 or beyond the model's
    // window: the model's whole 30 s); the model's window in frames.
    int32_t windowMs = 0;
    int32_t modelAudioCtx = 1500;
    // Whisper's temperature fallback (off: one pass at the temperature).
    bool fallback = true;
    // Read while the decode runs; non-zero stops it (whisper then fails).
    const int32_t* abortFlag = nullptr;
    // Bounded only: the pass's limits (its abort flag included).
    PassBounds* bounds = nullptr;
};

// The encoder window in frames for a window in ms, rounded up to whole
// blocks: 0 (the model's own) when none is asked or the blocks do not fit
// below the model's window.
int32_t audioCtxFor(int32_t windowMs, int32_t modelAudioCtx);

// The whisper.cpp parameters of one transcription. The returned language and
// prompt point into the request's strings (or a static "auto"). The prompted
// variant logs its prompt line.
whisper_full_params fullParams(const Request& request);
// How many sequences a pass of the request follows at once
// (PassBounds::sequences), as fullParams sets it up.
int32_t passSequences(const Request& request);

// "[heron] prompt: \"…\"" (the first 60 bytes, "..." after a longer prompt),
// or "" for a null or empty prompt.
std::string promptLogLine(const char* prompt);

// Walks a whisper.cpp model file the way its loader will read it and returns
// why it is not a model (nullopt for a file the loader can read safely): the
// magic, the hparams in range with a type field ggml maps, the mel block, the
// vocabulary and every tensor record inside the file, at least one tensor.
std::optional<std::string> modelFileProblem(const char* path);

// The log callback: whisper.cpp's warnings, errors and continuation lines
// (level 3 and above) go to stderr as they are; debug and info are dropped.
void quietGgmlLog(enum ggml_log_level level, const char* text, void* userData);

// The abort callback every ggml graph computed on this thread checks after
// each node while the scope lives (whisper.cpp itself checks only between a
// decode's phases). Scopes nest; the outer one is back at the end.
class GraphAbortScope {
public:
    GraphAbortScope(ggml_abort_callback callback, void* data);
    ~GraphAbortScope();
    GraphAbortScope(const GraphAbortScope&) = delete;
    GraphAbortScope& operator=(const GraphAbortScope&) = delete;

private:
    std::pair<ggml_abort_callback, void*> saved_;
};

// Writes one "[heron] …" line to stderr.
void logLine(const std::string& text);

}  // namespace heron

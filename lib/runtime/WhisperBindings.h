#pragma once

#include "platform/NativeLoaderPort.h"

#include <cstdint>

namespace varnel {

class FfiLoader;

// What one bounded pass did, as libheron fills it in (its layout).
struct HeronPassFigures {
    int32_t tokens = 0;         // decoded, over every encoder window
    int32_t budgetReached = 0;  // 1: the token budget ended the pass
    int32_t windows = 0;
    int32_t elapsedMs = 0;
    float avgLogprob = 0.0f;    // of the tokens kept
    float noSpeechProb = 0.0f;  // of the first segment
    int32_t loopCut = 0;        // 1: closed where its text began to loop
};

// The exported functions of the whisper wrapper (libheron): five required,
// four optional singles and three optional groups bound whole or not at all.
// Segment and token texts belong to the context or state; times are in 10 ms.
class WhisperBindings {
public:
    explicit WhisperBindings(FfiLoader& loader);

    NativeHandle library = nullptr;

    void* (*init)(const char* modelPath) = nullptr;
    int32_t (*transcribe)(void* ctx, float* pcm, int32_t n, const char* language, int32_t threads) = nullptr;
    int32_t (*nSegments)(void* ctx) = nullptr;
    const char* (*getSegmentText)(void* ctx, int32_t segment) = nullptr;
    void (*free)(void* ctx) = nullptr;

    int32_t (*transcribeWithPrompt)(void* ctx, float* pcm, int32_t n, const char* language, int32_t threads,
                                    const char* prompt) = nullptr;
    int32_t (*transcribeTuned)(void* ctx, float* pcm, int32_t n, const char* language, int32_t threads,
                               float temperature, int32_t beamSize, int32_t bestOf, const char* prompt) = nullptr;
    // Tuned, with an encoder window in ms (0: the model's), the temperature
    // fallback on or off, and an abort flag read while it runs (may be null).
    int32_t (*transcribeWindowed)(void* ctx, float* pcm, int32_t n, const char* language, int32_t threads,
                                  float temperature, int32_t beamSize, int32_t bestOf, const char* prompt,
                                  int32_t windowMs, int32_t fallback, const int32_t* abortFlag) = nullptr;
    // One windowed pass (never whisper's fallback) with a token budget over
    // the whole pass (0: none) and a time limit in ms (0: none). 0, or -2 for
    // the abort flag, -3 for the time limit, another code for a failure.
    int32_t (*transcribeBounded)(void* ctx, float* pcm, int32_t n, const char* language, int32_t threads,
                                 float temperature, int32_t beamSize, int32_t bestOf, const char* prompt,
                                 int32_t windowMs, int32_t maxTokens, int32_t timeLimitMs, const int32_t* abortFlag,
                                 HeronPassFigures* figures) = nullptr;
    static constexpr int32_t kBoundedAborted = -2;
    static constexpr int32_t kBoundedTimeUp = -3;

    // Segment times.
    int64_t (*getSegmentT0)(void* ctx, int32_t segment) = nullptr;
    int64_t (*getSegmentT1)(void* ctx, int32_t segment) = nullptr;
    // Tokens.
    int32_t (*nTokens)(void* ctx, int32_t segment) = nullptr;
    const char* (*getTokenText)(void* ctx, int32_t segment, int32_t token) = nullptr;
    int64_t (*getTokenT0)(void* ctx, int32_t segment, int32_t token) = nullptr;
    int64_t (*getTokenT1)(void* ctx, int32_t segment, int32_t token) = nullptr;
    float (*getTokenP)(void* ctx, int32_t segment, int32_t token) = nullptr;
    // Separate decoder states.
    void* (*initState)(void* ctx) = nullptr;
    void (*freeState)(void* state) = nullptr;
    int32_t (*transcribeWithState)(void* ctx, void* state, float* pcm, int32_t n, const char* language,
                                   int32_t threads) = nullptr;
    int32_t (*transcribeTunedWithState)(void* ctx, void* state, float* pcm, int32_t n, const char* language,
                                        int32_t threads, float temperature, int32_t beamSize, int32_t bestOf,
                                        const char* prompt) = nullptr;
    int32_t (*nSegmentsFromState)(void* state) = nullptr;
    const char* (*getSegmentTextFromState)(void* state, int32_t segment) = nullptr;
    int64_t (*getSegmentT0FromState)(void* state, int32_t segment) = nullptr;
    int64_t (*getSegmentT1FromState)(void* state, int32_t segment) = nullptr;
    int32_t (*nTokensFromState)(void* state, int32_t segment) = nullptr;
    const char* (*getTokenTextFromState)(void* ctx, void* state, int32_t segment, int32_t token) = nullptr;
    int64_t (*getTokenT0FromState)(void* state, int32_t segment, int32_t token) = nullptr;
    int64_t (*getTokenT1FromState)(void* state, int32_t segment, int32_t token) = nullptr;
    float (*getTokenPFromState)(void* state, int32_t segment, int32_t token) = nullptr;

    // The context's own decoder state let go between dictations and made
    // again before the next one.
    void (*releaseState)(void* ctx) = nullptr;
    int32_t (*prepareState)(void* ctx) = nullptr;

    bool hasSegmentTimes() const { return getSegmentT0 != nullptr; }
    bool hasTokens() const { return nTokens != nullptr; }
    bool hasStates() const { return initState != nullptr; }
};

}  // namespace varnel

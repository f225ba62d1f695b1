/* The scripting and recording interface of the whisper wrapper stand-in
   (stub_heron.c). Tests reach these functions with dlsym on the handle the
   loader opened, so the stand-in they script is the one the engine uses. */
#ifndef STUB_HERON_H
#define STUB_HERON_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One transcription call as the stand-in saw it. */
typedef struct StubHeronCall {
    char entry[48];        /* "wrapper_transcribe", "wrapper_transcribe_tuned_with_state", ... */
    void* ctx;
    void* state;           /* null for the context entry points */
    int32_t samples;       /* n_samples as passed */
    int32_t leadingZeros;  /* exact zeros at the front */
    int hasLanguage;
    char language[32];
    int32_t threads;
    float temperature;     /* tuned entry points only */
    int32_t beamSize;
    int32_t bestOf;
    int hasPrompt;         /* a non-null prompt was passed */
    char prompt[2048];
    int32_t windowMs;      /* wrapper_transcribe_windowed and _bounded only */
    int32_t fallback;      /* always 0 for _bounded */
    int hasAbortFlag;
    int32_t maxTokens;     /* wrapper_transcribe_bounded only */
    int32_t timeLimitMs;
} StubHeronCall;

typedef void (*StubHeronHook)(void* arg);

/* Forget every script and record. */
typedef void (*stub_heron_reset_fn)(void);
/* Make wrapper_init / wrapper_init_state return NULL from now on. */
typedef void (*stub_heron_fail_init_fn)(int on);
typedef void (*stub_heron_fail_state_fn)(int on);
/* Script the next transcription: its return code, then its segments and
   each segment's tokens (in 10 ms units). Unscripted calls return 0 and
   the stand-in's fixed two segments "one" and "two". */
typedef void (*stub_heron_queue_fn)(int32_t code);
typedef void (*stub_heron_segment_fn)(const char* text, int64_t t0, int64_t t1);
typedef void (*stub_heron_token_fn)(const char* text, int64_t t0, int64_t t1, float p);
/* The figures wrapper_transcribe_bounded reports for the last scripted
   decode (unscripted: 10 tokens, no budget, log-probability -0.2, no-speech
   0.01). A code of -3 is the time limit, -2 the abort flag. */
typedef void (*stub_heron_figures_fn)(int32_t tokens, int32_t budgetReached, float avgLogprob, float noSpeech);
/* Called inside every following transcription, between "decode-begin" and
   "decode-end" (null: none). */
typedef void (*stub_heron_hold_fn)(StubHeronHook hook, void* arg);

/* The abort flag of the windowed or bounded transcription running now (null outside
   one, or when it was given none). A decode whose flag is raised when its
   hold returns fails with code 7 and no segments, as whisper does. */
typedef const int32_t* (*stub_heron_abort_flag_fn)(void);

typedef int (*stub_heron_call_count_fn)(void);
typedef const StubHeronCall* (*stub_heron_call_fn)(int index);
/* The samples of the last transcription (up to 2,000,000 floats). */
typedef const float* (*stub_heron_last_samples_fn)(int32_t* count);
/* Events in order: "init", "init_state", "decode-begin", "decode-end",
   "free_state", "release_state", "prepare_state", "free". */
typedef int (*stub_heron_event_count_fn)(void);
typedef const char* (*stub_heron_event_fn)(int index);

#ifdef __cplusplus
}
#endif

#endif

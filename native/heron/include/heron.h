/* libheron: a thin C interface over whisper.cpp. Loads a whisper model,
 * transcribes 16 kHz mono float audio (plain, with an initial prompt, or
 * tuned; on the context's own decoder state or on a separate one) and reads
 * segments and tokens back. Handles are whisper.cpp's own; every returned
 * string belongs to the context or state (or is a static "") and stays valid
 * until the next transcription on it or its free. Times are 10 ms units.
 * Log lines go to stderr with the prefix "[heron]". */
#ifndef HERON_H
#define HERON_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HERON_API __attribute__((visibility("default")))

struct whisper_context;
struct whisper_state;

HERON_API struct whisper_context* wrapper_init(const char* model_path);
HERON_API void wrapper_free(struct whisper_context* ctx);
HERON_API struct whisper_state* wrapper_init_state(struct whisper_context* ctx);
HERON_API void wrapper_free_state(struct whisper_state* state);
/* Lets go of the context's own decoder state (its buffers and its results)
 * and gives the freed memory back to the system; the model stays loaded. The
 * next transcription on the context makes a new state (tens of ms), or
 * wrapper_prepare_state does so ahead of it. Null or unknown: nothing. */
HERON_API void wrapper_release_state(struct whisper_context* ctx);
/* Makes the context's own decoder state now if it was let go: 0 when it is
 * ready, -1 for a null or unknown context or when whisper cannot make one. */
HERON_API int32_t wrapper_prepare_state(struct whisper_context* ctx);

/* 0 on success, whisper.cpp's non-zero result on its failure, -1 for a
 * missing argument (null handle or samples, n_samples < 1). */
HERON_API int32_t wrapper_transcribe(struct whisper_context* ctx, const float* samples, int32_t n_samples,
                                     const char* language, int32_t n_threads);
HERON_API int32_t wrapper_transcribe_with_prompt(struct whisper_context* ctx, const float* samples,
                                                 int32_t n_samples, const char* language, int32_t n_threads,
                                                 const char* initial_prompt);
HERON_API int32_t wrapper_transcribe_tuned(struct whisper_context* ctx, const float* samples, int32_t n_samples,
                                           const char* language, int32_t n_threads, float temperature,
                                           int32_t beam_size, int32_t best_of, const char* initial_prompt);
HERON_API int32_t wrapper_transcribe_with_state(struct whisper_context* ctx, struct whisper_state* state,
                                                const float* samples, int32_t n_samples, const char* language,
                                                int32_t n_threads);
HERON_API int32_t wrapper_transcribe_tuned_with_state(struct whisper_context* ctx, struct whisper_state* state,
                                                      const float* samples, int32_t n_samples,
                                                      const char* language, int32_t n_threads, float temperature,
                                                      int32_t beam_size, int32_t best_of,
                                                      const char* initial_prompt);

/* A tuned transcription on the context with three more controls:
 * window_ms: the encoder's window (0: the model's whole 30 s; a window at or
 *   beyond the model's is the model's), rounded up to whole blocks of 5.12 s;
 *   the audio should fit inside it.
 * fallback: non-zero keeps whisper's temperature fallback, 0 makes it one
 *   pass at the given temperature.
 * abort_flag: null, or an int32 read while the decode runs; once it is
 *   non-zero the decode stops and returns whisper.cpp's failure, or -2 when
 *   whisper.cpp ended without one (the text is not to be used either way).
 * best_of is set whenever it is 1 or more. Read-out as for the context. */
HERON_API int32_t wrapper_transcribe_windowed(struct whisper_context* ctx, const float* samples,
                                              int32_t n_samples, const char* language, int32_t n_threads,
                                              float temperature, int32_t beam_size, int32_t best_of,
                                              const char* initial_prompt, int32_t window_ms, int32_t fallback,
                                              const int32_t* abort_flag);

/* What one bounded transcription did (filled on every return but -1). */
typedef struct heron_pass_figures {
    int32_t tokens;         /* tokens decoded, over every encoder window */
    int32_t budget_reached; /* 1: the token budget ended the decode */
    int32_t windows;        /* encoder windows decoded */
    int32_t elapsed_ms;     /* wall time of the call */
    float avg_logprob;      /* mean log-probability of the tokens kept (0 without any) */
    float no_speech_prob;   /* of the first segment (0 without any) */
    int32_t loop_cut;       /* 1: the text began to repeat one group of tokens over
                             * and over, and the pass was closed there */
} heron_pass_figures;

/* One pass at the given temperature (never whisper's temperature fallback:
 * the caller decides whether another pass is worth its time), with the
 * windowed export's encoder window and best_of, and two bounds:
 * max_tokens: tokens the pass may decode over all its windows (0: whisper's
 *   own limit of 224 a window). At the budget the running segment is closed
 *   at the end of the audio, so the text decoded so far is kept, and no
 *   further window starts. With a budget, a text that begins to loop (one
 *   token said 8 times in a row, a group of up to 16 tokens 4 times and over
 *   at least 12 tokens; timestamps aside) is closed the same way there.
 * time_limit_ms: wall time the pass may take (0: none); past it the pass
 *   stops and returns -3.
 * abort_flag: as for the windowed export; a raised flag returns -2.
 * figures: null, or filled with what the pass did.
 * 0 on success, -1 for a missing argument, -2 or -3 as above (the text is
 * not to be used), or whisper.cpp's failure. Read-out as for the context. */
HERON_API int32_t wrapper_transcribe_bounded(struct whisper_context* ctx, const float* samples, int32_t n_samples,
                                             const char* language, int32_t n_threads, float temperature,
                                             int32_t beam_size, int32_t best_of, const char* initial_prompt,
                                             int32_t window_ms, int32_t max_tokens, int32_t time_limit_ms,
                                             const int32_t* abort_flag, heron_pass_figures* figures);

/* Read-out; a null handle or an index out of range gives 0, "" or 0.0. */
HERON_API int32_t wrapper_n_segments(struct whisper_context* ctx);
HERON_API const char* wrapper_get_segment_text(struct whisper_context* ctx, int32_t segment);
HERON_API int64_t wrapper_get_segment_t0(struct whisper_context* ctx, int32_t segment);
HERON_API int64_t wrapper_get_segment_t1(struct whisper_context* ctx, int32_t segment);
HERON_API int32_t wrapper_n_tokens(struct whisper_context* ctx, int32_t segment);
HERON_API const char* wrapper_get_token_text(struct whisper_context* ctx, int32_t segment, int32_t token);
HERON_API int64_t wrapper_get_token_t0(struct whisper_context* ctx, int32_t segment, int32_t token);
HERON_API int64_t wrapper_get_token_t1(struct whisper_context* ctx, int32_t segment, int32_t token);
HERON_API float wrapper_get_token_p(struct whisper_context* ctx, int32_t segment, int32_t token);

HERON_API int32_t wrapper_n_segments_from_state(struct whisper_state* state);
HERON_API const char* wrapper_get_segment_text_from_state(struct whisper_state* state, int32_t segment);
HERON_API int64_t wrapper_get_segment_t0_from_state(struct whisper_state* state, int32_t segment);
HERON_API int64_t wrapper_get_segment_t1_from_state(struct whisper_state* state, int32_t segment);
HERON_API int32_t wrapper_n_tokens_from_state(struct whisper_state* state, int32_t segment);
HERON_API const char* wrapper_get_token_text_from_state(struct whisper_context* ctx, struct whisper_state* state,
                                                        int32_t segment, int32_t token);
HERON_API int64_t wrapper_get_token_t0_from_state(struct whisper_state* state, int32_t segment, int32_t token);
HERON_API int64_t wrapper_get_token_t1_from_state(struct whisper_state* state, int32_t segment, int32_t token);
HERON_API float wrapper_get_token_p_from_state(struct whisper_state* state, int32_t segment, int32_t token);

#ifdef __cplusplus
}
#endif

#endif

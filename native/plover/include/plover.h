/*
 * libplover: the canary speech recogniser, an encoder-decoder model run
 * through ONNX Runtime, behind four plain C functions.
 *
 * Model files
 *   encoder  inputs  "features"         float (1, T, 128): 128-band log-mel
 *                                       frames of 16 kHz audio (25 ms window,
 *                                       10 ms hop, Slaney scale, pre-emphasis
 *                                       0.97, natural log), frame-major
 *                                       "feature_lengths"  int64 (1): T
 *            outputs "encoder_out"      float (1, T', D)
 *                                       "encoder_lengths"  int64 (1): T'
 *   decoder  inputs  "tokens"           int64 (1, U): the tokens so far
 *                                       "encoder_out"      float (1, T', D)
 *            outputs "logits"           float (1, U, V): row u scores the
 *                                       token that follows tokens[u]
 *   tokens   a text file, one "piece id" per line (id 0 .. V-1, each once;
 *            blank lines are ignored). "▁" (U+2581) at the start of a piece
 *            starts a new word. It must hold the control pieces
 *            "<|startoftranscript|>", "<|endoftext|>", "<|pnc|>" and
 *            "<|nopnc|>", and one "<|xx|>" piece for every language code xx
 *            the model knows.
 *
 * Decoding
 *   The prompt is the start piece, the source language, the target language
 *   and "<|pnc|>" (or "<|nopnc|>" with punctuation off); then the argmax of
 *   the last logits row is appended, greedily, until "<|endoftext|>" or the
 *   token limit. Pieces of the form "<...>" never reach the text; the rest
 *   are joined, "▁" read as a blank, and the text trimmed.
 *
 * Threads
 *   A handle is used by one thread at a time; handles are independent of
 *   each other and may run on as many threads as there are handles.
 *
 * Diagnostics go to standard error as "[plover] ..." lines.
 */
#ifndef PLOVER_H
#define PLOVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct plover_ctx plover_ctx;

/* Return codes of wrapper_canary_process. */
enum {
    PLOVER_OK = 0,
    PLOVER_ERR_ARGUMENT = 1,    /* no handle, no out cell, NULL samples or a negative count */
    PLOVER_ERR_SAMPLE_RATE = 2, /* a rate other than 16000 */
    PLOVER_ERR_ENCODER = 3,     /* the encoder run failed */
    PLOVER_ERR_DECODER = 4,     /* a decoder step failed */
    PLOVER_ERR_MEMORY = 5       /* out of memory */
};

/*
 * Loads the two models and the token list. The integers:
 *   intra_threads   threads of one model run (>= 1; -1: 2)
 *   punctuation     1: punctuation and capitals on, 0: off (-1: on)
 *   max_tokens      the greedy limit of pieces per call (>= 1; -1: 256)
 *   inter_threads   threads across independent nodes (>= 1; -1: 1)
 *   optimisation    ONNX Runtime graph optimisation: 0 off, 1 basic,
 *                   2 extended, 3 all (-1: 3)
 * options: NULL or "" (no options; nothing else is accepted today).
 * Gives NULL, after a "[plover] ..." line, for a missing or damaged file, a
 * language without its piece, an out-of-range integer or a failed session.
 */
void* wrapper_canary_init(const char* encoder_path, const char* decoder_path, const char* tokens_path,
                          int32_t intra_threads, const char* source_language, const char* target_language,
                          int32_t punctuation, int32_t max_tokens, int32_t inter_threads, int32_t optimisation,
                          const char* options);

/*
 * Recognises n samples (mono, -1..1) at sample_rate. On PLOVER_OK *out_text
 * holds a malloc'ed UTF-8 text (empty for fewer than one sample), to be
 * released with wrapper_canary_free_string; on any other code *out_text is
 * left NULL.
 */
int32_t wrapper_canary_process(void* handle, float* samples, int32_t n, int32_t sample_rate, char** out_text);

/* Both accept NULL. */
void wrapper_canary_free_string(const char* text);
void wrapper_canary_free(void* handle);

#ifdef __cplusplus
}
#endif

#endif

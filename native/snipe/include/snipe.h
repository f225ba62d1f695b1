/*
 * libsnipe: speaker diarization of one 16 kHz channel, behind four plain C
 * functions. Two ONNX models run through ONNX Runtime.
 *
 * Model files
 *   segmentation  the Silero voice-activity model v5: inputs "input" float
 *                 (1, 64 + 512), "state" float (2, 1, 128), "sr" int64;
 *                 outputs "output" (1, 1), the speech probability of the 512
 *                 new samples, and "stateN" (2, 1, 128)
 *   embedding     a speaker encoder: input "mels" float (batch, frames, 40),
 *                 output "embedding" float (batch, 256), L2-normalised
 *
 * Algorithm
 *   1. Speech regions: the segmentation model over 32 ms steps. A region
 *      opens at a probability of at least `speech_threshold` and closes
 *      after 256 ms below `speech_threshold` - 0.15; each region keeps 32 ms
 *      of margin on either side.
 *   2. Features: the channel is scaled to -30 dBFS (RMS over the whole
 *      channel); 40-band power mel frames (25 ms periodic Hann window, 400
 *      point FFT, 10 ms hop, frames centred on their hop, Slaney filters
 *      from 0 to 8 kHz with Slaney area norm, no log).
 *   3. Embeddings: a region shorter than `min_region_seconds` gets none.
 *      Longer regions are cut into 1.6 s windows 0.8 s apart (the last one
 *      ends at the region's end; a region under 1.6 s is one window of its
 *      own length); each window gets one embedding.
 *   4. Clustering: average linkage on cosine distance, merging while the
 *      closest pair is nearer than `cluster_threshold`; with `num_speakers`
 *      above 0, merging goes on (or stops) at that many speakers instead.
 *   5. Turns: a region's time goes to its windows (cut half-way between
 *      window centres); runs of one speaker within a region become one turn.
 *      A region without embeddings takes the speaker of the nearest region
 *      that has them (the earlier one on a tie), or 0 when none has.
 *      Speakers are numbered from 0 in order of first appearance; turns
 *      come in time order.
 *
 * Reply of wrapper_diarization_process: a UTF-8 JSON array of
 *   {"start_ms": int, "end_ms": int, "speaker": int}; "[]" without speech.
 *
 * Threads
 *   A context is used by one thread at a time.
 *
 * Diagnostics go to standard error as "[snipe] ..." lines. No exception
 * leaves the library.
 */
#ifndef SNIPE_H
#define SNIPE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct snipe_ctx snipe_ctx;

/* Status codes of wrapper_diarization_process. */
enum {
    SNIPE_OK = 0,
    SNIPE_ERR_ARGUMENT = 1,    /* no context, no reply slot, NULL samples or a count <= 0 */
    SNIPE_ERR_SAMPLE_RATE = 2, /* a rate other than 16000 */
    SNIPE_ERR_MODEL = 3,       /* a model run failed */
    SNIPE_ERR_MEMORY = 4       /* out of memory */
};

/*
 * Loads both models. threads: the runtime's intra-op threads (1..64, or
 * <= 0 for 2). num_speakers: <= 0 finds the count by cluster_threshold,
 * above 0 fixes it. min_region_seconds, cluster_threshold and
 * speech_threshold as in the algorithm above (0.9, 0.3 and 0.5 are the
 * usual values). NULL on failure, with a line.
 */
snipe_ctx* wrapper_diarization_init(const char* segmentation_model, const char* embedding_model, int32_t threads,
                                    int32_t num_speakers, float min_region_seconds, float cluster_threshold,
                                    float speech_threshold);

/*
 * Diarizes n_samples of mono audio at sample_rate (only 16000). On SNIPE_OK
 * *reply holds the JSON text, to be freed with
 * wrapper_diarization_free_string; otherwise *reply is left NULL.
 */
int32_t wrapper_diarization_process(snipe_ctx* ctx, const float* samples, int32_t n_samples, int32_t sample_rate,
                                    char** reply);

void wrapper_diarization_free_string(char* text);
void wrapper_diarization_free(snipe_ctx* ctx);

#ifdef __cplusplus
}
#endif

#endif

/* Public C interface of libkite (libs-aec/libkite.so): removes what the
 * speakers played (the far end) from the microphone (the near end). Samples
 * are mono float32 in -1..1; the canceller works on frames of the size given
 * at init and keeps its adaptive state across calls, so a channel may be fed
 * whole or frame by frame with the same result. Diagnostics go to standard
 * error as "[kite] …" lines. Every function tolerates a NULL handle.
 *
 * Usage:
 *   wrapper_aec* aec = wrapper_aec_init(16000, 320, 3200);
 *   wrapper_aec_process(aec, near, far, n, out, &ratio, scores);  // any number of times
 *   wrapper_aec_free(aec);
 */
#ifndef KITE_H
#define KITE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KITE_API __attribute__((visibility("default")))

typedef struct wrapper_aec wrapper_aec;

/* sample_rate in Hz, frame_size in samples per processing step,
 * filter_length in samples of echo path the adaptive filter covers (3200 at
 * 16 kHz = 200 ms). NULL for a value <= 0 or a failed allocation. */
KITE_API wrapper_aec* wrapper_aec_init(int32_t sample_rate, int32_t frame_size, int32_t filter_length);

/* Cleans n near samples against the n far samples played at the same time
 * into out (n floats; may not alias near or far). A last partial frame is
 * processed zero-padded and cut back to n.
 *   *cancelled_ratio: 1 - sum(out^2) / sum(near^2), clamped to 0..1 (0 for a
 *                     silent near input);
 *   frame_scores:     ceil(n / frame_size) floats, each the share of the
 *                     frame's energy after linear cancellation that the
 *                     residual-echo suppressor removed (0..1; 0 for a silent
 *                     frame): high where echo remains.
 * 0 on success; -1 for a NULL handle or buffer or n < 1 (nothing written). */
KITE_API int32_t wrapper_aec_process(wrapper_aec* aec, const float* near, const float* far, int32_t n, float* out,
                                     float* cancelled_ratio, float* frame_scores);

KITE_API void wrapper_aec_free(wrapper_aec* aec);

#ifdef __cplusplus
}
#endif

#endif

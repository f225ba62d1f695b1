/* libkite over speexdsp: the adaptive echo canceller (speex_echo) followed by
 * the preprocessor tied to it, which suppresses the residual echo. Noise
 * suppression is held at 0 dB and gain control off: the microphone path has
 * its own denoiser, and only echo is to be taken out here. */
#include "kite.h"

#include <math.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The three buffers hold one frame each and are reused for each step, so one handle cannot serve
   two calls at once. */
struct wrapper_aec {
    SpeexEchoState* echo;
    SpeexPreprocessState* preprocess;
    int32_t frame;
    spx_int16_t* near16;
    spx_int16_t* far16;
    spx_int16_t* out16;
};

/* One factor for both directions: 1.0 maps to 32767 and -1.0 to -32767, and dividing by it
   restores the range. */
static const float kite_scale = 32767.0f;

/* NaN becomes silence and values outside -1..1 are clipped first, because converting an
   out-of-range number to 16 bits would not give a usable sample. */
static spx_int16_t kite_to_pcm16(float x) {
    if (!(x == x)) return 0; /* NaN */
    if (x > 1.0f) x = 1.0f;
    if (x < -1.0f) x = -1.0f;
    return (spx_int16_t)lrintf(x * kite_scale);
}

/* NaN and negative values become 0. A ratio turns negative when the processed signal has more
   energy than the original: 1 - 1.2 gives 0. */
static float kite_clamp01(double v) {
    if (!(v == v) || v < 0.0) return 0.0f;
    return v > 1.0 ? 1.0f : (float)v;
}

KITE_API wrapper_aec* wrapper_aec_init(int32_t sample_rate, int32_t frame_size, int32_t filter_length) {
    if (sample_rate <= 0 || frame_size <= 0 || filter_length <= 0) {
        fprintf(stderr, "[kite] init: недопустимые параметры (rate=%d, frame=%d, filter=%d)\n", sample_rate, frame_size,
                filter_length);
        return NULL;
    }
    wrapper_aec* aec = calloc(1, sizeof *aec);
    /* The error path also serves a failed first allocation, because wrapper_aec_free accepts NULL;
       calloc leaves the members not yet created null, so they are skipped there. */
    if (!aec) goto fail;
    aec->frame = frame_size;
    aec->near16 = calloc((size_t)frame_size, sizeof(spx_int16_t));
    aec->far16 = calloc((size_t)frame_size, sizeof(spx_int16_t));
    aec->out16 = calloc((size_t)frame_size, sizeof(spx_int16_t));
    if (!aec->near16 || !aec->far16 || !aec->out16) goto fail;
    aec->echo = speex_echo_state_init(frame_size, filter_length);
    if (!aec->echo) goto fail;
    spx_int32_t rate = sample_rate;
    speex_echo_ctl(aec->echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    aec->preprocess = speex_preprocess_state_init(frame_size, sample_rate);
    if (!aec->preprocess) goto fail;
    spx_int32_t on = 1, off = 0, noiseDb = 0;
    /* The preprocessor needs this link to estimate the residual echo, and it keeps using the
       canceller's state from then on, so the canceller has to outlive it. */
    speex_preprocess_ctl(aec->preprocess, SPEEX_PREPROCESS_SET_ECHO_STATE, aec->echo);
    speex_preprocess_ctl(aec->preprocess, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(aec->preprocess, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &noiseDb);
    speex_preprocess_ctl(aec->preprocess, SPEEX_PREPROCESS_SET_AGC, &off);
    fprintf(stderr, "[kite] init: rate=%d, frame=%d, filter=%d\n", sample_rate, frame_size, filter_length);
    return aec;
fail:
    fprintf(stderr, "[kite] init: не удалось выделить состояние (frame=%d, filter=%d)\n", frame_size, filter_length);
    wrapper_aec_free(aec);
    return NULL;
}

KITE_API int32_t wrapper_aec_process(wrapper_aec* aec, const float* near, const float* far, int32_t n, float* out,
                                     float* cancelled_ratio, float* frame_scores) {
    if (!aec || !near || !far || !out || !cancelled_ratio || !frame_scores || n < 1) {
        fprintf(stderr, "[kite] process: неверные аргументы (handle=%p, n=%d)\n", (void*)aec, n);
        return -1;
    }
    const int32_t frame = aec->frame;
    double nearEnergy = 0.0, outEnergy = 0.0;
    for (int32_t offset = 0, f = 0; offset < n; offset += frame, ++f) {
        /* With n = 700 and a frame of 320 the steps take 320, 320 and 60 samples, and three scores
           are written. The last step pads 260 zeros, which also enter the adaptive state, so a
           stream fed in pieces should use multiples of the frame size until its end. */
        const int32_t m = n - offset < frame ? n - offset : frame;
        for (int32_t i = 0; i < frame; ++i) {
            aec->near16[i] = i < m ? kite_to_pcm16(near[offset + i]) : 0;
            aec->far16[i] = i < m ? kite_to_pcm16(far[offset + i]) : 0;
        }
        speex_echo_cancellation(aec->echo, aec->near16, aec->far16, aec->out16);
        double linear = 0.0, suppressed = 0.0;
        /* This energy has to be taken before the preprocessor runs, because that overwrites out16
           in place. A drop from 400 to 100 gives a score of 0.75. */
        for (int32_t i = 0; i < frame; ++i) linear += (double)aec->out16[i] * aec->out16[i];
        speex_preprocess_run(aec->preprocess, aec->out16);
        for (int32_t i = 0; i < frame; ++i) suppressed += (double)aec->out16[i] * aec->out16[i];
        frame_scores[f] = linear > 0.0 ? kite_clamp01(1.0 - suppressed / linear) : 0.0f;
        for (int32_t i = 0; i < m; ++i) {
            const float x = near[offset + i];
            const float y = aec->out16[i] / kite_scale;
            /* NaN input was processed as silence, so it is left out here too; adding it would
               spoil the sum for the whole call. Both totals cover only the m real samples, not the
               padding. */
            if (x == x) nearEnergy += (double)x * x;
            outEnergy += (double)y * y;
            out[offset + i] = y;
        }
    }
    *cancelled_ratio = nearEnergy > 0.0 ? kite_clamp01(1.0 - outEnergy / nearEnergy) : 0.0f;
    return 0;
}

KITE_API void wrapper_aec_free(wrapper_aec* aec) {
    if (!aec) return;
    /* The preprocessor goes first because it refers to the echo state. */
    if (aec->preprocess) speex_preprocess_state_destroy(aec->preprocess);
    if (aec->echo) speex_echo_state_destroy(aec->echo);
    free(aec->near16);
    free(aec->far16);
    free(aec->out16);
    free(aec);
}

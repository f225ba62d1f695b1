/* Sample-processing functions over float mono blocks: resampling, a 16 kHz
 * high-pass biquad, de-pop, automatic gain and the noise-statistics group. */
#include <math.h>
#include <soxr.h>
#include <stdio.h>
#include <stdlib.h>

#include "osprey.h"
#include "osprey_internal.h"

typedef struct resampler_ctx {
    soxr_t soxr;
    int32_t in_rate;
    int32_t out_rate;
    int32_t quality;
} resampler_ctx;

typedef struct hpf_state {
    double b0, b1, b2, a1, a2;
    double z1, z2;
} hpf_state;

typedef struct agc_state {
    float target;
    float coeff;
    float gain;
    /* The speech level the gain is set from: each block's rms when it is
     * louder, else falling slowly (AGC_LEVEL_FALL_DB_S). */
    float level;
} agc_state;

/* -50 dBFS: quieter blocks are the microphone's noise floor. */
#define AGC_NOISE_FLOOR 0.0031623f
/* How fast the speech level falls between loud syllables, in dB per second. */
#define AGC_LEVEL_FALL_DB_S 3.0

/* Library-wide noise statistics; nothing in the library updates the powers or
 * counts, so the readers below give fixed values. */
static float g_noise_power = 0.0f;
static float g_signal_power = 0.0f;
static int64_t g_clipping_count = 0;
static int64_t g_total_samples = 0;
static int32_t g_noise_profile_frozen = 0;

unsigned long osprey_soxr_recipe(int32_t quality) {
    if (quality <= 0) return SOXR_QQ;
    if (quality == 1) return SOXR_LQ;
    if (quality == 2) return SOXR_MQ;
    if (quality == 3) return SOXR_HQ;
    return SOXR_VHQ;
}

OSPREY_EXPORT void* wrapper_audio_resampler_init(int32_t in_rate, int32_t out_rate, int32_t quality) {
    resampler_ctx* r = calloc(1, sizeof *r);
    if (!r) return NULL;
    r->in_rate = in_rate;
    r->out_rate = out_rate;
    r->quality = quality;
    soxr_quality_spec_t q = soxr_quality_spec(osprey_soxr_recipe(quality), 0);
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_error_t err = NULL;
    r->soxr = soxr_create((double)in_rate, (double)out_rate, 1, &err, &io, &q, NULL);
    if (err || !r->soxr) {
        fprintf(stderr, "[dsp] soxr_create ошибка: %s\n", err ? err : "unknown");
        if (r->soxr) soxr_delete(r->soxr);
        r->soxr = NULL;
    } else {
        fprintf(stderr, "[dsp] soxr инициализирован: %d→%d Hz, quality=%d\n", in_rate, out_rate, quality);
    }
    return r;
}

int32_t osprey_linear_resample(const float* in, int32_t n_in, int32_t in_rate, int32_t out_rate, float* out,
                               int32_t max_out) {
    if (!in || !out || n_in < 1 || max_out < 1 || in_rate < 1 || out_rate < 1) return 0;
    double ratio = (double)in_rate / (double)out_rate;
    double natural = n_in / ratio;
    int32_t n_out = natural < (double)max_out ? (int32_t)natural : max_out;
    if (n_out < 1) return n_out;
    osprey_interpolate(in, n_in, ratio, out, n_out);
    return n_out;
}

OSPREY_EXPORT int32_t wrapper_audio_resample(void* handle, const float* in, int32_t n_in, float* out,
                                             int32_t max_out) {
    resampler_ctx* r = handle;
    if (!r || !in || !out) return 0;
    if (n_in < 0 || max_out < 1) return 0;
    if (r->soxr) {
        size_t done = 0;
        soxr_error_t err = soxr_process(r->soxr, in, (size_t)n_in, NULL, out, (size_t)max_out, &done);
        if (err) {
            fprintf(stderr, "[dsp] soxr_process ошибка: %s\n", err);
            return 0;
        }
        return (int32_t)done;
    }
    return osprey_linear_resample(in, n_in, r->in_rate, r->out_rate, out, max_out);
}

OSPREY_EXPORT void wrapper_audio_resampler_free(void* handle) {
    resampler_ctx* r = handle;
    if (!r) return;
    if (r->soxr) soxr_delete(r->soxr);
    free(r);
}

OSPREY_EXPORT void* wrapper_audio_hpf_init(void* ctx, float cutoff_hz, float q) {
    (void)ctx;
    hpf_state* h = calloc(1, sizeof *h);
    if (!h) return NULL;
    double w0 = 2.0 * M_PI * (double)cutoff_hz / 16000.0;
    double alpha = sin(w0) / (2.0 * (double)q);
    double a0 = 1.0 + alpha;
    double c = cos(w0);
    h->b0 = (1.0 + c) / 2.0 / a0;
    h->b2 = h->b0;
    h->b1 = -(1.0 + c) / a0;
    h->a1 = -2.0 * c / a0;
    h->a2 = (1.0 - alpha) / a0;
    h->z1 = h->z2 = 0.0;
    fprintf(stderr, "[dsp] HPF инициализирован: cutoff=%.0f Hz, Q=%.3f\n", (double)cutoff_hz, (double)q);
    return h;
}

OSPREY_EXPORT void wrapper_audio_hpf_process(void* handle, float* samples, int32_t n) {
    hpf_state* h = handle;
    if (!h || !samples || n < 1) return;
    double z1 = h->z1, z2 = h->z2;
    for (int32_t i = 0; i < n; ++i) {
        double x = samples[i];
        double y = h->b0 * x + z1;
        z1 = h->b1 * x - h->a1 * y + z2;
        z2 = h->b2 * x - h->a2 * y;
        samples[i] = (float)y;
    }
    h->z1 = z1;
    h->z2 = z2;
}

OSPREY_EXPORT void wrapper_audio_hpf_free(void* handle) { free(handle); }

OSPREY_EXPORT void wrapper_audio_depop_process(void* ctx, float* samples, int32_t n, float a) {
    (void)ctx;
    if (!samples || n < 2) return;
    float prev = samples[0];
    for (int32_t i = 1; i < n; ++i) {
        float x = samples[i];
        samples[i] = x - a * prev;
        prev = x;
    }
}

OSPREY_EXPORT void* wrapper_audio_agc_init(void* ctx, float target_db, float release_ms) {
    (void)ctx;
    agc_state* g = calloc(1, sizeof *g);
    if (!g) return NULL;
    g->target = powf(10.0f, target_db / 20.0f);
    g->coeff = expf(-10.0f / release_ms);
    g->gain = 1.0f;
    fprintf(stderr, "[dsp] AGC инициализирован: target=%.1f dB (%.4f lin), release=%.0f ms\n", (double)target_db,
            (double)g->target, (double)release_ms);
    return g;
}

OSPREY_EXPORT void wrapper_audio_agc_process(void* handle, float* samples, int32_t n) {
    agc_state* g = handle;
    if (!g || !samples || n <= 0) return;
    double sum = 0.0;
    float peak = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        float sq = samples[i] * samples[i];
        sum += sq;
        float a = fabsf(samples[i]);
        if (a > peak) peak = a;
    }
    float rms = (float)sqrt(sum / n);
    if (rms < 0.000001f) return;
    /* The noise floor between words is not speech: a block below it keeps the
     * gain where it is. Were it to pull the gain up to its limit, the next word
     * would start ten times too loud.
     * Above it the gain follows the speech level, not each block's: a block's
     * rms swings by 20 dB between a vowel and the consonant after it, and a
     * gain that followed those swings would ride the level inside every word
     * (the recogniser hears the pumping). The level jumps up with a louder
     * block and falls by AGC_LEVEL_FALL_DB_S, so within a sentence the gain
     * settles on one value. */
    if (rms >= AGC_NOISE_FLOOR) {
        const float fall = (float)pow(10.0, -AGC_LEVEL_FALL_DB_S / 20.0 * (double)n / 16000.0);
        g->level = rms > g->level * fall ? rms : g->level * fall;
        float desired = g->target / g->level;
        if (desired > 10.0f) desired = 10.0f;
        if (desired < 0.1f) desired = 0.1f;
        g->gain = g->coeff * g->gain + (1.0f - g->coeff) * desired;
    }
    /* Never clip: clipped speech is what a recogniser hears worst. A block the
     * gain would drive past full scale is scaled to just reach it, and the gain
     * keeps that value (an instant attack; the release stays smooth). */
    if (peak * g->gain > 1.0f) g->gain = 1.0f / peak;
    for (int32_t i = 0; i < n; ++i) {
        float y = samples[i] * g->gain;
        if (y > 1.0f) y = 1.0f;
        if (y < -1.0f) y = -1.0f;
        samples[i] = y;
    }
}

OSPREY_EXPORT void wrapper_audio_agc_free(void* handle) { free(handle); }

OSPREY_EXPORT float wrapper_audio_snr(void* ctx) {
    (void)ctx;
    if (g_noise_power <= 0.0f || g_signal_power <= 0.0f) return -10.0f;
    return 10.0f * log10f(g_signal_power / g_noise_power);
}

OSPREY_EXPORT float wrapper_audio_clipping_ratio(void* ctx) {
    (void)ctx;
    if (g_total_samples <= 0) return 0.0f;
    return (float)g_clipping_count / (float)g_total_samples;
}

OSPREY_EXPORT int32_t wrapper_audio_denoise_stats(void* ctx, float* out) {
    (void)ctx;
    if (out) *out = 0.0f;
    return 1;
}

OSPREY_EXPORT void wrapper_audio_update_noise_profile(void* ctx, int32_t frozen) {
    (void)ctx;
    g_noise_profile_frozen = frozen;
    if (frozen == 0) {
        g_clipping_count = 0;
        g_total_samples = 0;
    }
}

OSPREY_EXPORT void wrapper_audio_free_text(char* text) { free(text); }

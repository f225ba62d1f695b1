/* Per-read block processing of the capture context: noise-suppression
 * framing, streaming rate conversion to the output rate, levels and 16-bit
 * output. */
#include <math.h>
#include <soxr.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "osprey_internal.h"

#define SAMPLE_SCALE 32767.0f

int32_t osprey_denoise_block(DenoiseState* denoiser, float* carry, int32_t* carry_count, const float* in,
                             int32_t frames, float* work, int32_t work_cap) {
    return osprey_denoise_block_pair(denoiser, carry, carry_count, in, frames, work, NULL, work_cap);
}

int32_t osprey_denoise_block_pair(DenoiseState* denoiser, float* carry, int32_t* carry_count, const float* in,
                                  int32_t frames, float* work, float* unsuppressed, int32_t work_cap) {
    if (!work || work_cap < 1) return 0;
    if (frames < 0 || !in) frames = 0;
    if (!denoiser) {
        int32_t n = frames < work_cap ? frames : work_cap;
        if (n > 0) memcpy(work, in, (size_t)n * sizeof(float));
        return n;
    }
    /* The samples short of a frame wait for the next read, so that every
     * sample goes through the denoiser (a catch-up read of 47 ms would
     * otherwise pass its last 7 ms raw, every block). */
    int32_t count = 0;
    int32_t pos = 0;
    int32_t held = carry && carry_count ? *carry_count : 0;
    float frame[OSPREY_DENOISE_FRAME];
    while (held + (frames - pos) >= OSPREY_DENOISE_FRAME && count + OSPREY_DENOISE_FRAME <= work_cap) {
        int32_t from_in = OSPREY_DENOISE_FRAME - held;
        for (int32_t i = 0; i < held; ++i) frame[i] = carry[i] * SAMPLE_SCALE;
        for (int32_t i = 0; i < from_in; ++i) frame[held + i] = in[pos + i] * SAMPLE_SCALE;
        if (unsuppressed) {
            /* The same frame as it came in, for the recogniser that hears
             * the voice whole. */
            if (held > 0) memcpy(unsuppressed + count, carry, (size_t)held * sizeof(float));
            memcpy(unsuppressed + count + held, in + pos, (size_t)from_in * sizeof(float));
        }
        held = 0;
        pos += from_in;
        (void)rnnoise_process_frame(denoiser, frame, frame);
        for (int32_t i = 0; i < OSPREY_DENOISE_FRAME; ++i) work[count + i] = frame[i] / SAMPLE_SCALE;
        count += OSPREY_DENOISE_FRAME;
    }
    if (carry && carry_count) {
        /* What is left (less than a frame unless the work buffer is full)
         * is kept, as far as the carry holds it. */
        int32_t rest = frames - pos;
        if (rest > OSPREY_DENOISE_FRAME - held) rest = OSPREY_DENOISE_FRAME - held;
        if (rest > 0) memcpy(carry + held, in + pos, (size_t)rest * sizeof(float));
        *carry_count = held + (rest > 0 ? rest : 0);
    }
    return count;
}

int64_t osprey_convert_capacity(int32_t n, int32_t capture_rate, int32_t output_rate) {
    if (n < 1 || capture_rate < 1 || output_rate < 1) return 0;
    if (capture_rate == output_rate) return n;
    return (int64_t)output_rate * n / capture_rate;
}

/* The resampler works in blocks and holds back a varying part of what it
 * was given (up to 33 ms at 48 kHz → 16 kHz). So that every read still
 * gives exactly its share of output (30 ms in, 480 samples out), each stream
 * starts with OSPREY_CONVERT_PRIME_MS of silence through the resampler and
 * the output waits in a small queue: the capture runs that much later, and
 * nothing is lost or repeated. */
#define OSPREY_CONVERT_PRIME_MS 40
#define OSPREY_CONVERT_QUEUE 8192
#define OSPREY_CONVERT_STEP 1024

struct osprey_converter {
    int32_t in_rate;
    int32_t out_rate;
    soxr_t soxr;
    int primed;
    int64_t in_total;
    int64_t out_total;
    float* queue;
    int32_t queued;
    int32_t queue_cap;
    int32_t scratch_cap; /* room given to the resampler per step */
};

/* Room in the queue for n more samples (it grows with a caller's large block). */
static int converter_reserve(osprey_converter* c, int64_t n) {
    if (c->queued + n <= c->queue_cap) return 0;
    int64_t cap = c->queue_cap;
    while (cap < c->queued + n) cap *= 2;
    if (cap > INT32_MAX / (int64_t)sizeof(float)) return -1;
    float* grown = realloc(c->queue, (size_t)cap * sizeof(float));
    if (!grown) return -1;
    c->queue = grown;
    c->queue_cap = (int32_t)cap;
    return 0;
}

static int converter_feed(osprey_converter* c, const float* in, int32_t n) {
    while (n > 0) {
        int32_t take = n > OSPREY_CONVERT_STEP ? OSPREY_CONVERT_STEP : n;
        /* What one step can release: its share and what the resampler held. */
        if (converter_reserve(c, c->scratch_cap) != 0) {
            fprintf(stderr, "[audio_wrapper] resampler queue: нет памяти\n");
            return -1;
        }
        size_t done = 0;
        soxr_error_t err =
            soxr_process(c->soxr, in, (size_t)take, NULL, c->queue + c->queued, (size_t)c->scratch_cap, &done);
        if (err) {
            fprintf(stderr, "[audio_wrapper] soxr_process ОШИБКА: %s\n", err);
            return -1;
        }
        c->queued += (int32_t)done;
        in += take;
        n -= take;
    }
    return 0;
}

osprey_converter* osprey_converter_create(int32_t in_rate, int32_t out_rate) {
    if (in_rate < 1 || out_rate < 1) return NULL;
    osprey_converter* c = calloc(1, sizeof *c);
    if (!c) return NULL;
    c->in_rate = in_rate;
    c->out_rate = out_rate;
    if (in_rate == out_rate) return c;
    /* High quality with the pass band widened to 95 % of the lower Nyquist
     * frequency (7.6 kHz at 16 kHz) and the stop band from that frequency
     * on: flat to 7.5 kHz, and nothing above 8 kHz folds back into speech.
     * Small transform sizes keep what the resampler holds back short. */
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    q.passband_end = OSPREY_CONVERT_PASSBAND;
    q.stopband_begin = 1.0;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    rt.log2_min_dft_size = 8;
    rt.log2_large_dft_size = 10;
    soxr_error_t err = NULL;
    c->soxr = soxr_create((double)in_rate, (double)out_rate, 1, &err, &io, &q, &rt);
    c->queue = calloc(OSPREY_CONVERT_QUEUE, sizeof(float));
    c->queue_cap = OSPREY_CONVERT_QUEUE;
    /* The most one step of input can release (its share and the held part). */
    c->scratch_cap = (int32_t)((int64_t)OSPREY_CONVERT_STEP * out_rate / in_rate) + OSPREY_CONVERT_QUEUE / 2;
    if (err || !c->soxr || !c->queue) {
        fprintf(stderr, "[audio_wrapper] soxr_create ОШИБКА: %s (%d→%d)\n", err ? err : "unknown", in_rate, out_rate);
        osprey_converter_free(c);
        return NULL;
    }
    return c;
}

int32_t osprey_converter_process(osprey_converter* c, const float* in, int32_t n, float* out, int32_t max_out) {
    if (!c || !out || max_out < 1) return 0;
    if (!in || n < 0) n = 0;
    if (!c->soxr) {
        int32_t n_out = n < max_out ? n : max_out;
        if (n_out > 0) memcpy(out, in, (size_t)n_out * sizeof(float));
        return n_out;
    }
    if (n < 1) return 0;
    if (!c->primed) {
        c->primed = 1;
        int32_t zeros = (int32_t)((int64_t)c->in_rate * OSPREY_CONVERT_PRIME_MS / 1000);
        float silence[256];
        memset(silence, 0, sizeof silence);
        while (zeros > 0) {
            int32_t k = zeros > 256 ? 256 : zeros;
            if (converter_feed(c, silence, k) != 0) return -1;
            zeros -= k;
        }
    }
    if (converter_feed(c, in, n) != 0) return -1;
    c->in_total += n;
    /* This read's share: what the input so far makes at the ratio, less what
     * earlier reads gave. */
    int64_t due = c->in_total * c->out_rate / c->in_rate - c->out_total;
    if (due > max_out) due = max_out;
    if (due > c->queued) due = c->queued;
    if (due < 0) due = 0;
    memcpy(out, c->queue, (size_t)due * sizeof(float));
    memmove(c->queue, c->queue + due, (size_t)(c->queued - due) * sizeof(float));
    c->queued -= (int32_t)due;
    c->out_total += due;
    return (int32_t)due;
}

int64_t osprey_converter_capacity(const osprey_converter* c, int32_t n) {
    if (!c || n < 1) return 0;
    /* A read gives its share rounded down, plus at most one sample carried. */
    return osprey_convert_capacity(n, c->in_rate, c->out_rate) + 1;
}

void osprey_converter_clear(osprey_converter* c) {
    if (!c) return;
    if (c->soxr) soxr_clear(c->soxr);
    c->primed = 0;
    c->in_total = 0;
    c->out_total = 0;
    c->queued = 0;
}

void osprey_converter_free(osprey_converter* c) {
    if (!c) return;
    if (c->soxr) soxr_delete(c->soxr);
    free(c->queue);
    free(c);
}

void osprey_interpolate(const float* in, int32_t n, double step, float* out, int32_t n_out) {
    for (int32_t i = 0; i < n_out; ++i) {
        double p = step * i;
        int32_t k = (int32_t)p;
        if (k > n - 1) k = n - 1;
        double f = p - k;
        int32_t next = k + 1 < n ? k + 1 : n - 1;
        out[i] = (float)((double)in[k] * (1.0 - f) + (double)in[next] * f);
    }
}

void osprey_block_levels(const float* in, int32_t n, float* rms, float* peak) {
    double sum = 0.0;
    float top = 0.0f;
    if (!in || n < 1) {
        if (rms) *rms = 0.0f;
        if (peak) *peak = 0.0f;
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        float sq = in[i] * in[i];
        sum += sq;
        float a = fabsf(in[i]);
        if (a > top) top = a;
    }
    float level = (float)sqrt(sum / n);
    if (rms) *rms = level > 1.0f ? 1.0f : level;
    if (peak) *peak = top > 1.0f ? 1.0f : top;
}

void osprey_to_int16(const float* in, int32_t n, int16_t* out) {
    for (int32_t i = 0; i < n; ++i) {
        float x = in[i];
        /* NaN from a broken device turns into silence rather than undefined behaviour. */
        if (!(x == x)) x = 0.0f;
        if (x > 1.0f) x = 1.0f;
        if (x < -1.0f) x = -1.0f;
        out[i] = (int16_t)(x * SAMPLE_SCALE);
    }
}

int32_t osprey_round_rate(double rate) {
    if (!(rate > 0.0)) return 48000;
    if (rate > 2147483647.0) return 2147483647;
    return (int32_t)floor(rate + 0.5);
}

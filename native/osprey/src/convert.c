/* Per-read block processing of the capture context: noise-suppression
 * framing, rate conversion to the output rate, levels and 16-bit output. */
#include <math.h>
#include <string.h>

#include "osprey_internal.h"

#define SAMPLE_SCALE 32767.0f

int32_t osprey_denoise_block(DenoiseState* denoiser, const float* in, int32_t frames,
                             float* work, int32_t work_cap) {
    int32_t count = 0;
    int32_t pos = 0;
    if (!in || !work || frames < 1 || work_cap < 1) return 0;
    if (denoiser) {
        float frame[OSPREY_DENOISE_FRAME];
        while (frames - pos >= OSPREY_DENOISE_FRAME && count + OSPREY_DENOISE_FRAME <= work_cap) {
            for (int i = 0; i < OSPREY_DENOISE_FRAME; ++i) frame[i] = in[pos + i] * SAMPLE_SCALE;
            (void)rnnoise_process_frame(denoiser, frame, frame);
            for (int i = 0; i < OSPREY_DENOISE_FRAME; ++i) work[count + i] = frame[i] / SAMPLE_SCALE;
            count += OSPREY_DENOISE_FRAME;
            pos += OSPREY_DENOISE_FRAME;
        }
    }
    int32_t rest = frames - pos;
    if (rest > work_cap - count) rest = work_cap - count;
    if (rest > 0) {
        memcpy(work + count, in + pos, (size_t)rest * sizeof(float));
        count += rest;
    }
    return count;
}

int osprey_exact_ratio(int32_t capture_rate, int32_t output_rate) {
    if (capture_rate < 1 || output_rate < 1) return 1;
    return capture_rate == output_rate || (capture_rate > output_rate && capture_rate % output_rate == 0);
}

int64_t osprey_convert_capacity(int32_t n, int32_t capture_rate, int32_t output_rate) {
    if (n < 1 || capture_rate < 1 || output_rate < 1) return 0;
    if (capture_rate == output_rate) return n;
    if (capture_rate > output_rate && capture_rate % output_rate == 0) return n / (capture_rate / output_rate);
    return (int64_t)output_rate * n / capture_rate;
}

int32_t osprey_convert_block(const float* in, int32_t n, int32_t capture_rate,
                             int32_t output_rate, float* out, int32_t max_out) {
    if (!in || !out || n < 1 || max_out < 1 || capture_rate < 1 || output_rate < 1) return 0;
    if (capture_rate == output_rate) {
        int32_t n_out = n < max_out ? n : max_out;
        memcpy(out, in, (size_t)n_out * sizeof(float));
        return n_out;
    }
    if (capture_rate > output_rate && capture_rate % output_rate == 0) {
        int32_t r = capture_rate / output_rate;
        int32_t n_out = n / r;
        if (n_out > max_out) n_out = max_out;
        for (int32_t i = 0; i < n_out; ++i) {
            float sum = 0.0f;
            const float* x = in + (int64_t)i * r;
            for (int32_t j = 0; j < r; ++j) sum += x[j];
            out[i] = sum / (float)r;
        }
        return n_out;
    }
    int64_t natural = (int64_t)output_rate * n / capture_rate;
    int32_t n_out = natural < max_out ? (int32_t)natural : max_out;
    osprey_interpolate(in, n, (double)capture_rate / (double)output_rate, out, n_out);
    return n_out;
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

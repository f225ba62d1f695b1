/* Time of the per-block filter chain of the audio worker: high-pass filter
 * and gain control over one 30-ms block of 480 samples at 16 kHz; the read's
 * 48 kHz -> 16 kHz streaming conversion of 1440 samples for comparison. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "osprey.h"
#include "osprey_internal.h"

/* Feeds one tone block again and again through the high-pass filter and then the gain control,
   timed in batches, and afterwards a wider block through the rate converter, timed as a whole. The
   filter, gain and converter objects are created once and live across the passes, so their setup
   stays out of the figures. */
static double now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

static float g_sink;

int main(int argc, char** argv) {
    int iterations = argc > 1 ? atoi(argv[1]) : 200000;
    if (iterations < 1) iterations = 200000;
    float block[480], work[480], wide[1440], narrow[1440];
    /* Both tones last 30 ms: 480 / 16000 and 1440 / 48000 are each 0.03 s. */
    for (int i = 0; i < 480; ++i) block[i] = 0.05f * sinf(2.0f * (float)M_PI * 440.0f * i / 16000.0f);
    for (int i = 0; i < 1440; ++i) wide[i] = 0.05f * sinf(2.0f * (float)M_PI * 440.0f * i / 48000.0f);
    void* hpf = wrapper_audio_hpf_init(NULL, 100.0f, 0.707f);
    void* agc = wrapper_audio_agc_init(NULL, -18.0f, 400.0f);

    double best = 1e30, total = 0;
    /* One pair of clock reads serves 1000 blocks, so its own cost hardly shows in the time per
       block. */
    const int batch = 1000;
    for (int done = 0; done < iterations; done += batch) {
        double t0 = now_ns();
        for (int k = 0; k < batch; ++k) {
            /* Both stages work in place, so the block is refilled each time; otherwise they would
               process their own output. The copy is part of the measured time. */
            for (int i = 0; i < 480; ++i) work[i] = block[i];
            wrapper_audio_hpf_process(hpf, work, 480);
            wrapper_audio_agc_process(agc, work, 480);
            g_sink += work[17];
        }
        double per = (now_ns() - t0) / batch;
        total += per * batch;
        /* The fastest batch is the one least disturbed by other load on the machine. */
        if (per < best) best = per;
    }
    printf("HPF + AGC, 480 samples: mean %.2f us, best batch %.2f us per block (%d blocks)\n",
           total / iterations / 1000.0, best / 1000.0, iterations);

    osprey_converter* converter = osprey_converter_create(48000, 16000);
    if (!converter) return 1;
    double t0 = now_ns();
    for (int k = 0; k < iterations; ++k) {
        osprey_converter_process(converter, wide, 1440, narrow, 1440);
        g_sink += narrow[3];
    }
    printf("48 kHz -> 16 kHz streaming conversion, 1440 samples: mean %.2f us\n", (now_ns() - t0) / iterations / 1000.0);
    osprey_converter_free(converter);
    wrapper_audio_hpf_free(hpf);
    wrapper_audio_agc_free(agc);
    return g_sink == 12345.0f;  /* keeps the work observable */
}

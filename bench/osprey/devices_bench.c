/* The device functions of libosprey on the PulseAudio fixture: the device list
 * with 2 and with 30 sources (p50/p95), input volume get and set, and the
 * level meter's CPU time and heap allocations per read (libosprey's own code;
 * libpulse's inside its shared library are not counted). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "osprey.h"

/* Times the device calls one by one: listing before and after extra null sources are loaded
   through pactl, then volume on one of those sources, then the level meter. The volume part needs
   bench_src_0, so it sits between loading and unloading. The allocation counter runs throughout
   but is read only around the meter loop. Apart from the redirection of stderr, only the meter
   part can make the exit status 1. */
void* __real_malloc(size_t n);
void* __real_calloc(size_t n, size_t size);
void* __real_realloc(void* p, size_t n);
static long g_allocs = 0;
void* __wrap_malloc(size_t n) { g_allocs++; return __real_malloc(n); }
void* __wrap_calloc(size_t n, size_t size) { g_allocs++; return __real_calloc(n, size); }
void* __wrap_realloc(void* p, size_t n) { g_allocs++; return __real_realloc(p, n); }

static double now_ms(clockid_t clock) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static int cmp(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    /* Gives -1, 0 or 1, as the comparison x > y is itself 0 or 1. */
    return x < y ? -1 : x > y;
}

static void report(const char* label, double* t, int n) {
    /* Sorts the caller's array in place. With 200 calls the p50 is element 100 and the p95 element
       190. */
    qsort(t, (size_t)n, sizeof *t, cmp);
    printf("%s: p50 %.2f ms, p95 %.2f ms (%d calls)\n", label, t[n / 2], t[(n * 95) / 100], n);
}

static void time_list(const char* label) {
    double t[200];
    for (int i = 0; i < 200; ++i) {
        double t0 = now_ms(CLOCK_MONOTONIC);
        /* The text is released within the timed span, so each figure covers both building the list
           and freeing it. */
        wrapper_audio_free_text(wrapper_audio_list_devices_json());
        t[i] = now_ms(CLOCK_MONOTONIC) - t0;
    }
    report(label, t, 200);
}

int main(void) {
    /* The pactl processes started below inherit this, so their error messages vanish too. */
    if (freopen("/dev/null", "w", stderr) == NULL) return 1;
    time_list("list, 2 sources");
    int modules[28];
    for (int i = 0; i < 28; ++i) {
        char cmd[160];
        snprintf(cmd, sizeof cmd, "pactl load-module module-null-source source_name=bench_src_%d", i);
        FILE* p = popen(cmd, "r");
        /* -1 marks a source that did not load; the unload loop skips it. On success pactl prints
           the module's number, which is read here. */
        modules[i] = -1;
        if (p) {
            if (fscanf(p, "%d", &modules[i]) != 1) modules[i] = -1;
            pclose(p);
        }
    }
    time_list("list, 30 sources");

    double t[200];
    for (int i = 0; i < 200; ++i) {
        double t0 = now_ms(CLOCK_MONOTONIC);
        (void)wrapper_audio_input_volume_get("PulseAudio:bench_src_0");
        t[i] = now_ms(CLOCK_MONOTONIC) - t0;
    }
    report("volume get", t, 200);
    /* The level changes with each call, from 0.00 up to 0.99 and round again, so no two calls in a
       row ask for the same value. */
    for (int i = 0; i < 200; ++i) {
        double t0 = now_ms(CLOCK_MONOTONIC);
        (void)wrapper_audio_input_volume_set("PulseAudio:bench_src_0", (float)(i % 100) / 100.0f);
        t[i] = now_ms(CLOCK_MONOTONIC) - t0;
    }
    report("volume set", t, 200);
    for (int i = 0; i < 28; ++i) {
        if (modules[i] < 0) continue;
        char cmd[96];
        snprintf(cmd, sizeof cmd, "pactl unload-module %d", modules[i]);
        /* A failed unload is reported but leaves the exit status alone. */
        if (system(cmd) != 0) fprintf(stdout, "unload of module %d failed\n", modules[i]);
    }

    const char* ids[] = {"PulseAudio:varnel_mic.monitor", NULL};
    /* Labels for ids at the same index, so both arrays must keep the same order. */
    const char* names[] = {"meter, sound-server source", "meter, ALSA default"};
    int status = 0;
    for (int k = 0; k < 2; ++k) {
        void* m = wrapper_audio_meter_open(ids[k]);
        if (!m) {
            printf("%s: could not open (is the PulseAudio fixture running?)\n", names[k]);
            status = 1;
            continue;
        }
        float peak, rms;
        long before = g_allocs;
        /* Process CPU time covers all threads. For example, 30 ms of CPU over 3000 ms of wall time
           prints 0.100 ms per read and 1.00 %. */
        double cpu0 = now_ms(CLOCK_PROCESS_CPUTIME_ID), wall0 = now_ms(CLOCK_MONOTONIC);
        int reads = 0;
        /* reads counts the calls that returned more than 0, while the CPU figure is divided by all
           300 calls. */
        for (int i = 0; i < 300; ++i)
            if (wrapper_audio_meter_read(m, &peak, &rms) > 0) ++reads;
        double cpu = now_ms(CLOCK_PROCESS_CPUTIME_ID) - cpu0, wall = now_ms(CLOCK_MONOTONIC) - wall0;
        long allocs = g_allocs - before;
        wrapper_audio_meter_close(m);
        printf("%s: %d reads in %.0f ms, CPU %.3f ms per read (%.2f %% of a core), %ld allocations during reads\n",
               names[k], reads, wall, cpu / 300.0, 100.0 * cpu / wall, allocs);
        if (allocs != 0) status = 1;
    }
    return status;
}

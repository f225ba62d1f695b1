/* Counts the heap allocations that libosprey's own code makes during reads:
 * 1,000 microphone reads of 30 ms and 1,000 system-audio reads. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "osprey.h"

/* Counts allocations through the linker's --wrap naming: a wrapped call to malloc lands in
   __wrap_malloc, which adds one to g_allocs and hands over to __real_malloc. run reads that
   counter around opening a capture and again around its read loop, and main does this for the
   microphone and then for system audio. The exit status is 0 only if both captures opened, no read
   failed and no read allocated. */
void* __real_malloc(size_t n);
void* __real_calloc(size_t n, size_t size);
void* __real_realloc(void* p, size_t n);
void* __real_aligned_alloc(size_t align, size_t n);
int __real_posix_memalign(void** p, size_t align, size_t n);

static long g_allocs = 0;

/* The counter holds requests, not live blocks, because releases do not lower it. */
void* __wrap_malloc(size_t n) { g_allocs++; return __real_malloc(n); }
void* __wrap_calloc(size_t n, size_t size) { g_allocs++; return __real_calloc(n, size); }
void* __wrap_realloc(void* p, size_t n) { g_allocs++; return __real_realloc(p, n); }
void* __wrap_aligned_alloc(size_t align, size_t n) { g_allocs++; return __real_aligned_alloc(align, n); }
int __wrap_posix_memalign(void** p, size_t align, size_t n) { g_allocs++; return __real_posix_memalign(p, align, n); }

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static int run(const char* label, const char* device, int reads, int pause_us) {
    /* Static storage keeps these 32,000 bytes off the stack. */
    static int16_t out[16000];
    long before = g_allocs;
    void* ctx = wrapper_audio_init(16000, 1, device);
    long at_init = g_allocs - before;
    if (!ctx) {
        fprintf(stdout, "%s: capture could not start (is the PulseAudio fixture running?)\n", label);
        return 1;
    }
    long samples = 0;
    int errors = 0;
    double t0 = now_ms();
    /* A new baseline, so that allocations made while opening are not charged to the reads. */
    before = g_allocs;
    for (int i = 0; i < reads; ++i) {
        float rms, peak;
        /* 30 ms at 16 kHz is 480 samples, well within the 16,000 that fit. A negative result is an
           error and adds no samples. */
        int n = wrapper_audio_read(ctx, 30, out, 16000, &rms, &peak);
        if (n < 0) errors++;
        else samples += n;
        if (pause_us > 0) usleep((useconds_t)pause_us);
    }
    /* Taken before stop and free, which keeps teardown out of the count. */
    long during = g_allocs - before;
    double elapsed = now_ms() - t0;
    wrapper_audio_stop(ctx);
    wrapper_audio_free(ctx);
    fprintf(stdout, "%s: %d reads in %.0f ms, %ld samples, %d errors; libosprey allocations: %ld at init, %ld during reads\n",
            label, reads, elapsed, samples, errors, at_init, during);
    return during == 0 && errors == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    int reads = 1000;
    if (argc > 1) reads = atoi(argv[1]);
    /* atoi gives 0 for text such as "abc", which then falls back to 1000. */
    if (reads < 1) reads = 1000;
    int rc = 0;
    /* OR-ing the results lets the second capture run even when the first one failed. */
    rc |= run("microphone (default input)", NULL, reads, 0);
    rc |= run("system audio (monitor)", WRAPPER_AUDIO_SYSTEM_TAP_ID, reads, 3000);
    fprintf(stdout, "%s\n", rc == 0 ? "OK: no allocations per read" : "FAIL");
    return rc;
}

/* A stand-in for the capture library, for the audio worker's failure paths.
 * VARNEL_STUB_OSPREY picks the behaviour:
 *   tone (default)  every read delivers 480 samples of a 440 Hz tone
 *   zero            reads deliver nothing (0)
 *   error           reads fail (-1)
 *   nullctx         init/arm return NULL
 *   openfail        open returns -1
 *   lose            20 reads of the tone, then every read fails (-1): the
 *                   device went away
 *   clock           a device clock: 16 samples of tone per millisecond since
 *                   open, a read blocks until its block has arrived, and the
 *                   20th read also waits 150 ms first (a burst builds up);
 *                   wrapper_audio_read_available tells the backlog, and each
 *                   read is logged as "read ms=… got=… left=…"
 *   late            the clock device, whose delivery stalls for 400 ms at
 *                   the 20th read and then trails the clock by as much: the
 *                   audio of the last 400 ms is still on its way at any time
 *                   (a loaded sound server); open logs "opened us=…" (the
 *                   monotonic clock)
 *   hold            the clock device, which delivers nothing more from the
 *                   20th read on (reads then return 0); opened as "late"
 * VARNEL_STUB_OSPREY_LOG names a file that gets one line per lifecycle call. */
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define EXPORT __attribute__((visibility("default")))

typedef struct {
    int running;
    long phase;
    long reads;
    double opened_at;
    long consumed;
    double late_at;
} stub_ctx;

#define STUB_LATE_S 0.400

static double now_s(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void sleep_s(double s) {
    if (s <= 0) return;
    struct timespec t = {(time_t)s, (long)((s - (double)(time_t)s) * 1e9)};
    nanosleep(&t, NULL);
}

static const char* mode(void) {
    const char* m = getenv("VARNEL_STUB_OSPREY");
    return m && *m ? m : "tone";
}

static int is_mode(const char* m) { return strcmp(mode(), m) == 0; }

/* How much of the clock device's time since open has been delivered. */
static double delivered_s(const stub_ctx* c) {
    double t = now_s() - c->opened_at;
    if (c->late_at <= 0.0) return t;
    double stall = c->late_at - c->opened_at;
    if (is_mode("hold") || t < stall + STUB_LATE_S) return t < stall ? t : stall;
    return t - STUB_LATE_S;
}

/* Samples the clock device has delivered and nobody has read yet. */
static long backlog(const stub_ctx* c) { return (long)(delivered_s(c) * 16000.0) - c->consumed; }

static void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static void note(const char* fmt, ...) {
    const char* path = getenv("VARNEL_STUB_OSPREY_LOG");
    if (!path || !*path) return;
    FILE* f = fopen(path, "a");
    if (!f) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(f, fmt, ap);
    va_end(ap);
    fputc('\n', f);
    fclose(f);
}

static void* create(const char* fn, int32_t rate, int32_t denoise, const char* device, int running) {
    note("%s rate=%d denoise=%d device=%s", fn, rate, denoise, device ? device : "(null)");
    if (strcmp(mode(), "nullctx") == 0) return NULL;
    stub_ctx* c = calloc(1, sizeof(stub_ctx));
    c->running = running;
    c->opened_at = now_s();
    return c;
}

EXPORT void* wrapper_audio_init(int32_t rate, int32_t denoise, const char* device) {
    return create("init", rate, denoise, device, 1);
}

#ifndef STUB_NO_SPLIT
EXPORT void* wrapper_audio_arm(int32_t rate, int32_t denoise, const char* device) {
    return create("arm", rate, denoise, device, 0);
}

EXPORT int32_t wrapper_audio_open(void* ctx) {
    note("open");
    if (!ctx || strcmp(mode(), "openfail") == 0) return -1;
    stub_ctx* c = ctx;
    c->running = 1;
    c->opened_at = now_s();
    c->consumed = 0;
    c->late_at = 0.0;
    if (is_mode("late") || is_mode("hold")) note("opened us=%lld", (long long)(c->opened_at * 1e6));
    return 0;
}

EXPORT void wrapper_audio_release_stream(void* ctx) {
    note("release_stream");
    if (ctx) ((stub_ctx*)ctx)->running = 0;
}
#endif

EXPORT int32_t wrapper_audio_read(void* ctx, int32_t duration_ms, int16_t* out, int32_t max_out, float* rms,
                                  float* peak) {
    stub_ctx* c = ctx;
    if (!c || !out || max_out < 1 || !c->running) return -1;
    *rms = 0.0f;
    *peak = 0.0f;
    if (strcmp(mode(), "zero") == 0) return 0;
    if (strcmp(mode(), "error") == 0) return -1;
    c->reads++;
    if (strcmp(mode(), "lose") == 0 && c->reads > 20) return -1;
    int32_t n = 16 * duration_ms;
    if (n > max_out) n = max_out;
    if (strcmp(mode(), "clock") == 0) {
        if (c->reads == 20) sleep_s(0.150);
        long missing = n - backlog(c);
        if (missing > 0) sleep_s((double)missing / 16000.0);
        c->consumed += n;
        note("read ms=%d got=%d left=%ld", duration_ms, n, backlog(c));
    } else if (is_mode("late") || is_mode("hold")) {
        if (c->reads == 20) c->late_at = now_s();
        if (is_mode("hold")) {
            long left = backlog(c);
            if (left < n) n = left > 0 ? (int32_t)left : 0;
            if (n == 0) return 0;
        }
        while (backlog(c) < n) sleep_s(0.001);
        c->consumed += n;
    }
    double sum = 0.0, pk = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double s = 0.3 * sin(2.0 * M_PI * 440.0 * (double)(c->phase++) / 16000.0);
        out[i] = (int16_t)(s * 32767.0);
        sum += s * s;
        if (fabs(s) > pk) pk = fabs(s);
    }
    *rms = (float)sqrt(sum / n);
    *peak = (float)pk;
    return n;
}

EXPORT int32_t wrapper_audio_read_available(void* ctx) {
    stub_ctx* c = ctx;
    if (!c || !c->running) return -1;
    if (!is_mode("clock") && !is_mode("late") && !is_mode("hold")) return 0;
    long b = backlog(c);
    return b > 0 ? (int32_t)b : 0;
}

EXPORT void wrapper_audio_stop(void* ctx) {
    note("stop");
    if (ctx) ((stub_ctx*)ctx)->running = 0;
}

EXPORT void wrapper_audio_free(void* ctx) {
    note("free");
    free(ctx);
}

/* Filters: identity, with their set-up recorded. */
static int filter_handle;

EXPORT void* wrapper_audio_hpf_init(void* unused, float cutoff, float q) {
    (void)unused;
    note("hpf_init %.1f %.3f", cutoff, q);
    return &filter_handle;
}
EXPORT void wrapper_audio_hpf_process(void* h, float* samples, int32_t n) { (void)h, (void)samples, (void)n; }
EXPORT void wrapper_audio_hpf_free(void* h) {
    (void)h;
    note("hpf_free");
}
EXPORT void* wrapper_audio_agc_init(void* unused, float target, float release) {
    (void)unused;
    note("agc_init %.1f %.1f", target, release);
    return &filter_handle;
}
EXPORT void wrapper_audio_agc_process(void* h, float* samples, int32_t n) { (void)h, (void)samples, (void)n; }
EXPORT void wrapper_audio_agc_free(void* h) {
    (void)h;
    note("agc_free");
}

/* The device-service groups, in the variants that have them (STUB_GROUPS):
 * one fixed source, a level meter at half scale, a volume of one quarter.
 * STUB_NO_METER, STUB_NO_FREE_TEXT and STUB_NO_VOLUME each leave one out. */
#ifdef STUB_GROUPS
EXPORT int32_t wrapper_audio_capabilities(void) { return 3; }

EXPORT char* wrapper_audio_list_devices_json(void) {
    static const char json[] = "[{\"id\":\"PulseAudio:stub_mic\",\"name\":\"Stub Mic\",\"kind\":\"input\",\"isDefault\":true}]";
    char* out = malloc(sizeof json);
    if (out) memcpy(out, json, sizeof json);
    return out;
}

#ifndef STUB_NO_FREE_TEXT
EXPORT void wrapper_audio_free_text(char* text) { free(text); }
#endif

#ifndef STUB_NO_METER
EXPORT void* wrapper_audio_meter_open(const char* device_id) {
    note("meter_open device=%s", device_id ? device_id : "(null)");
    return &filter_handle;
}
EXPORT int32_t wrapper_audio_meter_read(void* meter, float* peak, float* rms) {
    if (!meter || !peak || !rms) return -1;
    *peak = 0.5f;
    *rms = 0.25f;
    return 0;
}
EXPORT void wrapper_audio_meter_close(void* meter) {
    (void)meter;
    note("meter_close");
}
#endif

#ifndef STUB_NO_VOLUME
EXPORT float wrapper_audio_input_volume_get(const char* device_id) {
    (void)device_id;
    return 0.25f;
}
EXPORT int32_t wrapper_audio_input_volume_set(const char* device_id, float volume) {
    note("volume_set device=%s vol=%.2f", device_id ? device_id : "(null)", volume);
    return 0;
}
#endif
#endif

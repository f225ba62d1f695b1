/* System-audio capture on Linux: a record stream on the default sink's monitor
 * source of the PulseAudio-compatible sound server, filled on libpulse's own
 * thread into the ring that the capture context reads. The stream is
 * connected corked at creation; start uncorks it and release corks it again,
 * so a later start is cheap. */
#include <pulse/pulseaudio.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "osprey_internal.h"
#include "osprey_pulse.h"

/* How long the server may take to answer a connection or a request. */
#define TAP_TIMEOUT_USEC (3 * PA_USEC_PER_SEC)

struct macos_tap_ctx {
    pa_threaded_mainloop* loop;
    pa_context* context;
    pa_stream* stream;
    double sample_rate;
    char source[256];     /* the monitor source recorded from */
    int32_t started_once; /* a start after this one connects a fresh stream */
    int32_t on_demand;    /* the stream exists only from start to release */
    int32_t running; /* changed under the loop's lock */
    int32_t failed;  /* set on libpulse's thread once the stream or server is gone */
    osprey_ring ring;
};

static void tap_error(char* err, size_t err_size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

static void tap_error(char* err, size_t err_size, const char* fmt, ...) {
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    if (err && err_size > 0) {
        strncpy(err, msg, err_size - 1);
        err[err_size - 1] = '\0';
    }
    fprintf(stderr, "[macos-system-tap] %s\n", msg);
}

/* ---- waiting on the threaded loop with a deadline (loop lock held) ---- */

typedef struct waiter {
    pa_threaded_mainloop* loop;
    pa_time_event* event;
    int expired;
} waiter;

static void on_deadline(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* userdata) {
    (void)tv;
    waiter* w = userdata;
    api->time_free(e);
    w->event = NULL;
    w->expired = 1;
    pa_threaded_mainloop_signal(w->loop, 0);
}

static void waiter_arm(waiter* w, pa_threaded_mainloop* loop, pa_context* c) {
    w->loop = loop;
    w->expired = 0;
    w->event = pa_context_rttime_new(c, pa_rtclock_now() + TAP_TIMEOUT_USEC, on_deadline, w);
}

static void waiter_disarm(waiter* w) {
    if (w->event) pa_threaded_mainloop_get_api(w->loop)->time_free(w->event);
    w->event = NULL;
}

static void signal_loop(void* loop) { pa_threaded_mainloop_signal(loop, 0); }
static void on_context_state(pa_context* c, void* loop) { (void)c; signal_loop(loop); }
static void on_stream_state(pa_stream* s, void* loop) { (void)s; signal_loop(loop); }
/* After creation: a stream the server terminated (its sink unloaded, the
 * server gone) marks the tap failed, so reads report the loss. */
static void on_tap_stream_state(pa_stream* s, void* userdata) {
    macos_tap_ctx* tap = userdata;
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) __atomic_store_n(&tap->failed, 1, __ATOMIC_RELEASE);
    signal_loop(tap->loop);
}
static void on_success(pa_stream* s, int success, void* loop) { (void)s; (void)success; signal_loop(loop); }

/* Runs an operation to its end; 0 when it completed in time. */
static int wait_operation(pa_threaded_mainloop* loop, pa_context* c, pa_operation* op) {
    if (!op) return -1;
    waiter w;
    waiter_arm(&w, loop, c);
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && !w.expired &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(c)))
        pa_threaded_mainloop_wait(loop);
    int done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    waiter_disarm(&w);
    return done ? 0 : -1;
}

/* 1 when ready, -1 when failed, 0 while still connecting. */
typedef int (*ready_probe)(void* object);

static int context_state(void* object) {
    pa_context_state_t st = pa_context_get_state(object);
    return st == PA_CONTEXT_READY ? 1 : PA_CONTEXT_IS_GOOD(st) ? 0 : -1;
}

static int stream_state(void* object) {
    pa_stream_state_t st = pa_stream_get_state(object);
    return st == PA_STREAM_READY ? 1 : PA_STREAM_IS_GOOD(st) ? 0 : -1;
}

/* Waits until a context or stream is ready; 1 when it became ready in time. */
static int wait_ready(pa_threaded_mainloop* loop, pa_context* c, ready_probe probe, void* object) {
    waiter w;
    waiter_arm(&w, loop, c);
    int state;
    while ((state = probe(object)) == 0 && !w.expired) pa_threaded_mainloop_wait(loop);
    waiter_disarm(&w);
    return state == 1;
}

/* Disconnects and frees what connect_server and the tap made; the loop
 * must not be locked by the caller. */
static void disconnect_server(pa_threaded_mainloop* loop, pa_context* c, pa_stream* s) {
    if (!loop) return;
    pa_threaded_mainloop_lock(loop);
    if (s) {
        pa_stream_set_read_callback(s, NULL, NULL);
        pa_stream_set_state_callback(s, NULL, NULL);
        pa_stream_disconnect(s);
        pa_stream_unref(s);
    }
    if (c) {
        pa_context_set_state_callback(c, NULL, NULL);
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
}

/* Connects a context on a started loop; returns with the loop unlocked. */
static int connect_server(pa_threaded_mainloop** loop_out, pa_context** context_out, char* err, size_t err_size) {
    *loop_out = NULL;
    *context_out = NULL;
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    if (!loop || pa_threaded_mainloop_start(loop) < 0) {
        if (loop) pa_threaded_mainloop_free(loop);
        tap_error(err, err_size, "pa_threaded_mainloop не запускается");
        return -1;
    }
    char name[64];
    snprintf(name, sizeof name, "Varnel System Audio Tap (%d)", (int)getpid());
    pa_threaded_mainloop_lock(loop);
    pa_context* c = pa_context_new(pa_threaded_mainloop_get_api(loop), name);
    int ok = 0;
    if (c) {
        pa_context_set_state_callback(c, on_context_state, loop);
        if (pa_context_connect(c, NULL, PA_CONTEXT_NOAUTOSPAWN, NULL) >= 0)
            ok = wait_ready(loop, c, context_state, c);
    }
    if (!ok) {
        const char* why = c ? pa_strerror(pa_context_errno(c)) : "pa_context_new";
        tap_error(err, err_size, "PulseAudio-сервер недоступен: %s", why);
        pa_threaded_mainloop_unlock(loop);
        disconnect_server(loop, c, NULL);
        return -1;
    }
    pa_threaded_mainloop_unlock(loop);
    *loop_out = loop;
    *context_out = c;
    return 0;
}

/* ---- server queries ---- */

typedef struct lookup {
    pa_threaded_mainloop* loop;
    int found;
    char name[256];
    uint32_t rate;
} lookup;

static void on_server_info(pa_context* c, const pa_server_info* info, void* userdata) {
    (void)c;
    lookup* l = userdata;
    if (info && info->default_sink_name && info->default_sink_name[0]) {
        snprintf(l->name, sizeof l->name, "%s", info->default_sink_name);
        l->found = 1;
    }
    signal_loop(l->loop);
}

static void on_sink_info(pa_context* c, const pa_sink_info* info, int eol, void* userdata) {
    (void)c;
    lookup* l = userdata;
    if (!eol && info && info->monitor_source_name && info->monitor_source_name[0]) {
        snprintf(l->name, sizeof l->name, "%s", info->monitor_source_name);
        l->rate = info->sample_spec.rate;
        l->found = 1;
    }
    signal_loop(l->loop);
}

/* ---- the stream's read callback, on libpulse's thread ---- */

static void on_read(pa_stream* s, size_t nbytes, void* userdata) {
    (void)nbytes;
    macos_tap_ctx* tap = userdata;
    const void* data = NULL;
    size_t n = 0;
    while (pa_stream_readable_size(s) > 0) {
        if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
        /* A hole (no data) is dropped; samples only count while started. */
        if (data && n >= sizeof(float) && tap->running)
            osprey_ring_push(&tap->ring, data, (int32_t)(n / sizeof(float)));
        pa_stream_drop(s);
    }
}

/* Frees a record stream; loop lock held. */
static void drop_stream(pa_stream* s) {
    if (!s) return;
    pa_stream_set_read_callback(s, NULL, NULL);
    pa_stream_set_state_callback(s, NULL, NULL);
    pa_stream_disconnect(s);
    pa_stream_unref(s);
}

/* Connects a corked record stream to the tap's monitor source; loop lock
 * held. NULL when it did not become ready. */
static pa_stream* connect_monitor_stream(macos_tap_ctx* tap) {
    pa_sample_spec spec = {.format = PA_SAMPLE_FLOAT32NE, .rate = (uint32_t)tap->sample_rate, .channels = 1};
    pa_stream* s = pa_stream_new(tap->context, "Varnel System Audio", &spec, NULL);
    if (!s) return NULL;
    pa_stream_set_state_callback(s, on_stream_state, tap->loop);
    pa_stream_set_read_callback(s, on_read, tap);
    pa_buffer_attr attr;
    memset(&attr, 0xff, sizeof attr);
    attr.fragsize = (uint32_t)pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &spec);
    /* Never moved to another source: were the sink to go, the server
     * would otherwise carry on with the microphone as "system audio". */
    if (pa_stream_connect_record(s, tap->source, &attr,
                                 PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE) < 0 ||
        !wait_ready(tap->loop, tap->context, stream_state, s)) {
        drop_stream(s);
        return NULL;
    }
    pa_stream_set_state_callback(s, on_tap_stream_state, tap);
    return s;
}

/* ---- the tap interface ---- */

int macos_system_tap_available(void) {
    pa_threaded_mainloop* loop = NULL;
    pa_context* c = NULL;
    char err[256];
    if (connect_server(&loop, &c, err, sizeof err) != 0) return 0;
    disconnect_server(loop, c, NULL);
    return 1;
}

static void on_source_info(pa_context* c, const pa_source_info* info, int eol, void* userdata) {
    (void)c;
    lookup* l = userdata;
    if (!eol && info && info->name) {
        snprintf(l->name, sizeof l->name, "%s", info->name);
        l->rate = info->sample_spec.rate;
        l->found = 1;
    }
    signal_loop(l->loop);
}

macos_tap_ctx* macos_tap_create(char* err, size_t err_size) { return osprey_source_tap_create(NULL, 0, err, err_size); }

macos_tap_ctx* osprey_source_tap_create(const char* source, int32_t rate, char* err, size_t err_size) {
    pa_threaded_mainloop* loop = NULL;
    pa_context* c = NULL;
    if (connect_server(&loop, &c, err, err_size) != 0) return NULL;

    pa_threaded_mainloop_lock(loop);
    lookup monitor = {.loop = loop};
    if (source) {
        if (wait_operation(loop, c, pa_context_get_source_info_by_name(c, source, on_source_info, &monitor)) != 0 ||
            !monitor.found) {
            pa_threaded_mainloop_unlock(loop);
            disconnect_server(loop, c, NULL);
            tap_error(err, err_size, "source '%s' не найден", source);
            return NULL;
        }
    } else {
        lookup sink = {.loop = loop};
        if (wait_operation(loop, c, pa_context_get_server_info(c, on_server_info, &sink)) != 0 || !sink.found) {
            pa_threaded_mainloop_unlock(loop);
            disconnect_server(loop, c, NULL);
            tap_error(err, err_size, "default sink не резолвится");
            return NULL;
        }
        if (wait_operation(loop, c, pa_context_get_sink_info_by_name(c, sink.name, on_sink_info, &monitor)) != 0 ||
            !monitor.found) {
            pa_threaded_mainloop_unlock(loop);
            disconnect_server(loop, c, NULL);
            tap_error(err, err_size, "monitor source для '%s' не резолвится", sink.name);
            return NULL;
        }
    }
    macos_tap_ctx* tap = calloc(1, sizeof *tap);
    if (!tap) {
        pa_threaded_mainloop_unlock(loop);
        disconnect_server(loop, c, NULL);
        tap_error(err, err_size, "calloc macos_tap_ctx failed (OOM)");
        return NULL;
    }
    osprey_ring_init(&tap->ring);
    tap->loop = loop;
    tap->context = c;
    tap->sample_rate = rate > 0 ? (double)rate : monitor.rate > 0 ? (double)monitor.rate : 48000.0;

    snprintf(tap->source, sizeof tap->source, "%s", monitor.name);
    /* A named source is held only while recording: it is a microphone that
     * others may want, and the server shows whoever holds it. */
    tap->on_demand = source != NULL;
    tap->stream = tap->on_demand ? NULL : connect_monitor_stream(tap);
    if (!tap->stream && !tap->on_demand) {
        const char* why = pa_strerror(pa_context_errno(c));
        pa_threaded_mainloop_unlock(loop);
        disconnect_server(loop, c, NULL);
        osprey_ring_destroy(&tap->ring);
        free(tap);
        tap_error(err, err_size, "pa_stream_connect_record failed: %s", why);
        return NULL;
    }
    pa_threaded_mainloop_unlock(loop);
    fprintf(stderr, "[macos-system-tap] создан: source=%s sampleRate=%.0f\n", monitor.name, tap->sample_rate);
    return tap;
}

double macos_tap_sample_rate(const macos_tap_ctx* tap) { return tap ? tap->sample_rate : 48000.0; }

int32_t macos_tap_start(macos_tap_ctx* tap) {
    if (!tap) return -1;
    if (tap->running) return 0;
    pa_threaded_mainloop_lock(tap->loop);
    int rc = 0;
    if (tap->started_once || !tap->stream) {
        /* A corked stream hands out, on its next uncork, what the monitor
         * delivered around the release; a new stream starts from now. */
        pa_stream* fresh = connect_monitor_stream(tap);
        if (fresh) {
            drop_stream(tap->stream);
            tap->stream = fresh;
            __atomic_store_n(&tap->failed, 0, __ATOMIC_RELEASE);
        } else {
            rc = -1;
        }
    }
    if (rc == 0) rc = wait_operation(tap->loop, tap->context, pa_stream_cork(tap->stream, 0, on_success, tap->loop));
    if (rc == 0) {
        /* Whatever the server buffered before this moment is dropped. */
        rc = wait_operation(tap->loop, tap->context, pa_stream_flush(tap->stream, on_success, tap->loop));
    }
    if (rc == 0) {
        /* What libpulse already received before the flush (captured before
         * the last release) is dropped too, before the read callback can
         * take it as new. */
        const void* data = NULL;
        size_t n = 0;
        while (pa_stream_readable_size(tap->stream) > 0 && pa_stream_peek(tap->stream, &data, &n) == 0 && n > 0)
            pa_stream_drop(tap->stream);
        osprey_ring_reset(&tap->ring);
        tap->running = 1;
        tap->started_once = 1;
    }
    const char* why = pa_strerror(pa_context_errno(tap->context));
    pa_threaded_mainloop_unlock(tap->loop);
    if (rc != 0) {
        fprintf(stderr, "[macos-system-tap] uncork failed: %s\n", why);
        return -1;
    }
    fprintf(stderr, "[macos-system-tap] запись начата\n");
    return 0;
}

void macos_tap_release(macos_tap_ctx* tap) {
    if (!tap || !tap->running) return;
    pa_threaded_mainloop_lock(tap->loop);
    tap->running = 0;
    if (tap->on_demand) {
        drop_stream(tap->stream);
        tap->stream = NULL;
    } else {
        (void)wait_operation(tap->loop, tap->context, pa_stream_cork(tap->stream, 1, on_success, tap->loop));
    }
    pa_threaded_mainloop_unlock(tap->loop);
    fprintf(stderr, "[macos-system-tap] остановлен (armed, дешёвый re-open)\n");
}

void macos_tap_destroy(macos_tap_ctx* tap) {
    if (!tap) return;
    macos_tap_release(tap);
    disconnect_server(tap->loop, tap->context, tap->stream);
    osprey_ring_destroy(&tap->ring);
    free(tap);
    fprintf(stderr, "[macos-system-tap] ресурсы освобождены\n");
}

int32_t macos_tap_read(macos_tap_ctx* tap, float* out, int32_t max) {
    if (!tap) return 0;
    return osprey_ring_read(&tap->ring, out, max);
}

int32_t macos_tap_take(macos_tap_ctx* tap, float* out, int32_t max, int32_t multiple, int64_t* overwritten) {
    if (!tap) return 0;
    /* What the ring still holds is delivered first; then the loss shows. */
    int32_t n = osprey_ring_read_multiple(&tap->ring, out, max, multiple, overwritten);
    if (n == 0 && __atomic_load_n(&tap->failed, __ATOMIC_ACQUIRE)) return -1;
    return n;
}

int64_t macos_tap_available(macos_tap_ctx* tap) {
    if (!tap) return 0;
    int32_t n = osprey_ring_count(&tap->ring);
    if (n == 0 && __atomic_load_n(&tap->failed, __ATOMIC_ACQUIRE)) return -1;
    return n;
}

/* ---- connections for the device queries ---- */

int osprey_pulse_connect(pa_threaded_mainloop** loop, pa_context** context) {
    char err[256];
    return connect_server(loop, context, err, sizeof err);
}

void osprey_pulse_disconnect(pa_threaded_mainloop* loop, pa_context* context) { disconnect_server(loop, context, NULL); }

int osprey_pulse_wait(pa_threaded_mainloop* loop, pa_context* context, pa_operation* op) {
    return wait_operation(loop, context, op);
}

/* Device list, capability probe, level meter and input volume. On Linux the
 * sound server's sources are the devices ("PulseAudio:<source name>"); with no
 * server the list falls back to PortAudio's ALSA devices with input channels
 * ("ALSA:<device name>"). */
#include <math.h>
#include <portaudio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "osprey.h"
#include "osprey_internal.h"
#include "osprey_pulse.h"

/* Answers callers' questions about audio inputs: which exist, what the machine can capture, how
   loud one is, and how its volume is set. Sound-server work goes through a source_walk on the
   caller's stack, handed as userdata to libpulse callbacks that fill it in while the caller waits
   with the loop locked. The server query runs before any source query, because the callbacks
   compare names with the default source it stores. The level meter is a handle that is opened,
   read repeatedly and closed, backed either by a sound-server source or by a PortAudio stream. */
#define LOG(...) fprintf(stderr, __VA_ARGS__)

/* Room of the device list text, closing "]" and NUL included. */
#define LIST_CAP 65536
/* Longest id or name copied into an entry, in bytes. */
#define FIELD_MAX 511
/* Must stay a string literal without "%": it is joined to a printf format by concatenation and
   measured with sizeof. */
#define PULSE_PREFIX OSPREY_PULSE_ID_PREFIX

/* ---- JSON text ---- */

/* Escaped copy of s into out (room for cap bytes, NUL included); returns the
 * bytes written or -1 when it does not fit. */
static int escape_into(char* out, size_t cap, const char* s) {
    size_t n = 0;
    size_t taken = 0;
    size_t len = s ? strlen(s) : 0;
    if (len > FIELD_MAX) {
        /* s[len] is the first byte dropped. If it continues a character, len backs up to that
           character's lead byte, so a two-byte character at 510 and 511 is left out whole and len
           becomes 510. */
        len = FIELD_MAX;
        /* Never cut inside a UTF-8 sequence. */
        while (len > 0 && ((unsigned char)s[len] & 0xC0) == 0x80) --len;
    }
    for (; taken < len; ++taken) {
        /* Unsigned, because as a signed char the UTF-8 bytes from 0x80 up would be negative and
           the test below would drop them. */
        unsigned char ch = (unsigned char)s[taken];
        if (ch < 0x20) continue;
        int esc = ch == '"' || ch == '\\';
        /* Counts the backslash if there is one, the byte itself and the final NUL, so a pair is
           never half written. */
        if (n + (size_t)esc + 2 > cap) return -1;
        if (esc) out[n++] = '\\';
        out[n++] = (char)ch;
    }
    if (n + 1 > cap) return -1;
    out[n] = '\0';
    return (int)n;
}

/* Builds the whole entry aside before touching buf, which is what leaves buf and *len unchanged on
   failure. kind is inserted unescaped, so it has to be plain text such as the literals passed
   here. */
int osprey_json_append_device(char* buf, size_t cap, size_t* len, int first, const char* id, const char* name,
                              const char* kind, int is_default) {
    /* Worst case is 511 bytes that all need a backslash: 1022 bytes plus the NUL, which fits in
       these 1024. */
    char eid[2 * FIELD_MAX + 2];
    char ename[2 * FIELD_MAX + 2];
    if (escape_into(eid, sizeof eid, id) < 0 || escape_into(ename, sizeof ename, name) < 0) return -1;
    char entry[sizeof eid + sizeof ename + 96];
    int n = snprintf(entry, sizeof entry, "%s{\"id\":\"%s\",\"name\":\"%s\",\"kind\":\"%s\",\"isDefault\":%s}",
                     first ? "" : ",", eid, ename, kind, is_default ? "true" : "false");
    if (n < 0 || (size_t)n >= sizeof entry) return -1;
    /* The closing "]" and the NUL must still fit after the entry. */
    if (*len + (size_t)n + 2 > cap) return -1;
    /* With a cap of 65536 the text may grow to 65534 bytes, leaving index 65534 for the "]" and
       65535 for the NUL. */
    memcpy(buf + *len, entry, (size_t)n);
    *len += (size_t)n;
    buf[*len] = '\0';
    return 0;
}

/* ---- sound-server queries ---- */

typedef struct source_walk {
    /* Signalled by each callback to wake the thread waiting for the reply. */
    pa_threaded_mainloop* loop;
    /* Stays empty when the server names no default; then no source is marked as default and the
       volume calls have nothing to fall back on. */
    char default_source[256];
    /* list: the text being built */
    char* buf;
    size_t len;
    int count;
    /* Set once an entry has been refused; later sources are then skipped even if a shorter one
       would fit. */
    int full;
    /* volume: the wanted name (case-insensitive) and what was found */
    const char* wanted;
    /* Doubles as the success flag of a volume change, see on_set_done. */
    int found;
    char name[256];
    pa_cvolume volume;
} source_walk;

static void on_server(pa_context* c, const pa_server_info* info, void* userdata) {
    (void)c;
    source_walk* w = userdata;
    if (info && info->default_source_name)
        snprintf(w->default_source, sizeof w->default_source, "%s", info->default_source_name);
    /* Sent even when info is NULL, so that an empty reply does not leave the waiting thread
       asleep. */
    pa_threaded_mainloop_signal(w->loop, 0);
}

static void on_list_source(pa_context* c, const pa_source_info* info, int eol, void* userdata) {
    (void)c;
    source_walk* w = userdata;
    /* libpulse calls this once per source and a last time with eol set and no info; that last call
       only signals. */
    if (!eol && info && info->name && !w->full) {
        /* Larger than the 511-byte limit on purpose: the final cut is left to escape_into, which
           respects UTF-8. The prefix counts towards that limit, so 500 bytes of the source name
           remain. */
        char id[sizeof PULSE_PREFIX + FIELD_MAX + 1];
        snprintf(id, sizeof id, PULSE_PREFIX "%s", info->name);
        const char* name = info->description && info->description[0] ? info->description : info->name;
        /* A monitor source carries what a sink plays and names that sink; a real input has
           PA_INVALID_INDEX here. */
        const char* kind = info->monitor_of_sink != PA_INVALID_INDEX ? "monitor" : "input";
        if (osprey_json_append_device(w->buf, LIST_CAP, &w->len, w->count == 0, id, name, kind,
                                      strcmp(info->name, w->default_source) == 0) == 0)
            ++w->count;
        else
            w->full = 1; /* the list stops before the first entry that does not fit */
    }
    pa_threaded_mainloop_signal(w->loop, 0);
}

/* Gives -1 only when no connection is made, which sends the caller to ALSA. A connected server
   without sources gives 0 and an empty list, with no fallback. */
static int list_pulse_sources(char* buf, size_t* len, int* count) {
    pa_threaded_mainloop* loop = NULL;
    pa_context* c = NULL;
    if (osprey_pulse_connect(&loop, &c) != 0) return -1;
    source_walk w;
    memset(&w, 0, sizeof w);
    w.loop = loop;
    w.buf = buf;
    w.len = *len;
    /* libpulse requires this lock around context calls made from outside the loop's own thread. */
    pa_threaded_mainloop_lock(loop);
    /* Has to come first: on_list_source decides isDefault by comparing with the name stored here. */
    int rc = osprey_pulse_wait(loop, c, pa_context_get_server_info(c, on_server, &w));
    if (rc == 0) rc = osprey_pulse_wait(loop, c, pa_context_get_source_info_list(c, on_list_source, &w));
    /* Released before the teardown, since a threaded mainloop must not be stopped by a thread that
       holds its lock. */
    pa_threaded_mainloop_unlock(loop);
    osprey_pulse_disconnect(loop, c);
    *len = w.len;
    *count = w.count;
    buf[*len] = '\0';
    return 0;
}

/* Appends to the text already in buf. A failed init returns without a terminate, as PortAudio
   wants the two calls paired only on success. */
static void list_alsa_devices(char* buf, size_t* len, int* count) {
    if (osprey_pa_init() != paNoError) return;
    /* Without a default input this is paNoDevice, a negative value that equals no index, so no
       entry is marked. */
    int def = Pa_GetDefaultInputDevice();
    /* A negative count is a PortAudio error code; the loop then does not run. */
    int n = Pa_GetDeviceCount();
    for (int i = 0; i < n; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info || info->maxInputChannels < 1 || !info->name || !info->name[0]) continue;
        const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
        char id[FIELD_MAX + 1];
        snprintf(id, sizeof id, "%s:%s", host && host->name ? host->name : "ALSA", info->name);
        if (osprey_json_append_device(buf, LIST_CAP, len, *count == 0, id, info->name, "input", i == def) != 0) break;
        ++*count;
    }
    osprey_pa_terminate();
}

/* The text is allocated with malloc and belongs to the caller, who releases it with
   wrapper_audio_free_text. With no devices it is "[]"; NULL means only that the allocation failed. */
OSPREY_EXPORT char* wrapper_audio_list_devices_json(void) {
    char* buf = malloc(LIST_CAP);
    if (!buf) return NULL;
    size_t len = 1;
    int count = 0;
    buf[0] = '[';
    buf[1] = '\0';
    const char* source = "PulseAudio";
    if (list_pulse_sources(buf, &len, &count) != 0) {
        source = "ALSA";
        len = 1;
        count = 0;
        buf[1] = '\0';
        list_alsa_devices(buf, &len, &count);
    }
    /* Needs no check, because osprey_json_append_device keeps these two bytes free. */
    buf[len++] = ']';
    buf[len] = '\0';
    LOG("[audio_wrapper] list_devices (%s): %d устройств\n", source, count);
    return buf;
}

/* ---- capability probe ---- */

OSPREY_EXPORT int32_t wrapper_audio_capabilities(void) {
    if (osprey_pa_init() != paNoError) return 0;
    /* Bit 1 means PortAudio starts, bit 2 that it has an input device, bit 4 that system audio can
       be captured. Since a PortAudio failure returns 0 at once, 4 never comes alone: the results
       are 0, 1, 3, 5 or 7. */
    int32_t mask = 1;
    int n = Pa_GetDeviceCount();
    for (int i = 0; i < n; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info && info->maxInputChannels > 0) {
            mask = 3;
            break;
        }
    }
    osprey_pa_terminate();
    if (macos_system_tap_available()) mask |= 4;
    return mask;
}

/* ---- level meter ---- */

typedef struct meter_ctx {
    /* An opened meter has either this or tap set, never both; reads choose their path by tap. */
    PaStream* stream;
    float* buffer;
    /* Length of buffer in samples and the fixed size of every read. */
    int32_t frames;
    int32_t error_logged;
    /* A sound-server source, recorded without PortAudio. */
    macos_tap_ctx* tap;
    /* Set when this meter owes one osprey_pa_terminate. */
    int32_t pa_held;
} meter_ctx;

/* The product is taken in 64 bits so that a huge rate cannot overflow. 44100 gives 1323 samples;
   2000 would give 60 and is raised to 64. */
int32_t osprey_meter_frames(int32_t rate) {
    int32_t frames = (int32_t)((int64_t)rate * 30 / 1000);
    return frames < 64 ? 64 : frames;
}

/* Accepts a meter at any stage of opening, as calloc left the unset fields zero. The stream is
   closed before PortAudio is terminated, and the buffer goes last. */
static void meter_free(meter_ctx* m) {
    if (!m) return;
    if (m->stream) {
        Pa_StopStream(m->stream);
        Pa_CloseStream(m->stream);
    }
    if (m->tap) macos_tap_destroy(m->tap);
    if (m->pa_held) osprey_pa_terminate();
    free(m->buffer);
    free(m);
}

OSPREY_EXPORT void* wrapper_audio_meter_open(const char* device_id) {
    meter_ctx* m = calloc(1, sizeof *m);
    if (!m) return NULL;
    /* Kept for the log lines, because device_id is set to NULL when the source is not found. */
    const char* requested = device_id ? device_id : "(null)";
    int use_portaudio = 1;
    if (device_id && strncmp(device_id, PULSE_PREFIX, strlen(PULSE_PREFIX)) == 0) {
        char err[256] = {0};
        m->tap = osprey_source_tap_create(device_id + strlen(PULSE_PREFIX), 0, err, sizeof err);
        if (m->tap) {
            use_portaudio = 0;
        } else {
            LOG("[audio_wrapper] WARN device_id '%s' не найден, fallback на default input\n", device_id);
            /* NULL makes resolve_device_id choose the default input. */
            device_id = NULL;
        }
    }
    if (!use_portaudio) {
        int32_t rate = osprey_round_rate(macos_tap_sample_rate(m->tap));
        m->frames = osprey_meter_frames(rate);
        m->buffer = malloc(sizeof(float) * (size_t)m->frames);
        /* Recording starts only once the buffer exists; on either failure meter_free destroys the
           tap. */
        if (!m->buffer || macos_tap_start(m->tap) != 0) {
            LOG("[audio_wrapper] meter_open: запись источника '%s' не начата\n", requested);
            meter_free(m);
            return NULL;
        }
        LOG("[audio_wrapper] meter_open device='%s' (source) rate=%d frames=%d\n", requested, rate, m->frames);
        return m;
    }

    PaError err = osprey_pa_init();
    if (err != paNoError) {
        LOG("[audio_wrapper] meter_open: Pa_Initialize ОШИБКА: %s\n", Pa_GetErrorText(err));
        meter_free(m);
        return NULL;
    }
    /* Set only after a successful init, so the error paths above do not terminate what was never
       started. */
    m->pa_held = 1;
    int32_t device = resolve_device_id(device_id);
    if (device == paNoDevice) {
        LOG("[audio_wrapper] meter_open: нет устройства ввода\n");
        meter_free(m);
        return NULL;
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    /* Missing device info passes 0.0, which osprey_round_rate turns into 48000. */
    int32_t rate = osprey_round_rate(info ? info->defaultSampleRate : 0.0);
    m->frames = osprey_meter_frames(rate);
    m->buffer = malloc(sizeof(float) * (size_t)m->frames);
    if (!m->buffer) {
        meter_free(m);
        return NULL;
    }
    void* stream = NULL;
    err = open_input_stream(&stream, device, (unsigned long)m->frames, (double)rate);
    if (err != paNoError) {
        LOG("[audio_wrapper] meter_open: open_input_stream ОШИБКА: %s\n", Pa_GetErrorText(err));
        meter_free(m);
        return NULL;
    }
    /* Stored only after a successful open, so meter_free never stops a stream that failed to
       start. */
    m->stream = stream;
    LOG("[audio_wrapper] meter_open device='%s' (idx=%d) rate=%d frames=%d\n", requested, device, rate, m->frames);
    return m;
}

/* Waits (about one read's worth, at most a second) for a source's samples;
 * 0 when m->frames of them are in the buffer. */
static int read_source(meter_ctx* m, const char** why) {
    /* Two milliseconds; 500 such naps make the one-second limit. */
    const struct timespec nap = {0, 2 * 1000 * 1000};
    for (int waited = 0; waited < 500; ++waited) {
        int64_t n = macos_tap_available(m->tap);
        if (n < 0) {
            *why = "источник пропал";
            return -1;
        }
        if (n >= m->frames) {
            int64_t overwritten = 0;
            /* Passing frames as both the maximum and the multiple takes one full block or nothing.
               The overwritten count is dropped, since a level needs no gapless input. */
            return macos_tap_take(m->tap, m->buffer, m->frames, m->frames, &overwritten) == m->frames ? 0 : -1;
        }
        nanosleep(&nap, NULL);
    }
    *why = "нет данных";
    return -1;
}

/* Returns the samples read, or -1 with peak and rms left untouched. Either pointer may be NULL;
   with both NULL the block is still consumed. */
OSPREY_EXPORT int32_t wrapper_audio_meter_read(void* meter, float* peak, float* rms) {
    meter_ctx* m = meter;
    if (!m || (!m->stream && !m->tap)) return -1;
    const char* why = NULL;
    int failed;
    if (m->tap) {
        failed = read_source(m, &why) != 0;
    } else {
        PaError err = Pa_ReadStream(m->stream, m->buffer, (unsigned long)m->frames);
        /* An overflow means that earlier input was lost, but the buffer is still filled, so the
           block is measured as usual. */
        failed = err != paNoError && err != paInputOverflowed;
        why = failed ? Pa_GetErrorText(err) : NULL;
    }
    if (failed) {
        if (!m->error_logged) {
            LOG("[audio_wrapper] meter_read %s ОШИБКА: %s (далее подавляется)\n", m->tap ? "source" : "Pa_ReadStream",
                why ? why : "?");
            m->error_logged = 1;
        }
        return -1;
    }
    /* A good read rearms the log, so each run of failures writes one line. */
    m->error_logged = 0;
    if (!peak && !rms) return m->frames;
    float top = 0.0f;
    double sum = 0.0;
    for (int32_t i = 0; i < m->frames; ++i) {
        float s = m->buffer[i];
        float a = fabsf(s);
        if (a > top) top = a;
        sum += (double)(s * s);
    }
    /* Float samples can exceed full scale, so both results are limited to 1.0. */
    if (peak) *peak = top > 1.0f ? 1.0f : top;
    if (rms) {
        /* frames is at least 64, so this never divides by zero. Half the samples at 0.6 and half
           at 0.8 give a mean square of 0.5 and an rms of about 0.707. */
        float r = (float)sqrt(sum / m->frames);
        *rms = r > 1.0f ? 1.0f : r;
    }
    return m->frames;
}

/* The handle is invalid afterwards; NULL is ignored. */
OSPREY_EXPORT void wrapper_audio_meter_close(void* meter) {
    if (!meter) return;
    meter_free(meter);
    LOG("[audio_wrapper] meter_close\n");
}

/* ---- input volume ---- */

static void on_volume_source(pa_context* c, const pa_source_info* info, int eol, void* userdata) {
    (void)c;
    source_walk* w = userdata;
    if (!eol && info && info->name) {
        int take = w->wanted ? strcasecmp(info->name, w->wanted) == 0 : strcmp(info->name, w->default_source) == 0;
        /* The first match wins, so a later source differing only in letter case does not replace
           it. */
        if (take && !w->found) {
            w->found = 1;
            snprintf(w->name, sizeof w->name, "%s", info->name);
            /* Copied by value, because info is valid only during the callback. */
            w->volume = info->volume;
        }
    }
    pa_threaded_mainloop_signal(w->loop, 0);
}

/* Reuses found to carry the server's answer, so the caller has to clear it before sending the
   request. */
static void on_set_done(pa_context* c, int success, void* userdata) {
    (void)c;
    source_walk* w = userdata;
    w->found = success ? 1 : 0;
    pa_threaded_mainloop_signal(w->loop, 0);
}

/* Finds the source for a volume call: the name after the first ":" matched
 * without regard to letter case, else (with a WARN line) the default source.
 * Returns with the loop locked; -1 (nothing to unlock) without a server or
 * any source. */
static int resolve_volume_source(const char* device_id, pa_threaded_mainloop** loop, pa_context** c,
                                 source_walk* w) {
    if (osprey_pulse_connect(loop, c) != 0) return -1;
    memset(w, 0, sizeof *w);
    w->loop = *loop;
    pa_threaded_mainloop_lock(*loop);
    /* The default name is fetched even when a device was asked for, as the fallback below needs
       it. */
    if (osprey_pulse_wait(*loop, *c, pa_context_get_server_info(*c, on_server, w)) == 0 && device_id &&
        device_id[0]) {
        const char* colon = strchr(device_id, ':');
        /* "PulseAudio:mic" looks for "mic"; an id without a colon is taken whole as the name. The
           pointer leads into device_id, which must outlive the search. */
        w->wanted = colon ? colon + 1 : device_id;
        osprey_pulse_wait(*loop, *c, pa_context_get_source_info_list(*c, on_volume_source, w));
        if (!w->found)
            LOG("[audio_wrapper] WARN volume: device '%s' не резолвится, fallback на default input\n", device_id);
    }
    if (!w->found) {
        /* Switches on_volume_source to an exact match on the default name; the list is asked for
           again because the first pass tested only the wanted name. */
        w->wanted = NULL;
        if (w->default_source[0])
            osprey_pulse_wait(*loop, *c, pa_context_get_source_info_list(*c, on_volume_source, w));
    }
    if (!w->found) {
        pa_threaded_mainloop_unlock(*loop);
        osprey_pulse_disconnect(*loop, *c);
        return -1;
    }
    return 0;
}

/* Gives the mean of the channel volumes within 0..1, or -1 when no source is found or it has no
   channels. */
OSPREY_EXPORT float wrapper_audio_input_volume_get(const char* device_id) {
    pa_threaded_mainloop* loop = NULL;
    pa_context* c = NULL;
    source_walk w;
    if (resolve_volume_source(device_id, &loop, &c, &w) != 0) return -1.0f;
    /* The name and volume in w are copies, so they can be used after the connection is gone. */
    pa_threaded_mainloop_unlock(loop);
    osprey_pulse_disconnect(loop, c);
    const char* requested = device_id ? device_id : "(null)";
    if (w.volume.channels < 1) {
        LOG("[audio_wrapper] volume_get device='%s' (%s): ни master, ни L/R не поддерживаются\n", requested, w.name);
        return -1.0f;
    }
    double sum = 0.0;
    /* PA_VOLUME_NORM is 100 %. Channels at 65536 and 32768 count as 1.0 and 0.5 and average to
       0.75. */
    for (unsigned i = 0; i < w.volume.channels; ++i) sum += (double)w.volume.values[i] / PA_VOLUME_NORM;
    float vol = (float)(sum / w.volume.channels);
    /* The server allows amplification above 100 %, which is reported as 1. */
    if (vol > 1.0f) vol = 1.0f;
    if (vol < 0.0f) vol = 0.0f;
    LOG("[audio_wrapper] volume_get device='%s' (%s) vol=%.3f %s\n", requested, w.name, vol,
        w.volume.channels == 1 ? "(master)" : "(L/R avg)");
    return vol;
}

OSPREY_EXPORT int32_t wrapper_audio_input_volume_set(const char* device_id, float volume) {
    if (!(volume >= 0.0f)) volume = 0.0f; /* NaN too */
    if (volume > 1.0f) volume = 1.0f;
    pa_threaded_mainloop* loop = NULL;
    pa_context* c = NULL;
    source_walk w;
    if (resolve_volume_source(device_id, &loop, &c, &w) != 0) return -1;
    /* pa_cvolume_set needs at least one channel. */
    unsigned channels = w.volume.channels > 0 ? w.volume.channels : 1;
    pa_cvolume cv;
    /* Each channel gets the same value, so a left/right balance is not kept; 0.5 becomes 32768. */
    pa_cvolume_set(&cv, channels, (pa_volume_t)lround((double)volume * PA_VOLUME_NORM));
    /* Still 1 from the search; without this reset a request that is never answered could pass for
       a success. */
    w.found = 0;
    /* Uses the server's own spelling of the name, since the search ignored letter case. */
    int rc = osprey_pulse_wait(loop, c, pa_context_set_source_volume_by_name(c, w.name, &cv, on_set_done, &w));
    int ok = rc == 0 && w.found;
    pa_threaded_mainloop_unlock(loop);
    osprey_pulse_disconnect(loop, c);
    const char* requested = device_id ? device_id : "(null)";
    if (!ok) {
        LOG("[audio_wrapper] volume_set device='%s' vol=%.3f: read-only HW?\n", requested, volume);
        return -1;
    }
    if (channels == 1)
        LOG("[audio_wrapper] volume_set device='%s' vol=%.3f (master) OK\n", requested, volume);
    else
        LOG("[audio_wrapper] volume_set device='%s' vol=%.3f (L=0 R=0)\n", requested, volume);
    return 0;
}

/* Capture context: microphone capture over PortAudio (or system audio from the
 * default sink's monitor), one blocking read per call, converted to 16-bit
 * mono at the caller's output rate. */
#include <portaudio.h>
#ifdef __linux__
#include <pa_linux_alsa.h>
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "osprey.h"
#include "osprey_internal.h"

#define LOG(...) fprintf(stderr, __VA_ARGS__)

typedef struct capture_ctx {
    PaStream* stream;
    DenoiseState* denoiser;
    int32_t output_rate;
    int32_t capture_rate;
    int32_t denoise;
    int32_t running;
    int32_t device_index;
    int32_t tap_mode;
    /* A sound-server source taken as a microphone: reads wait for their
     * samples, as a PortAudio read does. */
    int32_t source_mode;
    macos_tap_ctx* tap;
    float* capture_buf;
    int32_t capture_cap;
    float* work_buf;
    int32_t work_cap;
    int32_t work_count;
    int32_t diag_reads;
    /* The converted block of one read, sized at creation for the largest
     * block the capacity can produce at the output rate. */
    float* out_buf;
    int32_t out_cap;
    /* The streaming rate conversion, whose state carries over from read to
     * read; and the denoiser's samples short of a frame, which open the next
     * read's first frame. */
    osprey_converter* converter;
    float denoise_carry[OSPREY_DENOISE_FRAME];
    int32_t denoise_carry_count;
    /* With noise suppression: the same frames as they came in, through a
     * converter of their own, so that a recogniser can hear the voice
     * whole while voice activity works on the denoised copy. The last
     * read's count of them (0 when that read ran no suppression). */
    float* unsuppressed_work;
    float* unsuppressed_out;
    osprey_converter* unsuppressed_converter;
    int32_t unsuppressed_count;
    int32_t unsuppressed_failed;
    /* Loss accounting of the open stream: when the last read ended, what was
     * still buffered then, and the current episode of lost input. */
    double last_read_at;
    int64_t last_available;
    int64_t episode_lost;
    int32_t episode_reads;
    int64_t pending_frames;
    int32_t pending_overflow;
    /* A backlog this large means the stream's buffer is (nearly) full: only
     * then can input have been dropped. */
    int64_t full_frames;
    int32_t stream_failed;
} capture_ctx;

/* The rate the capture runs at whenever the device takes it: rnnoise works
 * on 48 kHz only, and 48 kHz converts to 16 kHz exactly (3:1). */
#define OSPREY_PREFERRED_RATE 48000
/* The stream latency asked for: room for a stall of the reader well beyond
 * one block (200 ms and more), so that it drains the backlog instead of
 * losing input. Only the backlog adds delay, not the buffer's size. On the
 * sound server's ALSA plugin 0.3 s gives a buffer of 360 ms. */
#define OSPREY_INPUT_LATENCY_S 0.3
/* That buffer in this many periods: the ALSA host's default of four gave
 * the sound server's plugin 90 ms periods, so a read waited up to 90 ms for
 * input already captured (45 ms on average, all of it on the time from the
 * last word to the recogniser). Twelve give periods of one 30 ms block. */
#define OSPREY_INPUT_PERIODS 12

/* Held around every Pa_Initialize and Pa_Terminate of the library. */
static pthread_mutex_t g_pa_lock = PTHREAD_MUTEX_INITIALIZER;

int osprey_pa_init(void) {
    pthread_mutex_lock(&g_pa_lock);
    PaError err = Pa_Initialize();
#ifdef __linux__
    if (err == paNoError) PaAlsa_SetNumPeriods(OSPREY_INPUT_PERIODS);
#endif
    pthread_mutex_unlock(&g_pa_lock);
    return err;
}

void osprey_pa_terminate(void) {
    pthread_mutex_lock(&g_pa_lock);
    Pa_Terminate();
    pthread_mutex_unlock(&g_pa_lock);
}

int32_t resolve_device_id(const char* device_id) {
    if (!device_id || !device_id[0]) return Pa_GetDefaultInputDevice();
    int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info) continue;
        const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
        char id[256];
        snprintf(id, sizeof id, "%s:%s", host && host->name ? host->name : "?",
                 info->name ? info->name : "");
        if (strcmp(id, device_id) == 0) return i;
    }
    LOG("[audio_wrapper] WARN device_id '%s' не найден, fallback на default input\n", device_id);
    return Pa_GetDefaultInputDevice();
}

int open_input_stream(void** out, int32_t device, unsigned long frames, double rate) {
    *out = NULL;
    if (device == paNoDevice) return paInvalidDevice;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    PaStreamParameters in;
    memset(&in, 0, sizeof in);
    in.device = device;
    in.channelCount = 1;
    in.sampleFormat = paFloat32;
    in.suggestedLatency = info && info->defaultHighInputLatency > OSPREY_INPUT_LATENCY_S
                              ? info->defaultHighInputLatency
                              : OSPREY_INPUT_LATENCY_S;
    in.hostApiSpecificStreamInfo = NULL;

    PaStream* stream = NULL;
    LOG("[audio_wrapper][DIAG] Pa_OpenStream: вызов (dev=%d rate=%.0f frames=%lu)\n", device, rate, frames);
    PaError err = Pa_OpenStream(&stream, &in, NULL, rate, frames, paClipOff, NULL, NULL);
    LOG("[audio_wrapper][DIAG] Pa_OpenStream: вернулся (%s)\n", Pa_GetErrorText(err));
    if (err != paNoError) return err;
    LOG("[audio_wrapper][DIAG] Pa_StartStream: вызов\n");
    err = Pa_StartStream(stream);
    LOG("[audio_wrapper][DIAG] Pa_StartStream: вернулся (%s)\n", Pa_GetErrorText(err));
    if (err != paNoError) {
        Pa_CloseStream(stream);
        return err;
    }
    *out = stream;
    return paNoError;
}

static void ctx_destroy(capture_ctx* ctx) {
    if (ctx->tap) macos_tap_destroy(ctx->tap);
    if (ctx->stream) {
        if (ctx->running) Pa_StopStream(ctx->stream);
        Pa_CloseStream(ctx->stream);
    }
    if (ctx->denoiser) rnnoise_destroy(ctx->denoiser);
    osprey_converter_free(ctx->converter);
    osprey_converter_free(ctx->unsuppressed_converter);
    free(ctx->unsuppressed_work);
    free(ctx->unsuppressed_out);
    free(ctx->capture_buf);
    free(ctx->work_buf);
    free(ctx->out_buf);
    free(ctx);
    osprey_pa_terminate();
}

static int alloc_buffers(capture_ctx* ctx) {
    int32_t cap = ctx->capture_rate / 10;
    if (cap < OSPREY_DENOISE_FRAME) cap = OSPREY_DENOISE_FRAME;
    ctx->capture_cap = cap;
    /* A read's samples and the denoiser's carry from the read before. */
    ctx->work_cap = cap + OSPREY_DENOISE_FRAME;
    ctx->capture_buf = calloc((size_t)cap, sizeof(float));
    ctx->work_buf = calloc((size_t)ctx->work_cap, sizeof(float));
    ctx->converter = osprey_converter_create(ctx->capture_rate, ctx->output_rate);
    if (!ctx->converter) return -1;
    int64_t out_cap = osprey_converter_capacity(ctx->converter, ctx->work_cap);
    if (out_cap < 1) out_cap = 1;
    if (out_cap <= INT32_MAX / (int64_t)sizeof(float)) {
        ctx->out_cap = (int32_t)out_cap;
        ctx->out_buf = calloc((size_t)out_cap, sizeof(float));
    }
    if (!ctx->capture_buf || !ctx->work_buf || !ctx->out_buf) {
        LOG("[audio_wrapper] calloc буферов ОШИБКА (OOM)\n");
        return -1;
    }
    if (ctx->denoise && ctx->denoiser && ctx->capture_rate == OSPREY_PREFERRED_RATE) {
        ctx->unsuppressed_work = calloc((size_t)ctx->work_cap, sizeof(float));
        ctx->unsuppressed_out = calloc((size_t)ctx->out_cap, sizeof(float));
        ctx->unsuppressed_converter = osprey_converter_create(ctx->capture_rate, ctx->output_rate);
        if (!ctx->unsuppressed_work || !ctx->unsuppressed_out || !ctx->unsuppressed_converter) {
            LOG("[audio_wrapper] calloc буферов ОШИБКА (OOM)\n");
            return -1;
        }
    }
    return 0;
}

static capture_ctx* ctx_create(int32_t output_rate, int32_t denoise, const char* device_id) {
    PaError err = osprey_pa_init();
    if (err != paNoError) {
        LOG("[audio_wrapper] Pa_Initialize ОШИБКА: %s\n", Pa_GetErrorText(err));
        return NULL;
    }
    capture_ctx* ctx = calloc(1, sizeof *ctx);
    if (!ctx) {
        osprey_pa_terminate();
        return NULL;
    }
    ctx->output_rate = output_rate < 1 ? 16000 : output_rate;
    ctx->denoise = denoise;

    if (device_id && strcmp(device_id, OSPREY_SYSTEM_AUDIO_ID) == 0) {
        char tap_err[256] = {0};
        ctx->tap_mode = 1;
        ctx->tap = macos_tap_create(tap_err, sizeof tap_err);
        if (!ctx->tap) {
            LOG("[audio_wrapper] macos_tap_create ОШИБКА: %s\n", tap_err);
            ctx_destroy(ctx);
            return NULL;
        }
        ctx->device_index = -1;
        ctx->capture_rate = (int32_t)macos_tap_sample_rate(ctx->tap);
        if (ctx->capture_rate < 1) ctx->capture_rate = 48000;
        if (alloc_buffers(ctx) != 0) {
            ctx_destroy(ctx);
            return NULL;
        }
        LOG("[audio_wrapper] ctx_create: system audio monitor (PulseAudio), capture_rate=%d output_rate=%d\n",
            ctx->capture_rate, ctx->output_rate);
        return ctx;
    }

    ctx->denoiser = rnnoise_create(NULL);
    if (!ctx->denoiser) {
        LOG("[audio_wrapper] rnnoise_create ОШИБКА\n");
        ctx_destroy(ctx);
        return NULL;
    }
    if (device_id && strncmp(device_id, OSPREY_PULSE_ID_PREFIX, strlen(OSPREY_PULSE_ID_PREFIX)) == 0) {
        /* A source of the sound server, by its exact name, recorded at 48 kHz
         * (the server converts) so that the denoiser runs. */
        char tap_err[256] = {0};
        const char* source = device_id + strlen(OSPREY_PULSE_ID_PREFIX);
        ctx->tap = osprey_source_tap_create(source, OSPREY_PREFERRED_RATE, tap_err, sizeof tap_err);
        if (ctx->tap) {
            ctx->tap_mode = 1;
            ctx->source_mode = 1;
            ctx->device_index = -1;
            ctx->capture_rate = OSPREY_PREFERRED_RATE;
            if (alloc_buffers(ctx) != 0) {
                ctx_destroy(ctx);
                return NULL;
            }
            LOG("[audio_wrapper] ctx_create device='%s' (source) capture_rate=%d output_rate=%d denoise=%d\n",
                device_id, ctx->capture_rate, ctx->output_rate, ctx->denoise);
            return ctx;
        }
        /* Unknown or gone: the default input, as for any id that matches nothing. */
        LOG("[audio_wrapper] WARN device_id '%s' не найден, fallback на default input\n", device_id);
        device_id = NULL;
    }
    ctx->device_index = resolve_device_id(device_id);
    if (ctx->device_index == paNoDevice) {
        LOG("[audio_wrapper] нет устройства ввода (resolve → paNoDevice)\n");
        ctx_destroy(ctx);
        return NULL;
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(ctx->device_index);
    ctx->capture_rate = osprey_round_rate(info ? info->defaultSampleRate : 0.0);
    if (ctx->capture_rate != OSPREY_PREFERRED_RATE) {
        /* Sound-server plugins report 44.1 kHz but resample cleanly to
         * whatever is asked; only a device that refuses 48 kHz keeps its own
         * rate (and goes through the resampler). */
        PaStreamParameters probe;
        memset(&probe, 0, sizeof probe);
        probe.device = ctx->device_index;
        probe.channelCount = 1;
        probe.sampleFormat = paFloat32;
        probe.suggestedLatency = OSPREY_INPUT_LATENCY_S;
        if (Pa_IsFormatSupported(&probe, NULL, (double)OSPREY_PREFERRED_RATE) == paFormatIsSupported)
            ctx->capture_rate = OSPREY_PREFERRED_RATE;
    }
    if (alloc_buffers(ctx) != 0) {
        ctx_destroy(ctx);
        return NULL;
    }
    LOG("[audio_wrapper] ctx_create device='%s' (idx=%d, requested='%s') capture_rate=%d output_rate=%d denoise=%d\n",
        info && info->name ? info->name : "unknown", ctx->device_index, device_id ? device_id : "(null)",
        ctx->capture_rate, ctx->output_rate, ctx->denoise);
    return ctx;
}

/* Every capture starts with a fresh denoiser. The state it ends a capture with
 * (the silence after the last word) garbles the first words of the next one:
 * a recogniser hears "but when we're in the ice" where the user said "the
 * weather is nice". When no new one can be made, the old one stays. */
static void ctx_renew_denoiser(capture_ctx* ctx) {
    if (!ctx->denoiser) return;
    DenoiseState* fresh = rnnoise_create(NULL);
    if (!fresh) return;
    rnnoise_destroy(ctx->denoiser);
    ctx->denoiser = fresh;
}

static int ctx_open_stream(capture_ctx* ctx) {
    if (ctx->tap_mode) {
        if (ctx->running) return 0;
        if (macos_tap_start(ctx->tap) != 0) return -1;
        ctx->work_count = 0;
        ctx->running = 1;
        ctx->stream_failed = 0;
        ctx->denoise_carry_count = 0;
        osprey_converter_clear(ctx->converter);
        osprey_converter_clear(ctx->unsuppressed_converter);
        ctx->unsuppressed_count = 0;
        ctx->unsuppressed_failed = 0;
        ctx_renew_denoiser(ctx);
        return 0;
    }
    if (ctx->running && ctx->stream) return 0;
    if (ctx->stream) {
        /* Opened again after a stop: the stopped stream is closed first, so
         * that only one stream is ever held. */
        Pa_CloseStream(ctx->stream);
        ctx->stream = NULL;
    }
    unsigned long frames = (unsigned long)((int64_t)ctx->capture_rate * 30 / 1000);
    PaError err = open_input_stream((void**)&ctx->stream, ctx->device_index, frames, (double)ctx->capture_rate);
    if (err != paNoError) {
        LOG("[audio_wrapper] open_input_stream ОШИБКА: %s (rate=%d)\n", Pa_GetErrorText(err), ctx->capture_rate);
        ctx->stream = NULL;
        return -1;
    }
    ctx->running = 1;
    ctx->work_count = 0;
    ctx->diag_reads = 0;
    ctx->last_read_at = 0.0;
    ctx->last_available = 0;
    ctx->episode_lost = 0;
    ctx->episode_reads = 0;
    ctx->pending_frames = 0;
    ctx->pending_overflow = 0;
    ctx->stream_failed = 0;
    /* Three quarters of the latency asked for (the buffer is at least that). */
    ctx->full_frames = (int64_t)(OSPREY_INPUT_LATENCY_S * 0.75 * ctx->capture_rate);
    ctx->denoise_carry_count = 0;
    osprey_converter_clear(ctx->converter);
    osprey_converter_clear(ctx->unsuppressed_converter);
    ctx->unsuppressed_count = 0;
    ctx->unsuppressed_failed = 0;
    ctx_renew_denoiser(ctx);
    return 0;
}

OSPREY_EXPORT void* wrapper_audio_arm(int32_t output_rate, int32_t denoise, const char* device_id) {
    capture_ctx* ctx = ctx_create(output_rate, denoise, device_id);
    if (!ctx) return NULL;
    LOG("[audio_wrapper] arm: микрофон свободен до open (capture_rate=%d)\n", ctx->capture_rate);
    return ctx;
}

OSPREY_EXPORT void* wrapper_audio_init(int32_t output_rate, int32_t denoise, const char* device_id) {
    capture_ctx* ctx = ctx_create(output_rate, denoise, device_id);
    if (!ctx) return NULL;
    if (ctx_open_stream(ctx) != 0) {
        ctx_destroy(ctx);
        return NULL;
    }
    LOG("[audio_wrapper] init: поток открыт (capture_rate=%d)\n", ctx->capture_rate);
    return ctx;
}

OSPREY_EXPORT int32_t wrapper_audio_open(void* handle) {
    capture_ctx* ctx = handle;
    if (!ctx || ctx_open_stream(ctx) != 0) return -1;
    LOG("[audio_wrapper] open: микрофон захвачен (capture_rate=%d)\n", ctx->capture_rate);
    return 0;
}

static double monotonic_s(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Ends an episode of lost input with its one WARN line. */
static void end_loss_episode(capture_ctx* ctx) {
    if (ctx->episode_reads < 1) return;
    LOG("[audio_wrapper] WARN input overflow: потеряно %lld frames (%.0f ms, reads=%d)\n",
        (long long)ctx->episode_lost, (double)ctx->episode_lost * 1000.0 / ctx->capture_rate, ctx->episode_reads);
    ctx->episode_lost = 0;
    ctx->episode_reads = 0;
}

/* Loss accounting of the microphone, run when the backlog is asked for
 * (the audio worker does after every read): what arrived since the previous
 * accounting (by the clock) but was neither read since nor is still
 * buffered was lost. PortAudio flags some overflows (paInputOverflowed);
 * sound-server plugins drop input without a flag, which only the clock
 * shows. The unexplained remainder is kept as a balance, so that the
 * server's fragment jitter cancels out; it decays by 0.2 % of the input to
 * allow for a device clock a little slower than ours. */
static void account_reads(capture_ctx* ctx, long avail) {
    double now = monotonic_s();
    int64_t frames = ctx->pending_frames;
    int flagged = ctx->pending_overflow;
    ctx->pending_frames = 0;
    ctx->pending_overflow = 0;
    if (avail < 0) avail = 0;
    int64_t lost = 0;
    if (ctx->last_read_at > 0.0) {
        int64_t arrived = (int64_t)((now - ctx->last_read_at) * ctx->capture_rate);
        lost = arrived - (frames + avail - ctx->last_available);
    }
    ctx->last_read_at = now;
    ctx->last_available = avail;
    /* Input that the clock misses while the buffer is not full was never
     * there (a late start of the server, the reader's own hiccups). */
    int full = avail >= ctx->full_frames;
    if (!full && !flagged) lost = 0;
    if (ctx->episode_reads > 0) {
        /* In an episode: every read that still shows loss adds to it. */
        if (lost > ctx->capture_rate / 20 || flagged) {
            ctx->episode_lost += lost > 0 ? lost : 0;
            ctx->episode_reads++;
        } else {
            end_loss_episode(ctx);
        }
        return;
    }
    int64_t balance = ctx->episode_lost + lost - frames / 500;
    if (balance < 0) balance = 0;
    ctx->episode_lost = balance;
    if (flagged || balance > ctx->capture_rate / 10) ctx->episode_reads = 1;
}

static void end_episode_on_close(capture_ctx* ctx) {
    if (ctx->episode_reads > 0) end_loss_episode(ctx);
    ctx->episode_lost = 0;
    ctx->last_read_at = 0.0;
    ctx->pending_frames = 0;
    ctx->pending_overflow = 0;
}

/* Input frames a read takes from the system-audio ring: the streaming
 * conversion keeps its own remainder, so any number. */
static int32_t frame_multiple(const capture_ctx* ctx) {
    (void)ctx;
    return 1;
}

/* Waits until the source's ring holds `frames` samples, the stream is lost,
 * or a second has passed (a stalled server then reads short). */
static void wait_for_source(capture_ctx* ctx, int32_t frames) {
    const struct timespec nap = {0, 2 * 1000 * 1000};
    for (int i = 0; i < 500; ++i) {
        int64_t n = macos_tap_available(ctx->tap);
        if (n < 0 || n >= frames) return;
        nanosleep(&nap, NULL);
    }
}

OSPREY_EXPORT int32_t wrapper_audio_read(void* handle, int32_t duration_ms, int16_t* out, int32_t max_out,
                                         float* rms, float* peak) {
    capture_ctx* ctx = handle;
    if (!ctx || !out || max_out < 1 || !ctx->running) return -1;
    ctx->unsuppressed_count = 0;

    int64_t want = (int64_t)ctx->capture_rate * duration_ms / 1000;
    if (want > ctx->capture_cap) want = ctx->capture_cap;
    int32_t frames = want > 0 ? (int32_t)want : 0;

    if (!ctx->tap_mode) {
        if (frames < 1 || !ctx->stream) {
            if (rms) *rms = 0.0f;
            if (peak) *peak = 0.0f;
            return 0;
        }
        int diag = ctx->diag_reads < 5;
        if (diag) {
            ctx->diag_reads++;
            LOG("[audio_wrapper][DIAG] Pa_ReadStream: вызов #%d (samples=%d)\n", ctx->diag_reads, frames);
        }
        PaError err = Pa_ReadStream(ctx->stream, ctx->capture_buf, (unsigned long)frames);
        if (diag) LOG("[audio_wrapper][DIAG] Pa_ReadStream: вернулся #%d (%s)\n", ctx->diag_reads, Pa_GetErrorText(err));
        if (err != paNoError && err != paInputOverflowed) {
            LOG("[audio_wrapper] Pa_ReadStream ОШИБКА: %s\n", Pa_GetErrorText(err));
            return -1;
        }
        ctx->pending_frames += frames;
        if (err == paInputOverflowed) ctx->pending_overflow = 1;
    } else {
        int64_t overwritten = 0;
        if (ctx->source_mode && frames > 0) wait_for_source(ctx, frames);
        frames = frames > 0 ? macos_tap_take(ctx->tap, ctx->capture_buf, frames, frame_multiple(ctx), &overwritten) : 0;
        if (frames < 0) {
            if (!ctx->stream_failed) LOG("[audio_wrapper] system audio: поток PulseAudio потерян\n");
            ctx->stream_failed = 1;
            return -1;
        }
        if (overwritten > 0) {
            ctx->episode_lost += overwritten;
            ctx->episode_reads++;
        } else {
            end_loss_episode(ctx);
        }
    }

    int use_denoiser = ctx->denoise && ctx->denoiser && ctx->capture_rate == 48000;
    float* unsuppressed = use_denoiser && ctx->unsuppressed_converter ? ctx->unsuppressed_work : NULL;
    ctx->work_count = osprey_denoise_block_pair(use_denoiser ? ctx->denoiser : NULL, ctx->denoise_carry,
                                                &ctx->denoise_carry_count, ctx->capture_buf, frames, ctx->work_buf,
                                                unsuppressed, ctx->work_cap);
    int32_t n = ctx->work_count;
    if (n < 1) {
        if (rms) *rms = 0.0f;
        if (peak) *peak = 0.0f;
        return 0;
    }
    int32_t limit = max_out < ctx->out_cap ? max_out : ctx->out_cap;
    int32_t n_out = osprey_converter_process(ctx->converter, ctx->work_buf, n, ctx->out_buf, limit);
    if (n_out < 0) return -1;
    if (unsuppressed) {
        /* Both conversions see the same counts, so they give the same. */
        int32_t m = osprey_converter_process(ctx->unsuppressed_converter, unsuppressed, n, ctx->unsuppressed_out, limit);
        if (m == n_out) {
            ctx->unsuppressed_count = n_out;
        } else if (!ctx->unsuppressed_failed) {
            ctx->unsuppressed_failed = 1;
            LOG("[audio_wrapper] WARN unsuppressed conversion: %d samples against %d — only the denoised stream\n",
                m, n_out);
        }
    }
    if (n_out < 1) {
        if (rms) *rms = 0.0f;
        if (peak) *peak = 0.0f;
        return 0;
    }
    float level = 0.0f, top = 0.0f;
    osprey_block_levels(ctx->out_buf, n_out, &level, &top);
    if (rms) *rms = level;
    if (peak) *peak = top;
    osprey_to_int16(ctx->out_buf, n_out, out);
    return n_out;
}

OSPREY_EXPORT int32_t wrapper_audio_last_unsuppressed(void* handle, int16_t* out, int32_t max_out) {
    capture_ctx* ctx = handle;
    if (!ctx || !out || max_out < 0) return -1;
    int32_t n = ctx->unsuppressed_count < max_out ? ctx->unsuppressed_count : max_out;
    if (n > 0) osprey_to_int16(ctx->unsuppressed_out, n, out);
    return n;
}

OSPREY_EXPORT int32_t wrapper_audio_read_available(void* handle) {
    capture_ctx* ctx = handle;
    if (!ctx || !ctx->running) return -1;
    int64_t frames = 0;
    if (ctx->tap_mode) {
        frames = macos_tap_available(ctx->tap);
    } else {
        if (!ctx->stream) return -1;
        long a = Pa_GetStreamReadAvailable(ctx->stream);
        frames = a < 0 ? -1 : a;
        if (a >= 0) account_reads(ctx, a);
    }
    if (frames < 0) return -1;
    if (frames > INT32_MAX) frames = INT32_MAX;
    int64_t n = osprey_convert_capacity((int32_t)frames, ctx->capture_rate, ctx->output_rate);
    return n > INT32_MAX ? INT32_MAX : (int32_t)n;
}

OSPREY_EXPORT void wrapper_audio_release_stream(void* handle) {
    capture_ctx* ctx = handle;
    if (!ctx) return;
    ctx->running = 0;
    end_episode_on_close(ctx);
    if (ctx->tap_mode) {
        macos_tap_release(ctx->tap);
        return;
    }
    if (!ctx->stream) return;
    LOG("[audio_wrapper][DIAG] Pa_StopStream: вызов\n");
    PaError err = Pa_StopStream(ctx->stream);
    LOG("[audio_wrapper][DIAG] Pa_StopStream: вернулся (%s)\n", Pa_GetErrorText(err));
    LOG("[audio_wrapper][DIAG] Pa_CloseStream: вызов\n");
    err = Pa_CloseStream(ctx->stream);
    LOG("[audio_wrapper][DIAG] Pa_CloseStream: вернулся (%s)\n", Pa_GetErrorText(err));
    ctx->stream = NULL;
    LOG("[audio_wrapper] release_stream: микрофон отпущен, ctx остаётся armed\n");
}

OSPREY_EXPORT void wrapper_audio_stop(void* handle) {
    capture_ctx* ctx = handle;
    if (!ctx) return;
    int was_running = ctx->running;
    ctx->running = 0;
    end_episode_on_close(ctx);
    if (ctx->tap_mode) {
        macos_tap_release(ctx->tap);
        return;
    }
    if (ctx->stream) {
        if (was_running) Pa_StopStream(ctx->stream);
        LOG("[audio_wrapper] Запись остановлена\n");
    }
}

OSPREY_EXPORT void wrapper_audio_free(void* handle) {
    capture_ctx* ctx = handle;
    if (!ctx) return;
    ctx_destroy(ctx);
    LOG("[audio_wrapper] Ресурсы освобождены\n");
}

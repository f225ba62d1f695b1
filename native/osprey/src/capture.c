/* Capture context: microphone capture over PortAudio (or system audio from the
 * default sink's monitor), one blocking read per call, converted to 16-bit
 * mono at the caller's output rate. */
#include <portaudio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
} capture_ctx;

/* Held around every Pa_Initialize and Pa_Terminate of the library. */
static pthread_mutex_t g_pa_lock = PTHREAD_MUTEX_INITIALIZER;

static PaError pa_init_locked(void) {
    pthread_mutex_lock(&g_pa_lock);
    PaError err = Pa_Initialize();
    pthread_mutex_unlock(&g_pa_lock);
    return err;
}

static void pa_terminate_locked(void) {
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
    in.suggestedLatency = info ? info->defaultLowInputLatency : 0.06;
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
    free(ctx->capture_buf);
    free(ctx->work_buf);
    free(ctx->out_buf);
    free(ctx);
    pa_terminate_locked();
}

static int alloc_buffers(capture_ctx* ctx) {
    int32_t cap = ctx->capture_rate / 10;
    if (cap < OSPREY_DENOISE_FRAME) cap = OSPREY_DENOISE_FRAME;
    ctx->capture_cap = cap;
    ctx->work_cap = cap;
    ctx->capture_buf = calloc((size_t)cap, sizeof(float));
    ctx->work_buf = calloc((size_t)cap, sizeof(float));
    int64_t out_cap = osprey_convert_capacity(cap, ctx->capture_rate, ctx->output_rate);
    if (out_cap < 1) out_cap = 1;
    if (out_cap <= INT32_MAX / (int64_t)sizeof(float)) {
        ctx->out_cap = (int32_t)out_cap;
        ctx->out_buf = calloc((size_t)out_cap, sizeof(float));
    }
    if (!ctx->capture_buf || !ctx->work_buf || !ctx->out_buf) {
        LOG("[audio_wrapper] calloc буферов ОШИБКА (OOM)\n");
        return -1;
    }
    return 0;
}

static capture_ctx* ctx_create(int32_t output_rate, int32_t denoise, const char* device_id) {
    PaError err = pa_init_locked();
    if (err != paNoError) {
        LOG("[audio_wrapper] Pa_Initialize ОШИБКА: %s\n", Pa_GetErrorText(err));
        return NULL;
    }
    capture_ctx* ctx = calloc(1, sizeof *ctx);
    if (!ctx) {
        pa_terminate_locked();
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
    ctx->device_index = resolve_device_id(device_id);
    if (ctx->device_index == paNoDevice) {
        LOG("[audio_wrapper] нет устройства ввода (resolve → paNoDevice)\n");
        ctx_destroy(ctx);
        return NULL;
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(ctx->device_index);
    ctx->capture_rate = osprey_round_rate(info ? info->defaultSampleRate : 0.0);
    if (alloc_buffers(ctx) != 0) {
        ctx_destroy(ctx);
        return NULL;
    }
    LOG("[audio_wrapper] ctx_create device='%s' (idx=%d, requested='%s') capture_rate=%d output_rate=%d denoise=%d\n",
        info && info->name ? info->name : "unknown", ctx->device_index, device_id ? device_id : "(null)",
        ctx->capture_rate, ctx->output_rate, ctx->denoise);
    return ctx;
}

static int ctx_open_stream(capture_ctx* ctx) {
    if (ctx->tap_mode) {
        if (ctx->running) return 0;
        if (macos_tap_start(ctx->tap) != 0) return -1;
        ctx->work_count = 0;
        ctx->running = 1;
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

OSPREY_EXPORT int32_t wrapper_audio_read(void* handle, int32_t duration_ms, int16_t* out, int32_t max_out,
                                         float* rms, float* peak) {
    capture_ctx* ctx = handle;
    if (!ctx || !out || max_out < 1 || !ctx->running) return -1;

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
    } else {
        frames = frames > 0 ? macos_tap_read(ctx->tap, ctx->capture_buf, frames) : 0;
    }

    int use_denoiser = ctx->denoise && ctx->denoiser && ctx->capture_rate == 48000;
    ctx->work_count = osprey_denoise_block(use_denoiser ? ctx->denoiser : NULL, ctx->capture_buf, frames,
                                           ctx->work_buf, ctx->work_cap);
    int32_t n = ctx->work_count;
    if (n < 1) {
        if (rms) *rms = 0.0f;
        if (peak) *peak = 0.0f;
        return 0;
    }
    int32_t limit = max_out < ctx->out_cap ? max_out : ctx->out_cap;
    int32_t n_out = osprey_convert_block(ctx->work_buf, n, ctx->capture_rate, ctx->output_rate, ctx->out_buf, limit);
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

OSPREY_EXPORT void wrapper_audio_release_stream(void* handle) {
    capture_ctx* ctx = handle;
    if (!ctx) return;
    ctx->running = 0;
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

/* Public C interface of libosprey (libs-audio/libosprey.so). Every handle is
 * owned by the caller from its init/create call to the matching free call;
 * failures come back as NULL handles or negative codes, with "[audio_wrapper]"
 * or "[dsp]" lines on standard error. */
#ifndef OSPREY_H
#define OSPREY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Device id "__macos_system_audio_tap__" selects the system audio (the
 * default sink's monitor); NULL or "" the default input; otherwise
 * "<host API>:<device name>". */
#define WRAPPER_AUDIO_SYSTEM_TAP_ID "__macos_system_audio_tap__"

/* ---- capture ---- */
void* wrapper_audio_init(int32_t output_rate, int32_t denoise, const char* device_id);
void* wrapper_audio_arm(int32_t output_rate, int32_t denoise, const char* device_id);
int32_t wrapper_audio_open(void* ctx);
int32_t wrapper_audio_read(void* ctx, int32_t duration_ms, int16_t* out, int32_t max_out, float* rms,
                           float* peak);
/* Samples at the output rate that a read could deliver now without waiting
 * (the backlog); -1 when the context is not running or its stream is gone.
 * Asked after each read, it also accounts for lost input (one WARN line per
 * episode). */
int32_t wrapper_audio_read_available(void* ctx);
/* The samples of the last read as they were before noise suppression: as
 * many as that read returned, at the output rate, in 16 bits like it (at
 * most max_out). 0 when that read ran no suppression (its own samples are
 * then the whole voice); -1 without a context. */
int32_t wrapper_audio_last_unsuppressed(void* ctx, int16_t* out, int32_t max_out);
void wrapper_audio_release_stream(void* ctx);
void wrapper_audio_stop(void* ctx);
void wrapper_audio_free(void* ctx);
void wrapper_audio_free_text(char* text);

/* ---- devices, level meter and input volume ---- */
/* JSON array of the input devices: [{"id","name","kind","isDefault"}, ...],
 * kind "input" or "monitor" (a sink's monitor). Free with
 * wrapper_audio_free_text; NULL when its buffer cannot be allocated. */
char* wrapper_audio_list_devices_json(void);
/* Bit 1: PortAudio initialises; 2: a device has input channels; 4: system
 * audio can be captured. */
int32_t wrapper_audio_capabilities(void);
/* A level meter reading 30 ms per call, independent of any capture. */
void* wrapper_audio_meter_open(const char* device_id);
/* Samples read or -1; note the order: peak first, then rms. */
int32_t wrapper_audio_meter_read(void* meter, float* peak, float* rms);
void wrapper_audio_meter_close(void* meter);
/* Input volume 0.0..1.0 of a device (NULL or "" the default); -1.0 when it
 * has none. */
float wrapper_audio_input_volume_get(const char* device_id);
/* Sets every channel (volume clamped to 0..1); 0 or -1. */
int32_t wrapper_audio_input_volume_set(const char* device_id, float volume);

/* ---- signal processing ---- */
void* wrapper_audio_resampler_init(int32_t in_rate, int32_t out_rate, int32_t quality);
int32_t wrapper_audio_resample(void* r, const float* in, int32_t n_in, float* out, int32_t max_out);
void wrapper_audio_resampler_free(void* r);
void* wrapper_audio_hpf_init(void* ctx, float cutoff_hz, float q);
void wrapper_audio_hpf_process(void* h, float* samples, int32_t n);
void wrapper_audio_hpf_free(void* h);
void wrapper_audio_depop_process(void* ctx, float* samples, int32_t n, float a);
void* wrapper_audio_agc_init(void* ctx, float target_db, float release_ms);
void wrapper_audio_agc_process(void* g, float* samples, int32_t n);
void wrapper_audio_agc_free(void* g);
float wrapper_audio_snr(void* ctx);
float wrapper_audio_clipping_ratio(void* ctx);
int32_t wrapper_audio_denoise_stats(void* ctx, float* out);
void wrapper_audio_update_noise_profile(void* ctx, int32_t frozen);

#ifdef __cplusplus
}
#endif

#endif

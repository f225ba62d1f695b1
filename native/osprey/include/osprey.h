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
void wrapper_audio_release_stream(void* ctx);
void wrapper_audio_stop(void* ctx);
void wrapper_audio_free(void* ctx);
void wrapper_audio_free_text(char* text);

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

/* Internal interface of libosprey: shared between the exported capture,
 * system-audio and signal-processing functions and the library's unit tests.
 * Nothing here is exported from libosprey.so. */
#ifndef OSPREY_INTERNAL_H
#define OSPREY_INTERNAL_H

#include <pthread.h>
#include <stdint.h>

#include "osprey_rnnoise.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OSPREY_EXPORT __attribute__((visibility("default")))

/* The reserved device id that selects system-audio capture. */
#define OSPREY_SYSTEM_AUDIO_ID "__macos_system_audio_tap__"
/* Device ids of the sound server's sources: this prefix, then the source name. */
#define OSPREY_PULSE_ID_PREFIX "PulseAudio:"
/* One denoiser frame: 10 ms at 48 kHz. */
#define OSPREY_DENOISE_FRAME 480
/* Ring of the system-audio capture: two seconds at 48 kHz. */
#define OSPREY_TAP_RING 96000

/* ---- Block conversion (one capture read) ---- */

/* Step 5 of a read: denoises `frames` samples of `in` in 480-sample frames into
 * `work` (room for work_cap samples) and returns the number of samples in
 * `work` (a multiple of 480). The samples short of a frame are kept in
 * `carry` (room for OSPREY_DENOISE_FRAME, *carry_count of them held) and open
 * the next call's first frame, so the stream is denoised whole whatever the
 * read sizes. A null denoiser only copies (the carry is not used). */
int32_t osprey_denoise_block(DenoiseState* denoiser, float* carry, int32_t* carry_count, const float* in,
                             int32_t frames, float* work, int32_t work_cap);
/* The same, and the frames that went into the denoiser, as they came in,
 * written to `unsuppressed` (room for work_cap samples, may be NULL) sample
 * for sample beside their denoised copies in `work`. */
int32_t osprey_denoise_block_pair(DenoiseState* denoiser, float* carry, int32_t* carry_count, const float* in,
                                  int32_t frames, float* work, float* unsuppressed, int32_t work_cap);

/* The pass band of the capture's rate conversion, as a fraction of the lower
 * Nyquist frequency: flat to 7.6 kHz at 16 kHz. */
#define OSPREY_CONVERT_PASSBAND 0.95

/* Streaming rate conversion of the capture (libsoxr, high quality, pass band
 * to OSPREY_CONVERT_PASSBAND, stop band from the lower Nyquist frequency on);
 * equal rates are copied. Its state carries over from call to call, and each
 * call gives exactly its input's share at the ratio (the input so far,
 * rounded down, less what earlier calls gave), 40 ms behind the input. */
typedef struct osprey_converter osprey_converter;
/* NULL when a rate is below 1 or libsoxr refuses the pair (a line on stderr). */
osprey_converter* osprey_converter_create(int32_t in_rate, int32_t out_rate);
/* Converts n samples into out (at most max_out); returns the samples written,
 * -1 when libsoxr fails. */
int32_t osprey_converter_process(osprey_converter* c, const float* in, int32_t n, float* out, int32_t max_out);
/* Room out needs for a call with n input samples. */
int64_t osprey_converter_capacity(const osprey_converter* c, int32_t n);
/* Forgets the history (a new stream starts). */
void osprey_converter_clear(osprey_converter* c);
void osprey_converter_free(osprey_converter* c);

/* Linear interpolation at positions step * i (i < n_out); positions past the
 * last input sample repeat it. */
void osprey_interpolate(const float* in, int32_t n, double step, float* out, int32_t n_out);

/* The output samples that n input samples make at the pair's ratio (rounded
 * down): the backlog a read can turn into. */
int64_t osprey_convert_capacity(int32_t n, int32_t capture_rate, int32_t output_rate);

/* RMS and peak of a converted block, each limited to 1.0; n below 1 gives 0. */
void osprey_block_levels(const float* in, int32_t n, float* rms, float* peak);

/* Clamps to -1..1, scales by 32767 and truncates towards zero. */
void osprey_to_int16(const float* in, int32_t n, int16_t* out);

/* Rounds a device's reported rate to an integer (halves go up); 48000 when it
 * is not above 0. */
int32_t osprey_round_rate(double rate);

/* ---- Signal processing ---- */

/* The libsoxr quality recipe for a caller's quality number. */
unsigned long osprey_soxr_recipe(int32_t quality);
/* The resampler's fallback when libsoxr is unavailable; each call stands alone. */
int32_t osprey_linear_resample(const float* in, int32_t n_in, int32_t in_rate, int32_t out_rate, float* out,
                               int32_t max_out);

/* Pa_Initialize and Pa_Terminate under the library's PortAudio lock. */
int osprey_pa_init(void);
void osprey_pa_terminate(void);

/* ---- PortAudio helpers shared by the capture context and the level meter ---- */

/* The PortAudio index of a device id ("host API:device name"); null or empty
 * gives the default input, an unknown id the default input after a WARN line. */
int32_t resolve_device_id(const char* device_id);
/* Opens and starts a blocking mono float32 input stream (clipping off). */
int open_input_stream(void** stream, int32_t device, unsigned long frames, double rate);

/* ---- System-audio capture (the default sink's monitor) ---- */

typedef struct macos_tap_ctx macos_tap_ctx;

int macos_system_tap_available(void);
macos_tap_ctx* macos_tap_create(char* err, size_t err_size);
/* A record stream on a named source of the sound server (NULL: the default
 * sink's monitor) at `rate` (0: the source's own rate), never moved to another
 * source: once the source goes, reads report the loss. NULL when the server
 * or the source is missing (the reason in err). */
macos_tap_ctx* osprey_source_tap_create(const char* source, int32_t rate, char* err, size_t err_size);
double macos_tap_sample_rate(const macos_tap_ctx* tap);
int32_t macos_tap_start(macos_tap_ctx* tap);
void macos_tap_release(macos_tap_ctx* tap);
void macos_tap_destroy(macos_tap_ctx* tap);
int32_t macos_tap_read(macos_tap_ctx* tap, float* out, int32_t max);
/* The capture context's read: at most max samples, a whole multiple of
 * `multiple` (the rest stays for the next read); adds the samples the ring
 * overwrote unread to *overwritten. -1 once the server dropped the stream. */
int32_t macos_tap_take(macos_tap_ctx* tap, float* out, int32_t max, int32_t multiple, int64_t* overwritten);
/* Samples held in the ring; -1 once the server dropped the stream. */
int64_t macos_tap_available(macos_tap_ctx* tap);

/* The ring on its own, so that its order and overflow rules can be exercised
 * without a sound server. */
typedef struct osprey_ring {
    pthread_mutex_t mutex;
    float samples[OSPREY_TAP_RING];
    int32_t write_index;
    int32_t count;
    /* Samples overwritten unread since the last read. */
    int64_t overwritten;
} osprey_ring;

void osprey_ring_init(osprey_ring* ring);
void osprey_ring_destroy(osprey_ring* ring);
void osprey_ring_reset(osprey_ring* ring);
void osprey_ring_push(osprey_ring* ring, const float* samples, int32_t n);
int32_t osprey_ring_read(osprey_ring* ring, float* out, int32_t max);
/* Like osprey_ring_read, but takes a whole multiple of `multiple` samples and
 * hands over (and clears) the overwritten count. */
int32_t osprey_ring_read_multiple(osprey_ring* ring, float* out, int32_t max, int32_t multiple, int64_t* overwritten);
int32_t osprey_ring_count(osprey_ring* ring);

/* Samples per level-meter read: 30 ms at the rate, at least 64. */
int32_t osprey_meter_frames(int32_t rate);

/* ---- Device list text ---- */

/* Appends one device entry ({"id":…,"name":…,"kind":…,"isDefault":…}, a
 * comma before all but the first) to the JSON array text in buf (len bytes
 * so far, cap in all), leaving room for the closing "]" and NUL. Quotes and
 * backslashes are escaped, bytes below 0x20 dropped, an id or name cut at 511
 * bytes (never inside a UTF-8 sequence). Returns 0, or -1 with buf unchanged
 * when the entry does not fit. */
int osprey_json_append_device(char* buf, size_t cap, size_t* len, int first, const char* id, const char* name,
                              const char* kind, int is_default);

#ifdef __cplusplus
}
#endif

#endif

/* A stand-in voice-activity detector with the speech engine library's VAD
 * exports: the probability is 0.9 when the frame's RMS is above 0.01 and
 * 0.05 otherwise. Lets the capture pipeline run end to end on any audio
 * without a model. */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#define EXPORT __attribute__((visibility("default")))

typedef struct {
    long calls;
} stub_vad;

EXPORT int32_t wrapper_stt_vad_init(void** out, const char* model_path) {
    if (!out || !model_path) return -1;
    *out = calloc(1, sizeof(stub_vad));
    return *out ? 0 : -1;
}

EXPORT float wrapper_stt_vad(void* handle, const float* samples, int32_t n) {
    if (!handle || !samples || n < 512) return -1.0f;
    ((stub_vad*)handle)->calls++;
    double sum = 0.0;
    for (int32_t i = n - 512; i < n; ++i) sum += (double)samples[i] * samples[i];
    return sqrt(sum / 512.0) > 0.01 ? 0.9f : 0.05f;
}

EXPORT void wrapper_stt_reset(void* handle) {
    if (handle) ((stub_vad*)handle)->calls = 0;
}

EXPORT void wrapper_stt_free(void* handle) { free(handle); }

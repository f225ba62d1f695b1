/* A stand-in echo canceller with libkite's exports that fails on purpose,
 * as STUB_KITE_MODE says: "null-init" gives NULL from init, "fail-process"
 * answers 1 from process. Counts its live handles for the tests. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static int stub_kite_live = 0;

static int stub_kite_mode(const char* mode) {
    const char* m = getenv("STUB_KITE_MODE");
    return m && strcmp(m, mode) == 0;
}

EXPORT void* wrapper_aec_init(int32_t rate, int32_t frame, int32_t filter) {
    if (rate <= 0 || frame <= 0 || filter <= 0 || stub_kite_mode("null-init")) return NULL;
    ++stub_kite_live;
    return calloc(1, 16);
}

EXPORT int32_t wrapper_aec_process(void* h, const float* near, const float* far, int32_t n, float* out, float* ratio,
                                   float* scores) {
    if (!h || !near || !far || !out || !ratio || !scores || n < 1) return -1;
    if (stub_kite_mode("fail-process")) return 1;
    memcpy(out, near, sizeof(float) * (size_t)n);
    *ratio = 0.0f;
    for (int32_t i = 0; i < (n + 319) / 320; ++i) scores[i] = 0.0f;
    return 0;
}

EXPORT void wrapper_aec_free(void* h) {
    if (!h) return;
    --stub_kite_live;
    free(h);
}

EXPORT int32_t stub_kite_live_handles(void) { return stub_kite_live; }

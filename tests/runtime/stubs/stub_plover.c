/* A small canary engine library; like the real one it needs ONNX Runtime. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

int ort_stub_version(void);

EXPORT void* wrapper_canary_init(const char* e, const char* d, const char* t, int32_t a, const char* l1, const char* l2,
                                 int32_t b, int32_t c, int32_t d2, int32_t e2, const char* x) {
    (void)e; (void)d; (void)t; (void)a; (void)l1; (void)l2; (void)b; (void)c; (void)d2; (void)e2; (void)x;
    return ort_stub_version() == 31 ? malloc(8) : NULL;
}
EXPORT int32_t wrapper_canary_process(void* c, float* p, int32_t n, int32_t sr, char** out) {
    (void)c; (void)p; (void)n; (void)sr; *out = strdup("canary"); return 0;
}
EXPORT void wrapper_canary_free_string(const char* t) { free((void*)t); }
EXPORT void wrapper_canary_free(void* c) { free(c); }

/* A small MLX speech engine library with the exported interface of the real one.
 * Scriptable through the environment, read at every call:
 *   STUB_MLX_INIT_CODE    the init result (default 0)
 *   STUB_MLX_NULL_STREAM  set: init_stream gives NULL
 *   STUB_MLX_DECODE       the decode text (default "mlx"); "<null>" gives NULL
 *   STUB_MLX_PUSH         the streaming push text (default ""); "<null>" gives NULL
 *   STUB_MLX_COUNTS       a file that gets one line per call: the call's name */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static void note(const char* call) {
    const char* path = getenv("STUB_MLX_COUNTS");
    if (!path || !*path) return;
    FILE* f = fopen(path, "a");
    if (!f) return;
    fprintf(f, "%s\n", call);
    fclose(f);
}

EXPORT int32_t wrapper_mlx_init(void** out, const char* w, const char* v) {
    (void)w; (void)v;
    note("init");
    if (!out) return -1;
    const char* code = getenv("STUB_MLX_INIT_CODE");
    if (code && *code && atoi(code) != 0) { *out = NULL; return atoi(code); }
    *out = malloc(8);
    return 0;
}
EXPORT void wrapper_mlx_free(void* c) { note("free"); free(c); }
EXPORT void wrapper_mlx_free_text(const char* t) { free((void*)t); }
EXPORT const char* wrapper_mlx_decode_greedy(void* c, float* p, int32_t n) {
    (void)c; (void)p; (void)n;
    note("decode");
    const char* text = getenv("STUB_MLX_DECODE");
    if (text && strcmp(text, "<null>") == 0) return NULL;
    return strdup(text ? text : "mlx");
}
EXPORT void* wrapper_mlx_init_stream(void* c) {
    (void)c;
    note("init_stream");
    const char* none = getenv("STUB_MLX_NULL_STREAM");
    if (none && *none) return NULL;
    return malloc(8);
}
EXPORT void wrapper_mlx_free_stream(void* s) { note("free_stream"); free(s); }
EXPORT const char* wrapper_mlx_push_audio(void* c, void* s, float* p, int32_t n) {
    (void)c; (void)s; (void)p; (void)n;
    note("push");
    const char* text = getenv("STUB_MLX_PUSH");
    if (text && strcmp(text, "<null>") == 0) return NULL;
    return strdup(text ? text : "");
}
EXPORT void wrapper_mlx_reset_stream(void* c, void* s) { (void)c; (void)s; note("reset_stream"); }
EXPORT void wrapper_mlx_reset(void* c) { (void)c; note("reset"); }

/* A small MLX speech engine library with the exported interface of the real one. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT int32_t wrapper_mlx_init(void** out, const char* w, const char* v) { (void)w; (void)v; if (!out) return -1; *out = malloc(8); return 0; }
EXPORT void wrapper_mlx_free(void* c) { free(c); }
EXPORT void wrapper_mlx_free_text(const char* t) { free((void*)t); }
EXPORT const char* wrapper_mlx_decode_greedy(void* c, float* p, int32_t n) { (void)c; (void)p; (void)n; return strdup("mlx"); }
EXPORT void* wrapper_mlx_init_stream(void* c) { (void)c; return malloc(8); }
EXPORT void wrapper_mlx_free_stream(void* s) { free(s); }
EXPORT const char* wrapper_mlx_push_audio(void* c, void* s, float* p, int32_t n) { (void)c; (void)s; (void)p; (void)n; return strdup(""); }
EXPORT void wrapper_mlx_reset_stream(void* c, void* s) { (void)c; (void)s; }
EXPORT void wrapper_mlx_reset(void* c) { (void)c; }

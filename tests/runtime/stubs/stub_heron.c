/* A small whisper wrapper with the exported interface of the real one.
   STUB_NO_SEGMENT_T1 leaves out one function of the segment-time group,
   STUB_NO_FREE a required function. */
#include <stdint.h>
#include <stdlib.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT void* wrapper_init(const char* model) { (void)model; return malloc(8); }
EXPORT int32_t wrapper_transcribe(void* c, float* p, int32_t n, const char* l, int32_t t) { (void)c; (void)p; (void)l; (void)t; return n >= 0 ? 0 : -1; }
EXPORT int32_t wrapper_n_segments(void* c) { (void)c; return 2; }
EXPORT const char* wrapper_get_segment_text(void* c, int32_t i) { (void)c; return i == 0 ? "one" : "two"; }
#ifndef STUB_NO_FREE
EXPORT void wrapper_free(void* c) { free(c); }
#endif
EXPORT int32_t wrapper_transcribe_with_prompt(void* c, float* p, int32_t n, const char* l, int32_t t, const char* pr) { (void)c; (void)p; (void)n; (void)l; (void)t; (void)pr; return 0; }
EXPORT int32_t wrapper_transcribe_tuned(void* c, float* p, int32_t n, const char* l, int32_t t, float te, int32_t b, int32_t bo, const char* pr) { (void)c; (void)p; (void)n; (void)l; (void)t; (void)te; (void)b; (void)bo; (void)pr; return 0; }
EXPORT int64_t wrapper_get_segment_t0(void* c, int32_t i) { (void)c; return 100 * (int64_t)i; }
#ifndef STUB_NO_SEGMENT_T1
EXPORT int64_t wrapper_get_segment_t1(void* c, int32_t i) { (void)c; return 100 * (int64_t)i + 99; }
#endif
EXPORT int32_t wrapper_n_tokens(void* c, int32_t s) { (void)c; (void)s; return 3; }
EXPORT const char* wrapper_get_token_text(void* c, int32_t s, int32_t t) { (void)c; (void)s; (void)t; return "tok"; }
EXPORT int64_t wrapper_get_token_t0(void* c, int32_t s, int32_t t) { (void)c; (void)s; return t; }
EXPORT int64_t wrapper_get_token_t1(void* c, int32_t s, int32_t t) { (void)c; (void)s; return t + 1; }
EXPORT float wrapper_get_token_p(void* c, int32_t s, int32_t t) { (void)c; (void)s; (void)t; return 0.5f; }
EXPORT void* wrapper_init_state(void* c) { (void)c; return malloc(8); }
EXPORT void wrapper_free_state(void* s) { free(s); }
EXPORT int32_t wrapper_transcribe_with_state(void* c, void* s, float* p, int32_t n, const char* l, int32_t t) { (void)c; (void)s; (void)p; (void)n; (void)l; (void)t; return 0; }
EXPORT int32_t wrapper_transcribe_tuned_with_state(void* c, void* s, float* p, int32_t n, const char* l, int32_t t, float te, int32_t b, int32_t bo, const char* pr) { (void)c; (void)s; (void)p; (void)n; (void)l; (void)t; (void)te; (void)b; (void)bo; (void)pr; return 0; }
EXPORT int32_t wrapper_n_segments_from_state(void* s) { (void)s; return 1; }
EXPORT const char* wrapper_get_segment_text_from_state(void* s, int32_t i) { (void)s; (void)i; return "state"; }
EXPORT int64_t wrapper_get_segment_t0_from_state(void* s, int32_t i) { (void)s; (void)i; return 0; }
EXPORT int64_t wrapper_get_segment_t1_from_state(void* s, int32_t i) { (void)s; (void)i; return 1; }
EXPORT int32_t wrapper_n_tokens_from_state(void* s, int32_t i) { (void)s; (void)i; return 1; }
EXPORT const char* wrapper_get_token_text_from_state(void* c, void* s, int32_t i, int32_t t) { (void)c; (void)s; (void)i; (void)t; return "st"; }
EXPORT int64_t wrapper_get_token_t0_from_state(void* s, int32_t i, int32_t t) { (void)s; (void)i; (void)t; return 0; }
EXPORT int64_t wrapper_get_token_t1_from_state(void* s, int32_t i, int32_t t) { (void)s; (void)i; (void)t; return 1; }
EXPORT float wrapper_get_token_p_from_state(void* s, int32_t i, int32_t t) { (void)s; (void)i; (void)t; return 0.25f; }

/* A small ONNX speech engine library with the exported interface of the
   real one; it needs the ONNX Runtime stub, as the real library needs ONNX
   Runtime. STUB_NO_STREAM_DECODE leaves out one function of the stream group. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Answers a speech engine's calls with fixed values, never looking at the audio itself. Each
   decoding function returns its own word, so the text shows which entry point was used. Those
   texts are fresh heap copies that the caller gives back through wrapper_stt_free_text, while
   contexts and streams are separate blocks with their own free functions. The only state kept is
   the mel statistics switch, which belongs to the whole library and not to a context. */
#define EXPORT __attribute__((visibility("default")))

int ort_stub_version(void);

static int g_custom_mel = 0;

EXPORT int32_t wrapper_stt_init(void** out, const char* vad, const char* asr, const char* lm, const char* vocab, int32_t gpu) {
    (void)vad; (void)asr; (void)lm; (void)vocab; (void)gpu;
    if (!out) return -1;
    *out = malloc(8);
    /* Calling into the other library makes this one depend on it at load time. Any version but 31
       gives -2, with the handle already stored. */
    return ort_stub_version() == 31 ? 0 : -2;
}
EXPORT float wrapper_stt_vad(void* ctx, float* pcm, int32_t n) { (void)ctx; (void)pcm; return n > 0 ? 0.75f : 0.0f; }
EXPORT int32_t wrapper_stt_vad_init(void** out, const char* vad) { (void)vad; if (!out) return -1; *out = malloc(8); return 0; }
EXPORT const char* wrapper_stt_decode_greedy(void* ctx, float* pcm, int32_t n) { (void)ctx; (void)pcm; (void)n; return strdup("привет"); }
EXPORT const char* wrapper_stt_decode_beam(void* ctx, float* pcm, int32_t n, int32_t w, float a, float b) {
    (void)ctx; (void)pcm; (void)n; (void)w; (void)a; (void)b; return strdup("beam");
}
EXPORT void wrapper_stt_reset(void* ctx) { (void)ctx; }
EXPORT void wrapper_stt_free_text(const char* t) { free((void*)t); }
EXPORT void wrapper_stt_free(void* ctx) { free(ctx); }
/* Only the count matters: 64 turns the switch on, and any other count, such as 80, turns it off
   again. */
EXPORT void wrapper_stt_set_mel_stats(float* m, float* s, int32_t n) { (void)m; (void)s; g_custom_mel = n == 64; }
EXPORT void wrapper_stt_reset_mel_stats(void) { g_custom_mel = 0; }
EXPORT int32_t wrapper_stt_get_custom_mel_stats_active(void) { return g_custom_mel; }
EXPORT const char* wrapper_stt_push_audio(void* ctx, float* pcm, int32_t n) { (void)ctx; (void)pcm; (void)n; return strdup("push"); }
EXPORT void wrapper_stt_reset_stream(void* ctx) { (void)ctx; }
EXPORT void* wrapper_stt_init_stream(void* ctx) { (void)ctx; return malloc(8); }
EXPORT void wrapper_stt_free_stream(void* s) { free(s); }
#ifndef STUB_NO_STREAM_DECODE
EXPORT const char* wrapper_stt_decode_greedy_with_stream(void* ctx, void* s, float* pcm, int32_t n) {
    (void)ctx; (void)s; (void)pcm; (void)n; return strdup("stream");
}
#endif

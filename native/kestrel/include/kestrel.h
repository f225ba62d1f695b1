/* Public C interface of libkestrel (libs-stt/libkestrel.so): the ONNX speech
 * engine and the Silero voice-activity detector. Samples are mono float32 at
 * 16 kHz. Every text result is a heap copy ("" when there is nothing, never
 * NULL) that the caller gives back with wrapper_stt_free_text. Diagnostics go
 * to standard error as "[stt_wrapper] …" lines. Every function tolerates a
 * NULL context. */
#ifndef KESTREL_H
#define KESTREL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KESTREL_API __attribute__((visibility("default")))

typedef struct wrapper_stt_ctx wrapper_stt_ctx;
typedef struct wrapper_stt_stream wrapper_stt_stream;

/* 0 with *out set, or -1 with *out untouched. */
KESTREL_API int32_t wrapper_stt_init(wrapper_stt_ctx** out, const char* vad_model, const char* asr_model,
                                     const char* lm_path, const char* vocab_path, int32_t use_gpu);
KESTREL_API int32_t wrapper_stt_vad_init(wrapper_stt_ctx** out, const char* vad_model);
/* Speech probability; 1.0 without a VAD model, -1.0 on bad input or failure. */
KESTREL_API float wrapper_stt_vad(wrapper_stt_ctx* ctx, const float* samples, int32_t n);
KESTREL_API void wrapper_stt_reset(wrapper_stt_ctx* ctx);

KESTREL_API char* wrapper_stt_decode_greedy(wrapper_stt_ctx* ctx, const float* samples, int32_t n);
KESTREL_API char* wrapper_stt_decode_beam(wrapper_stt_ctx* ctx, const float* samples, int32_t n,
                                          int32_t beam_width, float alpha, float beta);
KESTREL_API wrapper_stt_stream* wrapper_stt_init_stream(wrapper_stt_ctx* ctx);
KESTREL_API char* wrapper_stt_decode_greedy_with_stream(wrapper_stt_ctx* ctx, wrapper_stt_stream* stream,
                                                        const float* samples, int32_t n);
KESTREL_API void wrapper_stt_free_stream(wrapper_stt_stream* stream);
KESTREL_API char* wrapper_stt_push_audio(wrapper_stt_ctx* ctx, const float* samples, int32_t n);
KESTREL_API void wrapper_stt_reset_stream(wrapper_stt_ctx* ctx);

/* Per-band normalisation of the 64-band features (process-wide). */
KESTREL_API void wrapper_stt_set_mel_stats(const float* means, const float* stds, int32_t count);
KESTREL_API void wrapper_stt_reset_mel_stats(void);
KESTREL_API int32_t wrapper_stt_get_custom_mel_stats_active(void);

KESTREL_API void wrapper_stt_free_text(char* text);
KESTREL_API void wrapper_stt_free(wrapper_stt_ctx* ctx);

#ifdef __cplusplus
}
#endif

#endif

/* libmerlin: the GigaAM conformer transducer on MLX, as plain C exports.
 * Audio is mono float32 at 16 kHz in [-1, 1]; returned texts are UTF-8 and
 * go back through wrapper_mlx_free_text. */
#ifndef MERLIN_H
#define MERLIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MERLIN_API __attribute__((visibility("default")))

typedef struct wrapper_mlx_ctx wrapper_mlx_ctx;
typedef struct wrapper_mlx_stream wrapper_mlx_stream;

/* 0 with *out set, or -1 with *out NULL. */
MERLIN_API int32_t wrapper_mlx_init(wrapper_mlx_ctx** out, const char* asr_path, const char* vocab_path);
/* "" for no audio or a NULL context; NULL on failure. */
MERLIN_API const char* wrapper_mlx_decode_greedy(wrapper_mlx_ctx* ctx, const float* samples, int32_t count);
MERLIN_API wrapper_mlx_stream* wrapper_mlx_init_stream(wrapper_mlx_ctx* ctx);
/* samples: the whole utterance since the stream's creation or last reset;
 * the text is the transcript of all of it. */
MERLIN_API const char* wrapper_mlx_push_audio(wrapper_mlx_ctx* ctx, wrapper_mlx_stream* stream,
                                              const float* samples, int32_t count);
MERLIN_API void wrapper_mlx_reset_stream(wrapper_mlx_ctx* ctx, wrapper_mlx_stream* stream);
MERLIN_API void wrapper_mlx_free_stream(wrapper_mlx_stream* stream);
MERLIN_API void wrapper_mlx_reset(wrapper_mlx_ctx* ctx);
MERLIN_API void wrapper_mlx_free(wrapper_mlx_ctx* ctx);
MERLIN_API void wrapper_mlx_free_text(const char* text);

#ifdef __cplusplus
}
#endif

#endif

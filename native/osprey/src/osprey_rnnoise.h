/* The four entry points of the rnnoise denoiser that libosprey uses, declared
 * here so the library links the shared librnnoise.so without its headers. */
#ifndef OSPREY_RNNOISE_H
#define OSPREY_RNNOISE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DenoiseState DenoiseState;
typedef struct RNNModel RNNModel;

/* A null model selects the built-in default model. */
DenoiseState* rnnoise_create(RNNModel* model);
void rnnoise_destroy(DenoiseState* st);
/* Denoises one frame of rnnoise_get_frame_size() samples at 48 kHz in 16-bit
 * sample scale; returns the frame's voice probability. */
float rnnoise_process_frame(DenoiseState* st, float* out, const float* in);
int rnnoise_get_frame_size(void);

#ifdef __cplusplus
}
#endif

#endif

// The conformer encoder: its weight set, loaded by tensor name from the model
// file's weight map, and the forward pass from log-mel frames (B, T, 64) to
// encoder frames (B, 768, T') at a quarter of the frame rate.
#pragma once

#include "merlin_detail.h"

#include <string>

namespace merlin_detail {

struct SubsamplingWeights {
    Arr conv1_w, conv1_b, conv2_w, conv2_b;
};
struct NormWeights {
    Arr w, b;
};
struct FFWeights {
    Arr l1_w, l1_b, l2_w, l2_b;
};
struct AttnWeights {
    Arr q_w, q_b, k_w, k_b, v_w, v_b, o_w, o_b;
};
struct ConvModuleWeights {
    Arr pw1_w, pw1_b, dw_w, dw_b, bn_w, bn_b, pw2_w, pw2_b;
};
struct ConformerLayerWeights {
    NormWeights norm_ff1, norm_conv, norm_self_att, norm_ff2, norm_out;
    FFWeights ff1, ff2;
    AttnWeights attn;
    ConvModuleWeights conv;
};

constexpr int kEncoderLayers = 16;
constexpr int kDModel = 768;
constexpr int kNHeads = 16;
constexpr int kDK = 48;
constexpr float kRopeBase = 5000.0f;
constexpr int kConvKernel = 5;
constexpr int kSubsKernel = 2;  // the subsampling convolutions' padding (stride 2)

struct EncoderWeightsImpl {
    SubsamplingWeights subsampling;
    ConformerLayerWeights layers[kEncoderLayers];
};

int load_norm(mlx_map_string_to_array weights, const std::string& prefix, mlx_stream stream, NormWeights* out);
int load_ff(mlx_map_string_to_array weights, const std::string& prefix, mlx_stream stream, FFWeights* out);
int load_conv_module(mlx_map_string_to_array weights, const std::string& prefix, mlx_stream stream,
                     ConvModuleWeights* out);
int load_attn(mlx_map_string_to_array weights, const std::string& prefix, mlx_stream stream, AttnWeights* out);

// The rotary tables (1, T', 1, 48).
int build_rope_tables(int seq_len, int d_k, float base, mlx_stream stream, Arr* cos_b, Arr* sin_b);
int self_attention(mlx_array x, mlx_array cos_b, mlx_array sin_b, const AttnWeights& w, int n_heads, int d_model,
                   int batch, int seq_len, mlx_stream stream, Arr* out);
int reshape_to_heads(mlx_array x, int batch, int seq_len, int n_heads, int d_k, mlx_stream stream, Arr* out);
int conformer_feed_forward(mlx_array x, const FFWeights& w, mlx_stream stream, Arr* out);
int conformer_convolution(mlx_array x, const ConvModuleWeights& w, int conv_kernel_size, int d_model,
                          mlx_stream stream, Arr* out);

}  // namespace merlin_detail

struct GigaamMlxEncoderWeights_ {
    merlin_detail::EncoderWeightsImpl* ctx;
};

int gigaam_mlx_conformer_encoder_load_weights(merlin_mlx::mlx_map_string_to_array weights, merlin_mlx::mlx_stream stream,
                                              GigaamMlxEncoderWeights_* out);
void gigaam_mlx_conformer_encoder_free_weights(GigaamMlxEncoderWeights_ weights);
// 0 with *out holding (B, 768, T'), or -1 with *out empty.
int gigaam_mlx_conformer_encoder_forward(GigaamMlxEncoderWeights_ weights, merlin_mlx::mlx_array features,
                                         merlin_mlx::mlx_stream stream, merlin_mlx::mlx_array* out);

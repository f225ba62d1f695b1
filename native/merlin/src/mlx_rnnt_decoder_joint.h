// The transducer head: the prediction network (embedding and one LSTM layer
// of 320) and the joint network (projections, ReLU, output, log-softmax).
#pragma once

#include "merlin_detail.h"

namespace merlin_detail {

constexpr int kPredHidden = 320;
constexpr int kPredGates = 1280;

struct DecoderJointWeightsImpl {
    Arr embed_w, lstm_wx, lstm_wh, lstm_bias, enc_w, enc_b, pred_w, pred_b, out_w, out_b;
};

// Four equal parts of the last axis, in order.
int split4_last_axis(mlx_array x, mlx_stream stream, Arr* a, Arr* b, Arr* c, Arr* d);

}  // namespace merlin_detail

struct GigaamMlxDecoderJointWeights_ {
    merlin_detail::DecoderJointWeightsImpl* ctx;
};

int gigaam_mlx_rnnt_decoder_joint_load_weights(merlin_mlx::mlx_map_string_to_array weights,
                                               merlin_mlx::mlx_stream stream, GigaamMlxDecoderJointWeights_* out);
void gigaam_mlx_rnnt_decoder_joint_free_weights(GigaamMlxDecoderJointWeights_ weights);
// `token` (1, 1) int32 or NULL; h_prev, c_prev (1, 320) read only with has_state.
int gigaam_mlx_rnnt_decoder_step(GigaamMlxDecoderJointWeights_ weights, const merlin_mlx::mlx_array* token,
                                 bool has_state, merlin_mlx::mlx_array h_prev, merlin_mlx::mlx_array c_prev,
                                 merlin_mlx::mlx_stream stream, merlin_detail::Arr* out_hidden,
                                 merlin_detail::Arr* out_h, merlin_detail::Arr* out_c);
// Log-probabilities (1, T, U, V) of encoder_output (1, 768, T) and decoder_hidden_stack (1, U, 320).
int gigaam_mlx_rnnt_joint_forward(GigaamMlxDecoderJointWeights_ weights, merlin_mlx::mlx_array encoder_output,
                                  merlin_mlx::mlx_array decoder_hidden_stack, merlin_mlx::mlx_stream stream,
                                  merlin_detail::Arr* out_logits);

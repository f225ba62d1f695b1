/*
 * Runs the prediction and joint networks of the transducer on MLX. The load function builds a
 * weight set behind an opaque handle, which the step and joint functions then read until it is
 * freed. A decoder step turns one token and the previous LSTM state into a hidden vector and a new
 * state; the joint pass combines that hidden vector with encoder frames into log-probabilities
 * over the classes. No decoding state is kept here: the caller carries h and c from step to step.
 */
#include "mlx_rnnt_decoder_joint.h"

#include <new>
#include <vector>

namespace merlin_detail {
namespace {

constexpr const char* kMerlinSourceName = "mlx_rnnt_decoder_joint";

int load_head(mlx_map_string_to_array weights, mlx_stream stream, DecoderJointWeightsImpl* impl) {
    MERLIN_GUARD(get_weight(weights, "head.decoder.embed.weight", stream, &impl->embed_w));
    MERLIN_GUARD(get_weight(weights, "head.decoder.lstm.Wx", stream, &impl->lstm_wx));
    MERLIN_GUARD(get_weight(weights, "head.decoder.lstm.Wh", stream, &impl->lstm_wh));
    MERLIN_GUARD(get_weight(weights, "head.decoder.lstm.bias", stream, &impl->lstm_bias));
    MERLIN_GUARD(get_weight(weights, "head.joint.enc.weight", stream, &impl->enc_w));
    MERLIN_GUARD(get_weight(weights, "head.joint.enc.bias", stream, &impl->enc_b));
    MERLIN_GUARD(get_weight(weights, "head.joint.pred.weight", stream, &impl->pred_w));
    MERLIN_GUARD(get_weight(weights, "head.joint.pred.bias", stream, &impl->pred_b));
    MERLIN_GUARD(get_weight(weights, "head.joint.joint_net_linear.weight", stream, &impl->out_w));
    MERLIN_GUARD(get_weight(weights, "head.joint.joint_net_linear.bias", stream, &impl->out_b));
    return 0;
}

// One LSTM step for a single sequence and a single token. The gates come from Wx * x + bias + Wh *
// h; the new cell is f * c + i * g and the new hidden vector is o * tanh(cell). When has_state is
// false, h_prev and c_prev are not read, so empty handles may be passed.
int decoder_step(const DecoderJointWeightsImpl& w, const mlx_array* token, bool has_state, mlx_array h_prev,
                 mlx_array c_prev, mlx_stream stream, Arr* out_hidden, Arr* out_h, Arr* out_c) {
    Arr embedded, projected, gates_x, gates, recurrent, i, f, g, o, i_s, f_s, g_t, o_s, ig, cell, cell_t, hidden,
        hidden3, fc;
    if (token) {
        MERLIN_GUARD(mlx_take_axis(embedded.out(), w.embed_w, *token, 0, stream));
    } else {
        // A null token stands for a zero embedding, which leaves only the bias in the projection
        // below.
        const int shape[3] = {1, 1, kPredHidden};
        MERLIN_GUARD(mlx_zeros(embedded.out(), shape, 3, MLX_FLOAT32, stream));
    }
    MERLIN_GUARD(linear(embedded, w.lstm_wx, w.lstm_bias, stream, &projected));
    const int flat[2] = {1, kPredGates};
    // Dropping the sequence axis gives the gates the same rank as the state, which is (1,
    // kPredHidden).
    MERLIN_GUARD(mlx_reshape(gates_x.out(), projected, flat, 2, stream));
    if (has_state) {
        MERLIN_GUARD(matmul_transposed(h_prev, w.lstm_wh, stream, &recurrent));
        MERLIN_GUARD(mlx_add(gates.out(), gates_x, recurrent, stream));
    } else {
        // A zero state would add nothing to the gates, so the recurrent product is skipped.
        gates = std::move(gates_x);
    }
    // The order i, f, g, o is fixed by how the weights are laid out; swapping two parts would
    // still run but give wrong results.
    const int split_rc = split4_last_axis(gates, stream, &i, &f, &g, &o);
    if (split_rc != 0) {
        log_line("[mlx_rnnt_decoder_joint] split4_last_axis провалился (rc=%d)", split_rc);
        log_failed_call(kMerlinSourceName, __LINE__, -1, "split4_last_axis(gates, stream, &i, &f, &g, &o)");
        return -1;
    }
    MERLIN_GUARD(mlx_sigmoid(i_s.out(), i, stream));
    MERLIN_GUARD(mlx_sigmoid(f_s.out(), f, stream));
    MERLIN_GUARD(mlx_tanh(g_t.out(), g, stream));
    MERLIN_GUARD(mlx_sigmoid(o_s.out(), o, stream));
    MERLIN_GUARD(mlx_multiply(ig.out(), i_s, g_t, stream));
    if (has_state) {
        MERLIN_GUARD(mlx_multiply(fc.out(), f_s, c_prev, stream));
        MERLIN_GUARD(mlx_add(cell.out(), fc, ig, stream));
    } else {
        // With no previous cell the forget term f * c is zero, leaving i * g alone.
        cell = std::move(ig);
    }
    MERLIN_GUARD(mlx_tanh(cell_t.out(), cell, stream));
    MERLIN_GUARD(mlx_multiply(hidden.out(), o_s, cell_t, stream));
    const int shape3[3] = {1, 1, kPredHidden};
    MERLIN_GUARD(mlx_reshape(hidden3.out(), hidden, shape3, 3, stream));
    // The hidden vector goes out in two shapes with the same values: (1, 1, kPredHidden) for the
    // joint pass and (1, kPredHidden) as the state to feed back as h_prev. Passing false asks for
    // row-major layout.
    MERLIN_GUARD(mlx_contiguous(out_hidden->out(), hidden3, false, stream));
    MERLIN_GUARD(mlx_contiguous(out_h->out(), hidden, false, stream));
    MERLIN_GUARD(mlx_contiguous(out_c->out(), cell, false, stream));
    return 0;
}

// Scores every pair of encoder frame and decoder position. Input (1, C, T) and (1, U, H) give (1,
// T, U, classes); the greedy decoder uses T = U = 1. Despite its name, out_logits receives
// log-probabilities.
int joint_forward(const DecoderJointWeightsImpl& w, mlx_array encoder_output, mlx_array decoder_hidden_stack,
                  mlx_stream stream, Arr* out_logits) {
    Arr enc_f32, dec_f32, enc_t, enc_c, enc_proj, pred_proj, enc_e, pred_e, sum, relu, logits, lse, logprobs;
    MERLIN_GUARD(mlx_astype(enc_f32.out(), encoder_output, MLX_FLOAT32, stream));
    const int enc_ndim = static_cast<int>(mlx_array_ndim(enc_f32));
    if (enc_ndim != 3) {
        log_line("[mlx_rnnt_decoder_joint] joint: ожидается encoder_output (1,768,T), ndim=%d", enc_ndim);
        return -1;
    }
    MERLIN_GUARD(mlx_astype(dec_f32.out(), decoder_hidden_stack, MLX_FLOAT32, stream));
    const int dec_ndim = static_cast<int>(mlx_array_ndim(dec_f32));
    if (dec_ndim != 3) {
        log_line("[mlx_rnnt_decoder_joint] joint: ожидается decoder_hidden_stack (1,U,320), ndim=%d", dec_ndim);
        return -1;
    }
    // The linear layer works on the last axis, so channels move there: (1, C, T) becomes (1, T,
    // C).
    const int axes[3] = {0, 2, 1};
    MERLIN_GUARD(mlx_transpose_axes(enc_t.out(), enc_f32, axes, 3, stream));
    MERLIN_GUARD(mlx_contiguous(enc_c.out(), enc_t, false, stream));
    MERLIN_GUARD(linear(enc_c, w.enc_w, w.enc_b, stream, &enc_proj));
    MERLIN_GUARD(linear(dec_f32, w.pred_w, w.pred_b, stream, &pred_proj));
    // The added axes make the sum broadcast: (1, T, 1, J) plus (1, 1, U, J) gives (1, T, U, J).
    MERLIN_GUARD(mlx_expand_dims(enc_e.out(), enc_proj, 2, stream));
    MERLIN_GUARD(mlx_expand_dims(pred_e.out(), pred_proj, 1, stream));
    MERLIN_GUARD(mlx_add(sum.out(), enc_e, pred_e, stream));
    Arr zero(mlx_array_new_float32(0.0f));
    MERLIN_GUARD(mlx_maximum(relu.out(), sum, zero, stream));
    MERLIN_GUARD(linear(relu, w.out_w, w.out_b, stream, &logits));
    // Subtracting the log-sum-exp is a log-softmax. The reduced axis is kept with size 1 so that
    // the subtraction broadcasts over the classes.
    MERLIN_GUARD(mlx_logsumexp_axis(lse.out(), logits, -1, true, stream));
    MERLIN_GUARD(mlx_subtract(logprobs.out(), logits, lse, stream));
    MERLIN_GUARD(mlx_contiguous(out_logits->out(), logprobs, false, stream));
    return 0;
}

}  // namespace

// Cuts the last axis into four equal slices and leaves the other axes whole. Width 8 gives 0-2,
// 2-4, 4-6 and 6-8. The width should be a multiple of 4, since the division truncates and a
// remainder would be left out. A scalar has no last axis and returns -1.
int split4_last_axis(mlx_array x, mlx_stream stream, Arr* a, Arr* b, Arr* c, Arr* d) {
    const int n = static_cast<int>(mlx_array_ndim(x));
    if (n < 1) return -1;
    const int width = mlx_array_dim(x, n - 1);
    const int part = width / 4;
    std::vector<int> start(n, 0), stop(n), strides(n, 1);
    for (int k = 0; k < n; ++k) stop[k] = mlx_array_dim(x, k);
    Arr* outs[4] = {a, b, c, d};
    for (int k = 0; k < 4; ++k) {
        start[n - 1] = k * part;
        stop[n - 1] = (k + 1) * part;
        const int rc = mlx_slice(outs[k]->out(), x, start.data(), n, stop.data(), n, strides.data(), n, stream);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace merlin_detail

using namespace merlin_detail;

int gigaam_mlx_rnnt_decoder_joint_load_weights(mlx_map_string_to_array weights, mlx_stream stream,
                                               GigaamMlxDecoderJointWeights_* out) {
    if (!out) return -1;
    // Cleared first, so that after a failed load the handle holds null, which the step and joint
    // functions reject.
    out->ctx = nullptr;
    auto* impl = new (std::nothrow) DecoderJointWeightsImpl();
    if (!impl) return -1;
    if (load_head(weights, stream, impl) != 0) {
        // A partly filled weight set is never handed out. On success the caller owns the set and
        // releases it through the free function.
        delete impl;
        return -1;
    }
    out->ctx = impl;
    return 0;
}

// The handle is passed by value, so the caller's copy still holds the old pointer afterwards and
// must not be used or freed again. Freeing a null handle does nothing.
void gigaam_mlx_rnnt_decoder_joint_free_weights(GigaamMlxDecoderJointWeights_ weights) { delete weights.ctx; }

int gigaam_mlx_rnnt_decoder_step(GigaamMlxDecoderJointWeights_ weights, const mlx_array* token, bool has_state,
                                 mlx_array h_prev, mlx_array c_prev, mlx_stream stream, Arr* out_hidden, Arr* out_h,
                                 Arr* out_c) {
    if (!out_hidden || !out_h || !out_c) return -1;
    // The outputs are released before h_prev and c_prev are read, so out_h and out_c must not be
    // the objects those handles came from. The greedy decoder passes fresh ones and moves them
    // into its state afterwards.
    out_hidden->release();
    out_h->release();
    out_c->release();
    if (!weights.ctx) {
        log_line("[mlx_rnnt_decoder_joint] decoder_step: weights.ctx == nullptr — load_weights не вызван или провалился");
        return -1;
    }
    return decoder_step(*weights.ctx, token, has_state, h_prev, c_prev, stream, out_hidden, out_h, out_c);
}

int gigaam_mlx_rnnt_joint_forward(GigaamMlxDecoderJointWeights_ weights, mlx_array encoder_output,
                                  mlx_array decoder_hidden_stack, mlx_stream stream, Arr* out_logits) {
    if (!out_logits) return -1;
    // Released before the weights check, so a call without loaded weights does not leave an
    // earlier result in place.
    out_logits->release();
    if (!weights.ctx) {
        log_line("[mlx_rnnt_decoder_joint] joint_forward: weights.ctx == nullptr — load_weights не вызван или провалился");
        return -1;
    }
    return joint_forward(*weights.ctx, encoder_output, decoder_hidden_stack, stream, out_logits);
}

/*
 * Loads the weights of a conformer encoder by tensor name and builds its forward pass as an MLX
 * graph. Features of shape (batch, time, features) are shortened by two strided convolutions, pass
 * through a stack of identical layers that share one pair of rotary position tables, and leave as
 * (batch, channels, time). The weights must be loaded before a forward call, which only reads
 * them, and freed after the last one. Temporary arrays sit in Arr handles, so an early return on
 * an error releases them.
 */
#include "mlx_conformer_encoder.h"

#include <cmath>
#include <new>
#include <vector>

namespace merlin_detail {
namespace {

constexpr const char* kMerlinSourceName = "mlx_conformer_encoder";

}  // namespace

// The same prefix serves weight and bias. A missing tensor is first reported by name in get_weight
// and then again by each guard it passes on the way up.
int load_norm(mlx_map_string_to_array weights, const std::string& prefix, mlx_stream stream, NormWeights* out) {
    MERLIN_GUARD(get_weight(weights, (prefix + ".weight").c_str(), stream, &out->w));
    MERLIN_GUARD(get_weight(weights, (prefix + ".bias").c_str(), stream, &out->b));
    return 0;
}

int load_ff(mlx_map_string_to_array weights, const std::string& prefix, mlx_stream stream, FFWeights* out) {
    MERLIN_GUARD(get_weight(weights, (prefix + ".linear1.weight").c_str(), stream, &out->l1_w));
    MERLIN_GUARD(get_weight(weights, (prefix + ".linear1.bias").c_str(), stream, &out->l1_b));
    MERLIN_GUARD(get_weight(weights, (prefix + ".linear2.weight").c_str(), stream, &out->l2_w));
    MERLIN_GUARD(get_weight(weights, (prefix + ".linear2.bias").c_str(), stream, &out->l2_b));
    return 0;
}

// The tensors stored under batch_norm are just a weight and a bias; no running statistics are
// fetched, because conformer_convolution applies the pair as a layer normalization.
int load_conv_module(mlx_map_string_to_array weights, const std::string& prefix, mlx_stream stream,
                     ConvModuleWeights* out) {
    MERLIN_GUARD(get_weight(weights, (prefix + ".pointwise_conv1.weight").c_str(), stream, &out->pw1_w));
    MERLIN_GUARD(get_weight(weights, (prefix + ".pointwise_conv1.bias").c_str(), stream, &out->pw1_b));
    MERLIN_GUARD(get_weight(weights, (prefix + ".depthwise_conv.weight").c_str(), stream, &out->dw_w));
    MERLIN_GUARD(get_weight(weights, (prefix + ".depthwise_conv.bias").c_str(), stream, &out->dw_b));
    MERLIN_GUARD(get_weight(weights, (prefix + ".batch_norm.weight").c_str(), stream, &out->bn_w));
    MERLIN_GUARD(get_weight(weights, (prefix + ".batch_norm.bias").c_str(), stream, &out->bn_b));
    MERLIN_GUARD(get_weight(weights, (prefix + ".pointwise_conv2.weight").c_str(), stream, &out->pw2_w));
    MERLIN_GUARD(get_weight(weights, (prefix + ".pointwise_conv2.bias").c_str(), stream, &out->pw2_b));
    return 0;
}

int load_attn(mlx_map_string_to_array weights, const std::string& prefix, mlx_stream stream, AttnWeights* out) {
    MERLIN_GUARD(get_weight(weights, (prefix + ".linear_q.weight").c_str(), stream, &out->q_w));
    MERLIN_GUARD(get_weight(weights, (prefix + ".linear_q.bias").c_str(), stream, &out->q_b));
    MERLIN_GUARD(get_weight(weights, (prefix + ".linear_k.weight").c_str(), stream, &out->k_w));
    MERLIN_GUARD(get_weight(weights, (prefix + ".linear_k.bias").c_str(), stream, &out->k_b));
    MERLIN_GUARD(get_weight(weights, (prefix + ".linear_v.weight").c_str(), stream, &out->v_w));
    MERLIN_GUARD(get_weight(weights, (prefix + ".linear_v.bias").c_str(), stream, &out->v_b));
    MERLIN_GUARD(get_weight(weights, (prefix + ".linear_out.weight").c_str(), stream, &out->o_w));
    MERLIN_GUARD(get_weight(weights, (prefix + ".linear_out.bias").c_str(), stream, &out->o_b));
    return 0;
}

namespace {

// Stops at the first tensor that cannot be fetched and leaves impl partly filled; the caller
// deletes it. Tensors are looked up by name, so the order here is free and differs from the order
// in which conformer_layer uses them.
int load_all(mlx_map_string_to_array weights, mlx_stream stream, EncoderWeightsImpl* impl) {
    MERLIN_GUARD(get_weight(weights, "encoder.pre_encode.conv.0.weight", stream, &impl->subsampling.conv1_w));
    MERLIN_GUARD(get_weight(weights, "encoder.pre_encode.conv.0.bias", stream, &impl->subsampling.conv1_b));
    MERLIN_GUARD(get_weight(weights, "encoder.pre_encode.conv.2.weight", stream, &impl->subsampling.conv2_w));
    MERLIN_GUARD(get_weight(weights, "encoder.pre_encode.conv.2.bias", stream, &impl->subsampling.conv2_b));
    for (int i = 0; i < kEncoderLayers; ++i) {
        const std::string layer = "encoder.layers." + std::to_string(i);
        ConformerLayerWeights& w = impl->layers[i];
        MERLIN_GUARD(load_norm(weights, layer + ".norm_feed_forward1", stream, &w.norm_ff1));
        MERLIN_GUARD(load_ff(weights, layer + ".feed_forward1", stream, &w.ff1));
        MERLIN_GUARD(load_norm(weights, layer + ".norm_conv", stream, &w.norm_conv));
        MERLIN_GUARD(load_conv_module(weights, layer + ".conv", stream, &w.conv));
        MERLIN_GUARD(load_norm(weights, layer + ".norm_self_att", stream, &w.norm_self_att));
        MERLIN_GUARD(load_attn(weights, layer + ".self_attn", stream, &w.attn));
        MERLIN_GUARD(load_norm(weights, layer + ".norm_feed_forward2", stream, &w.norm_ff2));
        MERLIN_GUARD(load_ff(weights, layer + ".feed_forward2", stream, &w.ff2));
        MERLIN_GUARD(load_norm(weights, layer + ".norm_out", stream, &w.norm_out));
    }
    return 0;
}

// Two convolutions of stride 2, each followed by a ReLU, cut the length to about a quarter: 100
// frames become about 50 and then about 25. Kernel and padding settle the exact number, so seq_len
// is read from the result's shape.
int conv1d_subsampling(mlx_array features_f32, const SubsamplingWeights& w, int padding, mlx_stream stream, Arr* x,
                       int* seq_len) {
    Arr c1, r1, c2;
    MERLIN_GUARD(conv1d_bias(features_f32, w.conv1_w, w.conv1_b, 2, padding, 1, stream, &c1));
    // The maximum with a scalar zero is the ReLU; one scalar broadcasts in both places.
    Arr zero(mlx_array_new_float32(0.0f));
    MERLIN_GUARD(mlx_maximum(r1.out(), c1, zero, stream));
    MERLIN_GUARD(conv1d_bias(r1, w.conv2_w, w.conv2_b, 2, padding, 1, stream, &c2));
    MERLIN_GUARD(mlx_maximum(x->out(), c2, zero, stream));
    *seq_len = mlx_array_dim(*x, 1);
    return 0;
}

// Maps the halves (first, second) of the last axis to (-second, first), so [1, 2, 3, 4] becomes
// [-3, -4, 1, 2]. apply_rope multiplies this by the sine to complete the rotation.
int rotate_half(mlx_array x4, mlx_stream stream, Arr* rot) {
    Arr first, second, neg_second;
    MERLIN_GUARD(split_half_last_axis(x4, stream, &first, &second));
    MERLIN_GUARD(mlx_negative(neg_second.out(), second, stream));
    const mlx_array parts[2] = {neg_second, first};
    mlx_vector_array vec = mlx_vector_array_new_data(parts, 2);
    const int rc = mlx_concatenate_axis(rot->out(), vec, -1, stream);
    // The vector is freed before the status is checked, so that both outcomes release it;
    // MERLIN_GUARD around the concatenation would return without doing so.
    mlx_vector_array_free(vec);
    if (rc != 0) {
        log_line("[mlx_conformer_encoder] rotate_half: concatenate провалился (rc=%d)", rc);
        return -1;
    }
    return 0;
}

// Rotates each pair of elements j and j + d_k/2 of a head by an angle that depends on the frame: x
// * cos + rotate_half(x) * sin. The tables of shape (1, seq_len, 1, d_k) broadcast over batch and
// heads, and the result returns to the flat shape that the projections take.
int apply_rope(mlx_array normed_input, mlx_array cos_b, mlx_array sin_b, int batch, int seq_len, int n_heads,
               int d_k, mlx_stream stream, Arr* rotated) {
    Arr x4, rot, xc, rs, rotated4;
    const int heads_shape[4] = {batch, seq_len, n_heads, d_k};
    MERLIN_GUARD(mlx_reshape(x4.out(), normed_input, heads_shape, 4, stream));
    MERLIN_GUARD(rotate_half(x4, stream, &rot));
    MERLIN_GUARD(mlx_multiply(xc.out(), x4, cos_b, stream));
    MERLIN_GUARD(mlx_multiply(rs.out(), rot, sin_b, stream));
    MERLIN_GUARD(mlx_add(rotated4.out(), xc, rs, stream));
    const int flat_shape[3] = {batch, seq_len, n_heads * d_k};
    MERLIN_GUARD(mlx_reshape(rotated->out(), rotated4, flat_shape, 3, stream));
    return 0;
}

// Four residual steps in a fixed order: feed-forward, attention, convolution, feed-forward, then a
// closing normalization. Each block reads a normalized copy, while the sum itself is carried on
// unnormalized. Each block has to keep the shape of x, or the additions fail.
int conformer_layer(mlx_array x, const ConformerLayerWeights& w, mlx_array cos_b, mlx_array sin_b, int n_heads,
                    int d_model, int batch, int seq_len, int conv_kernel, mlx_stream stream, Arr* next) {
    // Both feed-forward blocks enter the sum at half weight, as is usual for a conformer.
    Arr half(mlx_array_new_float32(0.5f));
    Arr norm_ff1, ff1_out, ff1_scaled, residual1, norm_attn, attn_out, residual2, norm_conv, conv_out, residual3,
        norm_ff2, ff2_out, ff2_scaled, residual4;
    MERLIN_GUARD(layer_norm(x, w.norm_ff1.w, w.norm_ff1.b, stream, &norm_ff1));
    MERLIN_GUARD(conformer_feed_forward(norm_ff1, w.ff1, stream, &ff1_out));
    MERLIN_GUARD(mlx_multiply(ff1_scaled.out(), ff1_out, half, stream));
    MERLIN_GUARD(mlx_add(residual1.out(), x, ff1_scaled, stream));
    MERLIN_GUARD(layer_norm(residual1, w.norm_self_att.w, w.norm_self_att.b, stream, &norm_attn));
    MERLIN_GUARD(self_attention(norm_attn, cos_b, sin_b, w.attn, n_heads, d_model, batch, seq_len, stream, &attn_out));
    MERLIN_GUARD(mlx_add(residual2.out(), residual1, attn_out, stream));
    MERLIN_GUARD(layer_norm(residual2, w.norm_conv.w, w.norm_conv.b, stream, &norm_conv));
    MERLIN_GUARD(conformer_convolution(norm_conv, w.conv, conv_kernel, d_model, stream, &conv_out));
    MERLIN_GUARD(mlx_add(residual3.out(), residual2, conv_out, stream));
    MERLIN_GUARD(layer_norm(residual3, w.norm_ff2.w, w.norm_ff2.b, stream, &norm_ff2));
    MERLIN_GUARD(conformer_feed_forward(norm_ff2, w.ff2, stream, &ff2_out));
    MERLIN_GUARD(mlx_multiply(ff2_scaled.out(), ff2_out, half, stream));
    MERLIN_GUARD(mlx_add(residual4.out(), residual3, ff2_scaled, stream));
    MERLIN_GUARD(layer_norm(residual4, w.norm_out.w, w.norm_out.b, stream, next));
    return 0;
}

// Checks only the rank of the input; a wrong feature width shows up as a failure of the first
// convolution. Batch and the shortened length are taken from the arrays, and the other dimensions
// come from constants that must match the weights.
int encoder_forward(EncoderWeightsImpl* impl, mlx_array features, mlx_stream stream, Arr* result) {
    Arr features_f32, x, cos_b, sin_b, transposed;
    MERLIN_GUARD(mlx_astype(features_f32.out(), features, MLX_FLOAT32, stream));
    const int ndim = static_cast<int>(mlx_array_ndim(features_f32));
    if (ndim != 3) {
        log_line("[mlx_conformer_encoder] ожидается вход (B,T,64), ndim=%d", ndim);
        return -1;
    }
    const int batch = mlx_array_dim(features_f32, 0);
    int seq_len = 0;
    MERLIN_GUARD(conv1d_subsampling(features_f32, impl->subsampling, kSubsKernel, stream, &x, &seq_len));
    // The tables are built for the length after subsampling, which is why they come second, and
    // once for all layers.
    MERLIN_GUARD(build_rope_tables(seq_len, kDK, kRopeBase, stream, &cos_b, &sin_b));
    for (int i = 0; i < kEncoderLayers; ++i) {
        // A layer writes into a fresh handle because its input must stay alive during the call:
        // passing x as the output would release the array being read. The move then drops the old
        // x.
        Arr next;
        MERLIN_GUARD(conformer_layer(x, impl->layers[i], cos_b, sin_b, kNHeads, kDModel, batch, seq_len, kConvKernel, stream, &next));
        x = std::move(next);
    }
    const int axes[3] = {0, 2, 1};
    // From (batch, time, channels) to (batch, channels, time).
    MERLIN_GUARD(mlx_transpose_axes(transposed.out(), x, axes, 3, stream));
    // A transpose may be just a strided view of the old memory. The contiguous copy, with false
    // ruling out column-major order, lets a reader walk the raw data in row order.
    MERLIN_GUARD(mlx_contiguous(result->out(), transposed, false, stream));
    return 0;
}

}  // namespace

// Computes cosines and sines on the host, one row for each position. The frequencies fill half a
// row and repeat in the other half, so that elements j and j + d_k/2 share an angle, as
// rotate_half needs; d_k must be even. With d_k = 4 and base 10000 the frequencies are 1 and 0.01,
// and position 3 has the angles 3, 0.03, 3, 0.03.
int build_rope_tables(int seq_len, int d_k, float base, mlx_stream stream, Arr* cos_b, Arr* sin_b) {
    const int half_width = d_k / 2;
    std::vector<float> cos_host(static_cast<size_t>(seq_len) * d_k), sin_host(cos_host.size());
    std::vector<float> inv_freq(half_width);
    for (int i = 0; i < half_width; ++i) {
        const float exponent = static_cast<float>(2 * i) / static_cast<float>(d_k);
        inv_freq[i] = 1.0f / std::pow(base, exponent);
    }
    for (int p = 0; p < seq_len; ++p) {
        for (int j = 0; j < d_k; ++j) {
            const float angle = static_cast<float>(p) * inv_freq[j % half_width];
            cos_host[static_cast<size_t>(p) * d_k + j] = std::cos(angle);
            sin_host[static_cast<size_t>(p) * d_k + j] = std::sin(angle);
        }
    }
    const int flat[2] = {seq_len, d_k};
    // mlx_array_new_data copies the buffer, so the host vectors may go away when the function
    // returns. It gives back a handle, not a status, hence the separate check for empty ones.
    Arr cos_flat(mlx_array_new_data(cos_host.data(), flat, 2, MLX_FLOAT32));
    Arr sin_flat(mlx_array_new_data(sin_host.data(), flat, 2, MLX_FLOAT32));
    if (cos_flat.empty() || sin_flat.empty()) return -1;
    const int shape[4] = {1, seq_len, 1, d_k};
    MERLIN_GUARD(mlx_reshape(cos_b->out(), cos_flat, shape, 4, stream));
    MERLIN_GUARD(mlx_reshape(sin_b->out(), sin_flat, shape, 4, stream));
    return 0;
}

// Goes from (batch, time, n_heads * d_k) to (batch, heads, time, d_k), the layout the attention
// call takes. The reshape must come first: splitting the last axis keeps each head's values
// together, and only then may the axes swap.
int reshape_to_heads(mlx_array x, int batch, int seq_len, int n_heads, int d_k, mlx_stream stream, Arr* out) {
    Arr viewed;
    const int shape[4] = {batch, seq_len, n_heads, d_k};
    MERLIN_GUARD(mlx_reshape(viewed.out(), x, shape, 4, stream));
    const int axes[4] = {0, 2, 1, 3};
    MERLIN_GUARD(mlx_transpose_axes(out->out(), viewed, axes, 4, stream));
    return 0;
}

// The rotation is applied to the input before the query and key projections, not to their results,
// and the values are projected from the unrotated input. Moving it behind the projections would
// compute something else with the same weights. d_model must be a multiple of n_heads, or the
// reshapes fail.
int self_attention(mlx_array x, mlx_array cos_b, mlx_array sin_b, const AttnWeights& w, int n_heads, int d_model,
                   int batch, int seq_len, mlx_stream stream, Arr* out) {
    const int d_k = d_model / n_heads;
    const mlx_array normed_input = x;
    Arr rotated, q_lin, k_lin, v_lin, q4, k4, v4, attn, attn_t, attn_merged;
    MERLIN_GUARD(apply_rope(normed_input, cos_b, sin_b, batch, seq_len, n_heads, d_k, stream, &rotated));
    MERLIN_GUARD(linear(rotated, w.q_w, w.q_b, stream, &q_lin));
    MERLIN_GUARD(linear(rotated, w.k_w, w.k_b, stream, &k_lin));
    MERLIN_GUARD(linear(x, w.v_w, w.v_b, stream, &v_lin));
    MERLIN_GUARD(reshape_to_heads(q_lin, batch, seq_len, n_heads, d_k, stream, &q4));
    MERLIN_GUARD(reshape_to_heads(k_lin, batch, seq_len, n_heads, d_k, stream, &k4));
    MERLIN_GUARD(reshape_to_heads(v_lin, batch, seq_len, n_heads, d_k, stream, &v4));
    const Arr no_mask, no_sinks;
    // The scale is a literal: 0.14433756 equals 1 / sqrt(48), which fits heads 48 wide. It does
    // not follow d_k, so a change of model width or head count has to change it too.
    MERLIN_GUARD(mlx_fast_scaled_dot_product_attention(attn.out(), q4, k4, v4, 0.14433756f, "", no_mask, no_sinks, stream));
    const int axes[4] = {0, 2, 1, 3};
    // Brings time back in front of the heads, so that the reshape joins the heads of one frame and
    // does not mix frames.
    MERLIN_GUARD(mlx_transpose_axes(attn_t.out(), attn, axes, 4, stream));
    const int merged_shape[3] = {batch, seq_len, d_model};
    MERLIN_GUARD(mlx_reshape(attn_merged.out(), attn_t, merged_shape, 3, stream));
    MERLIN_GUARD(linear(attn_merged, w.o_w, w.o_b, stream, out));
    return 0;
}

// Expands, applies SiLU and projects back; the scaling by one half and the residual addition are
// left to conformer_layer.
int conformer_feed_forward(mlx_array x, const FFWeights& w, mlx_stream stream, Arr* out) {
    Arr h1, act;
    MERLIN_GUARD(linear(x, w.l1_w, w.l1_b, stream, &h1));
    MERLIN_GUARD(silu(h1, stream, &act));
    MERLIN_GUARD(linear(act, w.l2_w, w.l2_b, stream, out));
    return 0;
}

int conformer_convolution(mlx_array x, const ConvModuleWeights& w, int conv_kernel_size, int d_model,
                          mlx_stream stream, Arr* out) {
    // Keeps the length for an odd kernel: size 5 gives padding 2, and T + 4 - 5 + 1 = T. An even
    // size would lose a frame, and the residual addition in conformer_layer would no longer fit.
    const int padding = (conv_kernel_size - 1) / 2;
    Arr pw1, a, b, sig_b, glu, dw, normed, act;
    MERLIN_GUARD(conv1d_bias(x, w.pw1_w, w.pw1_b, 1, 0, 1, stream, &pw1));
    // A gated linear unit: the first convolution must yield 2 * d_model channels, half of them
    // data and half gates, which the sigmoid brings between 0 and 1 before they multiply the data.
    MERLIN_GUARD(split_half_last_axis(pw1, stream, &a, &b));
    MERLIN_GUARD(mlx_sigmoid(sig_b.out(), b, stream));
    MERLIN_GUARD(mlx_multiply(glu.out(), a, sig_b, stream));
    // With d_model groups each channel is filtered on its own along time; the pointwise
    // convolutions before and after it mix the channels.
    MERLIN_GUARD(conv1d_bias(glu, w.dw_w, w.dw_b, 1, padding, d_model, stream, &dw));
    MERLIN_GUARD(layer_norm(dw, w.bn_w, w.bn_b, stream, &normed));
    MERLIN_GUARD(silu(normed, stream, &act));
    MERLIN_GUARD(conv1d_bias(act, w.pw2_w, w.pw2_b, 1, 0, 1, stream, out));
    return 0;
}

}  // namespace merlin_detail

// On success the caller owns the weights in out->ctx. It is cleared first, so after a failed load
// the handle is still valid for freeing, which then does nothing, and the forward call rejects it.
int gigaam_mlx_conformer_encoder_load_weights(merlin_mlx::mlx_map_string_to_array weights, merlin_mlx::mlx_stream stream,
                                              GigaamMlxEncoderWeights_* out) {
    using namespace merlin_detail;
    if (!out) return -1;
    out->ctx = nullptr;
    auto* impl = new (std::nothrow) EncoderWeightsImpl();
    if (!impl) return -1;
    if (load_all(weights, stream, impl) != 0) {
        // Deleting the structure also releases the tensors fetched before the failure, through
        // their Arr members.
        delete impl;
        return -1;
    }
    out->ctx = impl;
    return 0;
}

// The handle comes by value, so the caller's copy keeps its old pointer and must not be used or
// freed again. An empty handle is fine.
void gigaam_mlx_conformer_encoder_free_weights(GigaamMlxEncoderWeights_ weights) { delete weights.ctx; }

// *out is overwritten without being released, so it must not hold an array on entry. After a
// failure past the null check it is an empty handle; after success the caller owns the array and
// has to free it.
int gigaam_mlx_conformer_encoder_forward(GigaamMlxEncoderWeights_ weights, merlin_mlx::mlx_array features,
                                         merlin_mlx::mlx_stream stream, merlin_mlx::mlx_array* out) {
    using namespace merlin_detail;
    if (!out) return -1;
    *out = mlx_array_new();
    if (!weights.ctx) {
        log_line("[mlx_conformer_encoder] weights.ctx == nullptr — load_weights не вызван или провалился");
        return -1;
    }
    Arr result;
    if (encoder_forward(weights.ctx, features, stream, &result) != 0) return -1;
    *out = result.take();
    // The result is still lazy: take() passes on an unevaluated graph, and the computation happens
    // when the caller evaluates it.
    return 0;
}

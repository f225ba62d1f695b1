/*
 * Turns encoder frames into text by greedy search: a frame is sliced out, then a decoder step and
 * a joint pass score the classes, repeating until blank wins or the per-frame limit is reached.
 * The caller's h, c, has_state and last_token change only when a symbol is accepted, so a later
 * call resumes from the last accepted symbol.
 */
#include "mlx_greedy_decode.h"

namespace merlin_detail {

std::string rnnt_greedy_decode(GigaamMlxDecoderJointWeights_ weights, mlx_array encoder_output, int32_t frames,
                               const ctc_vocab* vocab, int32_t blank_id, mlx_stream stream, Arr& h, Arr& c,
                               bool& has_state, int32_t& last_token, bool& ok) {
    ok = true;
    std::string text;
    if (!vocab) {
        ok = false;
        return text;
    }
    const int depth = mlx_array_dim(encoder_output, 1);
    if (frames < 1) return text;
    for (int32_t t = 0; t < frames; ++t) {
        Arr frame;
        const int start[3] = {0, 0, t};
        const int stop[3] = {1, depth, t + 1};
        const int strides[3] = {1, 1, 1};
        // The slice keeps all three axes, (1, depth, 1), because joint_forward rejects any other
        // rank.
        if (mlx_slice(frame.out(), encoder_output, start, 3, stop, 3, strides, 3, stream) != 0) {
            log_line("[mlx_wrapper] rnnt_greedy_decode: slice(t=%d) провалился", t);
            ok = false;
            return text;
        }
        for (int u = 0; u <= 2; ++u) {
            // Until a symbol has been accepted, last_token is not read and blank_id is fed
            // instead.
            const int32_t symbol = has_state ? last_token : blank_id;
            const int shape[2] = {1, 1};
            Arr token(mlx_array_new_data(&symbol, shape, 2, MLX_INT32));
            Arr hidden, h_new, c_new, logprobs;
            const mlx_array none = mlx_array_new();
            const mlx_array token_handle = token;
            if (token.empty() ||
                gigaam_mlx_rnnt_decoder_step(weights, &token_handle, has_state, has_state ? h.get() : none,
                                             has_state ? c.get() : none, stream, &hidden, &h_new, &c_new) != 0) {
                log_line("[mlx_wrapper] rnnt_greedy_decode: decoder_step провалился");
                ok = false;
                return text;
            }
            if (gigaam_mlx_rnnt_joint_forward(weights, frame, hidden, stream, &logprobs) != 0) {
                log_line("[mlx_wrapper] rnnt_greedy_decode: joint_forward провалился");
                ok = false;
                return text;
            }
            // MLX is lazy, so the data is read only after evaluation. The result is row-major (1,
            // 1, 1, classes), hence data[k] is class k.
            const float* data = mlx_array_eval(logprobs) == 0 ? mlx_array_data_float32(logprobs) : nullptr;
            const int classes = data ? mlx_array_dim(logprobs, 3) : 0;
            if (!data || classes <= 0) {
                ok = false;
                return text;
            }
            int best = 0;
            for (int k = 1; k < classes; ++k) {
                if (data[k] > data[best]) best = k;
            }
            // Breaking here drops h_new and c_new, so a blank leaves the state untouched for the
            // next frame. The second test keeps best inside vocab->tokens.
            if (best == blank_id || best >= vocab->count) break;
            text += vocab->tokens[best];
            last_token = best;
            h = std::move(h_new);
            c = std::move(c_new);
            has_state = true;
            // Evaluating the state now keeps the lazy graph from growing with every accepted
            // symbol.
            if (mlx_array_eval(h) != 0 || mlx_array_eval(c) != 0) {
                ok = false;
                return text;
            }
        }
    }
    return text;
}

}  // namespace merlin_detail

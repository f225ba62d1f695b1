/*
 * Decodes greedily with one graph that scores tokens and durations together. Each run takes the
 * current frame, the last token and two state tensors, and its logits are split into a token
 * choice and a number of frames to move on. A token updates the text and the state, a blank
 * changes neither, and the duration then decides whether the same frame is run again. State lives
 * in local vectors, so calls do not affect one another.
 */
#include "tdt_decoder.h"

#include "context.h"
#include "log.h"
#include "ort_util.h"

#include <algorithm>

namespace kestrel {
namespace {

// Limits how long tokens of duration 0 can hold the loop on one frame.
constexpr int kTdtMaxZeroDurationTokens = 5;

}  // namespace

std::string TdtTransducerDecoder::decodeGreedy(const float* enc, int frames, int dim) {
    wrapper_stt_ctx* ctx = ctx_;
    std::string text;
    if (!ctx->vocab || !ctx->decoder_joint_session) return text;
    if (!enc || frames < 1 || dim < 1) return text;
    const OrtApi* api = ctx->api;
    const int V = ctx->vocab->count;
    const int L = ctx->state_layers, H = ctx->state_hidden;
    if (L < 1 || H < 1) return text;
    // The logits left after V tokens and the blank are durations: a joint width of 1030 with V =
    // 1024 leaves 5. When the width leaves none, 5 is assumed, and the length check on the output
    // below relies on that value.
    int D = ctx->joint_output_dim - (V + 1);
    if (D < 1) D = 5;
    const size_t stateSize = static_cast<size_t>(L) * H;
    const size_t needed = static_cast<size_t>(V) + 1 + D;

    std::vector<float> s1(stateSize, 0.0f), s2(stateSize, 0.0f), frame;
    int32_t token = V;
    int32_t targetLength = 1;
    int run = 0;
    static const char* const kIn[5] = {"encoder_outputs", "targets", "target_length", "input_states_1",
                                       "input_states_2"};
    static const char* const kOut[4] = {"outputs", "prednet_lengths", "output_states_1", "output_states_2"};
    const int64_t tokenShape[2] = {1, 1};
    const int64_t lengthShape[1] = {1};
    // There is no increment here: a pass must either move t or raise `run`, or the loop would not
    // end.
    for (int t = 0; t < frames;) {
        frameColumn(enc, frames, dim, t, frame);
        OrtValues in(api, 5), out(api, 4);
        int32_t target = token;
        in[0] = wrapFloats(api, ctx->memory_info, frame.data(), frame.size(), {1, dim, 1});
        in[1] = wrapTensor(api, ctx->memory_info, &target, sizeof target, tokenShape, 2,
                           ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32);
        in[2] = wrapTensor(api, ctx->memory_info, &targetLength, sizeof targetLength, lengthShape, 1,
                           ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32);
        in[3] = wrapFloats(api, ctx->memory_info, s1.data(), stateSize, {L, 1, H});
        in[4] = wrapFloats(api, ctx->memory_info, s2.data(), stateSize, {L, 1, H});
        for (size_t i = 0; i < 5; ++i) {
            if (!in[i]) return text;
        }
        OrtStatus* st = api->Run(ctx->decoder_joint_session, nullptr, kIn, in.cdata(), 5, kOut, 4, out.data());
        // Releases the tensors that view s1 and s2 before those vectors are overwritten with the
        // new state.
        in.clear();
        if (st) {
            logLine("TDT decoder_joint Run ошибка: %s", statusMessage(api, st).c_str());
            return text;
        }
        // Without logits the pass counts as a blank of duration 1, so the frame is skipped.
        int k = V, d = 1;
        if (const float* logits = static_cast<const float*>(tensorData(api, out[0]))) {
            const size_t count = floatCount(api, out[0]);
            if (count < needed) {
                logLine("TDT: выход \"outputs\" короче V+1+D=%zu (%zu значений) — декодирование остановлено", needed,
                        count);
                return text;
            }
            k = V < 1 ? 0 : argmaxFirst(logits, static_cast<size_t>(V) + 1);
            // The position within the duration part is itself the number of frames. With V = 1024
            // and D = 5, durations sit at 1025 to 1029, and a peak at 1027 gives d = 2.
            d = D <= 1 ? 0 : argmaxFirst(logits + V + 1, static_cast<size_t>(D));
        }
        const bool blank = k >= V;
        if (!blank) {
            // Both states are checked before the text or either vector changes, so no token is
            // added with half a state.
            for (int s = 0; s < 2; ++s) {
                if (tensorData(api, out[2 + s]) && floatCount(api, out[2 + s]) < stateSize) {
                    logLine("TDT: выход \"%s\" короче L×H=%zu (%zu значений) — декодирование остановлено",
                            kOut[2 + s], stateSize, floatCount(api, out[2 + s]));
                    return text;
                }
            }
            text += ctx->vocab->tokens[k];
            std::vector<float>* states[2] = {&s1, &s2};
            for (int s = 0; s < 2; ++s) {
                if (const float* data = static_cast<const float*>(tensorData(api, out[2 + s])))
                    std::copy(data, data + stateSize, states[s]->begin());
            }
            token = k;
            ++run;
        }
        // Applies to blanks as well as tokens. A jump beyond the last frame simply ends the loop.
        if (d > 0) {
            t += d;
            // A blank of duration 0 would repeat with identical inputs, so it is forced one frame
            // on; so is the fifth token in a row with duration 0.
            run = 0;
        } else if (blank || run >= kTdtMaxZeroDurationTokens) {
            t += 1;
            run = 0;
        }
    }
    return text;
}

}  // namespace kestrel

/*
 * Turns encoder output into text by greedy search with two graphs. For a frame, the prediction
 * network runs on the last token and its state, the joint network scores the result against the
 * frame, and the best index is either a token or a blank that ends the frame. Both public decode
 * methods feed one shared loop and differ in who owns the state: a one-off call uses local zero
 * vectors, a streaming call uses buffers in the context. The loop commits the state only when a
 * token is emitted, and an error ends it with the text gathered so far.
 */
#include "rnnt_decoder.h"

#include "context.h"
#include "log.h"
#include "ort_util.h"

#include <algorithm>

namespace kestrel {
namespace {

// Bounds the inner loop: after three tokens the decoder moves to the next frame even if no blank
// came, so a model that keeps choosing tokens cannot hold it on one frame.
constexpr int kRnntMaxSymbolsPerFrame = 3;

}  // namespace

// Starts from zero state and the index V (the vocabulary size) as start token, and leaves the
// streaming state in the context untouched.
std::string RnntTransducerDecoder::decodeGreedy(const float* enc, int frames, int dim) {
    wrapper_stt_ctx* ctx = ctx_;
    if (!ctx->vocab || !ctx->decoder_session || !ctx->joint_session) return {};
    const int H = ctx->pred_hidden;
    // A negative H would turn into a huge size_t, hence the max; decode() then returns before it
    // uses the empty vectors.
    std::vector<float> h(static_cast<size_t>(std::max(H, 0)), 0.0f), c(h.size(), 0.0f);
    int token = ctx->vocab->count;
    return decode(enc, frames, dim, h.data(), c.data(), token, false);
}

std::string RnntTransducerDecoder::decodeStreaming(const float* enc, int frames, int dim) {
    wrapper_stt_ctx* ctx = ctx_;
    if (!ctx->vocab || !ctx->decoder_session || !ctx->joint_session) return {};
    const int H = ctx->pred_hidden;
    const int V = ctx->vocab->count;
    // Buffers are created on the first streaming call only. After a reset they keep their size, so
    // this branch is skipped and the zeros written there serve as the start state.
    if (ctx->decoder_h.empty() && H >= 1) {
        ctx->decoder_h.assign(static_cast<size_t>(H), 0.0f);
        ctx->decoder_c.assign(static_cast<size_t>(H), 0.0f);
        ctx->has_last_token = false;
        ctx->last_token = V;
    }
    // decode() reads and writes H floats through bare pointers, so a buffer shorter than that is
    // refused here.
    if (ctx->decoder_h.size() < static_cast<size_t>(std::max(H, 0))) return {};
    // The flag decides, not the value: after a reset last_token is 0, which is an ordinary token
    // index, and the start index V is used instead.
    int token = ctx->has_last_token ? ctx->last_token : V;
    return decode(enc, frames, dim, ctx->decoder_h.data(), ctx->decoder_c.data(), token, true);
}

void RnntTransducerDecoder::resetState() {
    wrapper_stt_ctx* ctx = ctx_;
    ctx->has_last_token = false;
    ctx->last_token = 0;
    std::fill(ctx->decoder_h.begin(), ctx->decoder_h.end(), 0.0f);
    std::fill(ctx->decoder_c.begin(), ctx->decoder_c.end(), 0.0f);
}

std::string RnntTransducerDecoder::decode(const float* enc, int frames, int dim, float* h, float* c, int& token,
                                          bool streaming) {
    wrapper_stt_ctx* ctx = ctx_;
    const OrtApi* api = ctx->api;
    const int H = ctx->pred_hidden;
    const int V = ctx->vocab->count;
    std::string text;
    if (!enc || frames < 1 || dim < 1 || H < 1) return text;

    static const char* const kDecIn[3] = {"x", "h.1", "c.1"};
    static const char* const kDecOut[3] = {"dec", "h", "c"};
    static const char* const kJointIn[2] = {"enc", "dec"};
    static const char* const kJointOut[1] = {"joint"};
    const char* decoderError = streaming ? "streaming RNNT decoder error: %s" : "RNNT decoder Run ошибка: %s";
    const char* jointError = streaming ? "streaming RNNT joint error: %s" : "RNNT joint Run ошибка: %s";

    std::vector<float> frame;
    std::vector<float> dec(static_cast<size_t>(H));
    const int64_t tokenShape[2] = {1, 1};
    for (int t = 0; t < frames; ++t) {
        frameColumn(enc, frames, dim, t, frame);
        // The header has no increment because only an emitted token counts; a blank leaves through
        // the break.
        for (int emitted = 0; emitted < kRnntMaxSymbolsPerFrame;) {
            int64_t x = token;
            OrtValues decIn(api, 3), decOut(api, 3);
            decIn[0] = wrapTensor(api, ctx->memory_info, &x, sizeof x, tokenShape, 2, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
            // These tensors view h and c themselves, so the state must not be written until the
            // prediction network has run.
            decIn[1] = wrapFloats(api, ctx->memory_info, h, static_cast<size_t>(H), {1, 1, H});
            decIn[2] = wrapFloats(api, ctx->memory_info, c, static_cast<size_t>(H), {1, 1, H});
            if (!decIn[0] || !decIn[1] || !decIn[2]) return text;
            if (OrtStatus* st = api->Run(ctx->decoder_session, nullptr, kDecIn, decIn.cdata(), 3, kDecOut, 3,
                                         decOut.data())) {
                logLine(decoderError, statusMessage(api, st).c_str());
                return text;
            }
            const float* decData = static_cast<const float*>(tensorData(api, decOut[0]));
            // Exactly H values are copied next, so a shorter output has to stop the decoding
            // first.
            if (!decData || floatCount(api, decOut[0]) < static_cast<size_t>(H)) {
                logLine("RNNT decoder: выход \"dec\" короче pred_hidden=%d (%zu значений) — декодирование остановлено",
                        H, floatCount(api, decOut[0]));
                return text;
            }
            std::copy(decData, decData + H, dec.begin());

            OrtValues jointIn(api, 2), jointOut(api, 1);
            jointIn[0] = wrapFloats(api, ctx->memory_info, frame.data(), frame.size(), {1, dim, 1});
            jointIn[1] = wrapFloats(api, ctx->memory_info, dec.data(), dec.size(), {1, H, 1});
            if (!jointIn[0] || !jointIn[1]) return text;
            if (OrtStatus* st = api->Run(ctx->joint_session, nullptr, kJointIn, jointIn.cdata(), 2, kJointOut, 1,
                                         jointOut.data())) {
                logLine(jointError, statusMessage(api, st).c_str());
                return text;
            }
            const float* logits = static_cast<const float*>(tensorData(api, jointOut[0]));
            const size_t count = logits ? floatCount(api, jointOut[0]) : 0;
            // Missing logits count as a blank, which moves on to the next frame. Otherwise the
            // first V indices are tokens: with V = 1024, index 1023 is the last token and 1024 the
            // blank.
            const int k = logits ? argmaxFirst(logits, count) : V;
            if (k >= V) break;  // blank: the next frame, token and state unchanged

            // The new state: "h" and "c" must hold a whole state each; one
            // without data leaves its state as it was.
            float* outs[2] = {h, c};
            // Both outputs are checked before anything is written. A short "c" found after "h" was
            // copied would leave a mixed state, and here the token's text is not added either.
            for (int s = 0; s < 2; ++s) {
                const float* data = static_cast<const float*>(tensorData(api, decOut[1 + s]));
                if (!data) continue;
                if (floatCount(api, decOut[1 + s]) < static_cast<size_t>(H)) {
                    logLine("RNNT decoder: выход \"%s\" короче pred_hidden=%d (%zu значений) — декодирование "
                            "остановлено",
                            kDecOut[1 + s], H, floatCount(api, decOut[1 + s]));
                    return text;
                }
            }
            text += ctx->vocab->tokens[k];
            token = k;
            // Committed only for a token. After a blank the next frame runs the prediction network
            // again on the same token and state.
            for (int s = 0; s < 2; ++s) {
                if (const float* data = static_cast<const float*>(tensorData(api, decOut[1 + s])))
                    std::copy(data, data + H, outs[s]);
            }
            // Saved together with the state, as h and c already are the context's buffers here, so
            // a later call or an early return on error finds a token and state that belong
            // together.
            if (streaming) {
                ctx->has_last_token = true;
                ctx->last_token = k;
            }
            ++emitted;
        }
    }
    return text;
}

}  // namespace kestrel

/*
 * Greedy transducer decoding for the Nemotron family. For each encoder frame the decoder graph
 * runs on the last token and its recurrent state, the joint graph scores its output against the
 * frame, and the best score either emits a token and repeats or, as a blank, moves on to the next
 * frame. Token and state live only within one call, so each call starts afresh. An error ends
 * decoding and returns the text gathered so far.
 */
#include "nemotron_decoder.h"

#include "context.h"
#include "log.h"
#include "ort_util.h"

#include <algorithm>
#include <cstring>

namespace kestrel {
namespace {

// Bounds the work on one frame, since a model that kept emitting tokens without a blank would
// otherwise never leave it.
constexpr int kNemotronMaxSymbolsPerFrame = 10;

}  // namespace

bool is_special_token(const char* token) {
    if (!token) return false;
    const size_t n = std::strlen(token);
    // The length test keeps a lone "<" from counting as both brackets; "<unk>" is special, "<a" is
    // not.
    return n >= 2 && token[0] == '<' && token[n - 1] == '>';
}

std::string NemoRnntTransducerDecoder::decodeGreedy(const float* enc, int frames, int dim) {
    wrapper_stt_ctx* ctx = ctx_;
    std::string text;
    const int L = ctx->pred_rnn_layers, H = ctx->pred_hidden;
    // Loading goes on when the decoder graph has fewer than four names, so that case is caught
    // here, before the fixed arrays of four are filled.
    if (!ctx->vocab || !ctx->decoder_session || !ctx->joint_session || ctx->decoder_input_names.size() < 4 ||
        ctx->decoder_output_names.size() < 4 || L < 1 || H < 1)
        return text;
    if (!enc || frames < 1 || dim < 1) return text;
    const OrtApi* api = ctx->api;
    const int V = ctx->vocab->count;
    const size_t stateSize = static_cast<size_t>(L) * H;
    std::vector<float> hidden(stateSize, 0.0f), cell(stateSize, 0.0f), frame;
    // The index just past the vocabulary is the blank, and it also serves as the start token
    // before anything has been emitted.
    int32_t token = V;
    int32_t length = 1;
    const char* decIn[4], *decOut[4];
    for (int i = 0; i < 4; ++i) {
        // These pointers borrow from the strings in the context, so the name lists must not change
        // during the call.
        decIn[i] = ctx->decoder_input_names[static_cast<size_t>(i)].c_str();
        decOut[i] = ctx->decoder_output_names[static_cast<size_t>(i)].c_str();
    }
    static const char* const kJoinIn[2] = {"encoder_outputs", "decoder_outputs"};
    static const char* const kJoinOut[1] = {"outputs"};
    const int64_t tokenShape[2] = {1, 1};
    const int64_t lengthShape[1] = {1};

    for (int t = 0; t < frames; ++t) {
        frameColumn(enc, frames, dim, t, frame);
        for (int step = 0; step < kNemotronMaxSymbolsPerFrame; ++step) {
            OrtValues in(api, 4), out(api, 4);
            int32_t target = token;
            in[0] = wrapTensor(api, ctx->memory_info, &target, sizeof target, tokenShape, 2,
                               ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32);
            in[1] = wrapTensor(api, ctx->memory_info, &length, sizeof length, lengthShape, 1,
                               ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32);
            in[2] = wrapFloats(api, ctx->memory_info, hidden.data(), stateSize, {L, 1, H});
            in[3] = wrapFloats(api, ctx->memory_info, cell.data(), stateSize, {L, 1, H});
            for (size_t i = 0; i < 4; ++i) {
                if (!in[i]) return text;
            }
            if (OrtStatus* st = api->Run(ctx->decoder_session, nullptr, decIn, in.cdata(), 4, decOut, 4, out.data())) {
                logLine("Nemotron decoder Run ошибка: %s", statusMessage(api, st).c_str());
                return text;
            }
            OrtValues joinIn(api, 1), joinOut(api, 1);
            joinIn[0] = wrapFloats(api, ctx->memory_info, frame.data(), frame.size(), {1, dim, 1});
            if (!joinIn[0]) return text;
            // The decoder's first output goes straight to the joint graph; `out` still owns it and
            // has to outlive the run.
            const OrtValue* joinInputs[2] = {joinIn[0], out[0]};
            if (OrtStatus* st =
                    api->Run(ctx->joint_session, nullptr, kJoinIn, joinInputs, 2, kJoinOut, 1, joinOut.data())) {
                logLine("Nemotron joiner Run ошибка: %s", statusMessage(api, st).c_str());
                return text;
            }
            const float* logits = static_cast<const float*>(tensorData(api, joinOut[0]));
            const size_t count = floatCount(api, joinOut[0]);
            if (!logits || count == 0) return text;
            const int k = argmaxFirst(logits, count);
            // A blank leaves `token` and both states as they were, so the state advances only with
            // emitted tokens. It also keeps k inside the vocabulary for the lookups below.
            if (k >= V) break;
            // Both state outputs are measured before anything is stored or appended, because the
            // copy below reads L x H floats from each.
            for (int s = 0; s < 2; ++s) {
                if (tensorData(api, out[2 + s]) && floatCount(api, out[2 + s]) < stateSize) {
                    logLine("Nemotron: выход decoder-графа \"%s\" короче L×H=%zu (%zu значений) — декодирование "
                            "остановлено",
                            decOut[2 + s], stateSize, floatCount(api, out[2 + s]));
                    return text;
                }
            }
            // A special token is left out of the text but still feeds the next decoder run, as the
            // model's history includes it.
            token = k;
            if (!is_special_token(ctx->vocab->tokens[k])) text += ctx->vocab->tokens[k];
            std::vector<float>* states[2] = {&hidden, &cell};
            for (int s = 0; s < 2; ++s) {
                if (const float* data = static_cast<const float*>(tensorData(api, out[2 + s])))
                    std::copy(data, data + stateSize, states[s]->begin());
            }
        }
    }
    return text;
}

}  // namespace kestrel

// Batch decoding: one whole utterance into text per call, greedy or (CTC)
// beam search, and the stream handles that let several callers decode on
// one RNNT context at once.
#include "decode.h"

#include "ctc_decoder.h"
#include "log.h"
#include "ort_util.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace kestrel {
namespace {

// strdup allocates with malloc, which is what the std::free in wrapper_stt_free_text expects.
char* textCopy(const std::string& text) {
    char* out = strdup(text.c_str());
    return out;
}

}  // namespace

// Copies the values into out so that they outlive the ONNX Runtime value. frames and dim are
// zeroed first and set only on success, so a failed call leaves both at 0.
bool copyEncoderOutput(const OrtApi* api, OrtValue* value, std::vector<float>& out, int* frames, int* dim) {
    *frames = 0;
    *dim = 0;
    const std::vector<int64_t> shape = valueShape(api, value);
    if (shape.size() < 2) return false;
    // A shape of [1, 512, 38] gives D = 512 and T = 38, and [512, 38] gives the same pair. The
    // leading batch dimension is not read, so the copy covers one batch entry.
    const int64_t D = shape.size() == 3 ? shape[1] : shape[0];
    const int64_t T = shape.size() == 3 ? shape[2] : shape[1];
    const float* data = static_cast<const float*>(tensorData(api, value));
    if (!data || D < 1 || T < 1 || D > INT32_MAX || T > INT32_MAX) return false;
    const size_t total = static_cast<size_t>(D) * static_cast<size_t>(T);
    // The element count is checked before the copy, so a shape that claims more than the tensor
    // holds cannot cause a read past its end.
    if (floatCount(api, value) < total) return false;
    out.assign(data, data + total);
    *frames = static_cast<int>(T);
    *dim = static_cast<int>(D);
    return true;
}

// Computes the mel features with the context's own FFT plan, runs the CTC session and copies its
// output. T and V stay 0 on each failure path, and callers detect failure by the empty vector.
std::vector<float> run_asr_inference(wrapper_stt_ctx* ctx, const float* samples, int n, int* T, int* V) {
    *T = 0;
    *V = 0;
    const OrtApi* api = ctx->api;
    int frames = 0;
    std::vector<float> mel = computeMelSpectrogram(samples, n, ctx->mel_filterbank.data(), ctx->fft, &frames);
    if (frames < 1) return {};
    // The length is 64-bit because the tensor below is declared INT64 and sized by sizeof length.
    int64_t length = frames;
    const int64_t lengthShape[1] = {1};
    OrtValues in(api, 2), out(api, 1);
    in[0] = wrapFloats(api, ctx->memory_info, mel.data(), mel.size(), {1, kMels, frames});
    in[1] = wrapTensor(api, ctx->memory_info, &length, sizeof length, lengthShape, 1,
                       ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
    if (!in[0] || !in[1]) return {};
    static const char* const kIn[2] = {"features", "feature_lengths"};
    static const char* const kOut[1] = {"log_probs"};
    // Run returns a status only on failure. statusMessage takes the text from it and releases it,
    // so the status must not be used afterwards.
    if (OrtStatus* st = api->Run(ctx->asr_session, nullptr, kIn, in.cdata(), 2, kOut, 1, out.data())) {
        logLine("ASR Run ошибка: %s", statusMessage(api, st).c_str());
        return {};
    }
    // [1, T', V] or [T', V]: time-major rows of V values.
    const std::vector<int64_t> shape = valueShape(api, out[0]);
    if (shape.size() < 2) return {};
    // Time comes before classes here, unlike the encoder outputs: [1, 50, 33] means 50 frames of
    // 33 scores, the row order ctc_decode_greedy and ctc_decode_beam index by.
    const int64_t t = shape.size() == 3 ? shape[1] : shape[0];
    const int64_t v = shape.size() == 3 ? shape[2] : shape[1];
    const float* data = static_cast<const float*>(tensorData(api, out[0]));
    // The upper bounds protect the narrowing to int when T and V are stored.
    if (!data || t < 1 || v < 1 || t > INT32_MAX || v > INT32_MAX) return {};
    const size_t total = static_cast<size_t>(t) * static_cast<size_t>(v);
    if (floatCount(api, out[0]) < total) return {};
    std::vector<float> result(data, data + total);
    *T = static_cast<int>(t);
    *V = static_cast<int>(v);
    return result;
}

// The FFT plan is a parameter because a KissFFT real plan contains its own work buffer. Two
// threads using one plan would overwrite each other's intermediate data, so each concurrent caller
// has to bring its own.
std::vector<float> run_rnnt_encoder(wrapper_stt_ctx* ctx, kiss_fftr_cfg fft, const float* samples, int n,
                                    int* frames, int* dim) {
    *frames = 0;
    *dim = 0;
    const OrtApi* api = ctx->api;
    int T = 0;
    std::vector<float> mel = computeMelSpectrogram(samples, n, ctx->mel_filterbank.data(), fft, &T);
    if (T < 1) return {};
    int64_t length = T;
    const int64_t lengthShape[1] = {1};
    OrtValues in(api, 2), out(api, 2);
    in[0] = wrapFloats(api, ctx->memory_info, mel.data(), mel.size(), {1, kMels, T});
    in[1] = wrapTensor(api, ctx->memory_info, &length, sizeof length, lengthShape, 1,
                       ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
    if (!in[0] || !in[1]) return {};
    static const char* const kIn[2] = {"audio_signal", "length"};
    static const char* const kOut[2] = {"encoded", "encoded_len"};
    if (OrtStatus* st = api->Run(ctx->encoder_session, nullptr, kIn, in.cdata(), 2, kOut, 2, out.data())) {
        logLine("RNNT encoder Run ошибка: %s", statusMessage(api, st).c_str());
        return {};
    }
    std::vector<float> enc;
    if (!copyEncoderOutput(api, out[0], enc, frames, dim)) return {};
    // Several stream handles may decode on one context at once: the width
    // is read and written as one word.
    int32_t before = __atomic_load_n(&ctx->enc_dim, __ATOMIC_RELAXED);
    // If two callers both see 512 and both produce 640, only one exchange succeeds and only that
    // caller logs "512 -> 640"; the other stays quiet. On success before keeps the old value,
    // which the log line prints. Relaxed order is enough because the width publishes no other
    // data.
    if (*dim != before &&
        __atomic_compare_exchange_n(&ctx->enc_dim, &before, *dim, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
        logLine("RNNT: enc_dim обновлён %d -> %d", before, *dim);
    return enc;
}

// Runs two sessions in a row: the front end turns the raw waveform [1, n] into features, and the
// encoder turns those into frames. The mel filterbank and FFT plan of the context are not used on
// this path.
std::vector<float> run_tdt_encoder(wrapper_stt_ctx* ctx, const float* samples, int n, int* frames, int* dim) {
    *frames = 0;
    *dim = 0;
    const OrtApi* api = ctx->api;
    int64_t waveLength = n;
    const int64_t waveShape[2] = {1, n};
    const int64_t lengthShape[1] = {1};
    OrtValues frontIn(api, 2), frontOut(api, 2);
    // The const_cast is there because the wrapper takes a mutable pointer; the samples serve only
    // as a model input.
    frontIn[0] = wrapTensor(api, ctx->memory_info, const_cast<float*>(samples), sizeof(float) * static_cast<size_t>(n),
                            waveShape, 2, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    frontIn[1] = wrapTensor(api, ctx->memory_info, &waveLength, sizeof waveLength, lengthShape, 1,
                            ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
    if (!frontIn[0] || !frontIn[1]) return {};
    static const char* const kFrontIn[2] = {"waveforms", "waveforms_lens"};
    static const char* const kFrontOut[2] = {"features", "features_lens"};
    OrtStatus* st = api->Run(ctx->frontend_session, nullptr, kFrontIn, frontIn.cdata(), 2, kFrontOut, 2,
                             frontOut.data());
    // The inputs are dropped before the status is examined, so success and failure share the same
    // cleanup.
    frontIn.clear();
    if (st) {
        logLine("TDT frontend Run ошибка: %s", statusMessage(api, st).c_str());
        return {};
    }
    const std::vector<int64_t> shape = valueShape(api, frontOut[0]);
    void* features = tensorData(api, frontOut[0]);
    if (shape.size() < 3 || shape[1] < 1 || shape[2] < 1 || !features) return {};
    int64_t T = shape[2];
    const int64_t featShape[3] = {1, shape[1], shape[2]};
    // Features of shape [1, 128, 300] need 128 * 300 = 38400 floats, and the byte size passed
    // below is four times that. The count is checked against the tensor before the encoder is
    // given the pointer.
    const size_t featCount = static_cast<size_t>(shape[1]) * static_cast<size_t>(shape[2]);
    if (floatCount(api, frontOut[0]) < featCount) return {};
    OrtValues encIn(api, 2), encOut(api, 2);
    encIn[0] = wrapTensor(api, ctx->memory_info, features, featCount * sizeof(float), featShape, 3,
                          ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    encIn[1] = wrapTensor(api, ctx->memory_info, &T, sizeof T, lengthShape, 1, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
    if (!encIn[0] || !encIn[1]) return {};
    static const char* const kEncIn[2] = {"audio_signal", "length"};
    static const char* const kEncOut[2] = {"outputs", "encoded_lengths"};
    st = api->Run(ctx->encoder_session, nullptr, kEncIn, encIn.cdata(), 2, kEncOut, 2, encOut.data());
    encIn.clear();
    // The encoder input was built over the front end's output data, so frontOut may be cleared
    // only after the encoder has run.
    frontOut.clear();
    if (st) {
        logLine("TDT encoder Run ошибка: %s", statusMessage(api, st).c_str());
        return {};
    }
    std::vector<float> enc;
    if (!copyEncoderOutput(api, encOut[0], enc, frames, dim)) return {};
    return enc;
}

}  // namespace kestrel

using namespace kestrel;

extern "C" {

// Dispatches on the model mode. Mode 0 yields class scores that go straight to the CTC decoder;
// modes 1 to 3 yield encoder frames that share the transducer decoder at the end. Missing
// sessions, unknown modes and failed runs all come back as "".
char* wrapper_stt_decode_greedy(wrapper_stt_ctx* ctx, const float* samples, int32_t n) {
    if (!ctx || !samples || n < 1 || !ctx->vocab) return emptyText();
    // The vectors and strings used here can throw, for example when memory runs out, and an
    // exception must not travel through the C interface into the caller.
    try {
        std::vector<float> enc;
        int frames = 0, dim = 0;
        switch (ctx->mode) {
            case 0: {
                if (!ctx->asr_session) return emptyText();
                int T = 0, V = 0;
                const std::vector<float> lp = run_asr_inference(ctx, samples, n, &T, &V);
                if (lp.empty()) return emptyText();
                return ctc_decode_greedy(lp.data(), T, V, ctx->vocab);
            }
            case 1:
                if (!ctx->encoder_session) return emptyText();
                enc = run_rnnt_encoder(ctx, ctx->fft, samples, n, &frames, &dim);
                break;
            case 2:
                if (!ctx->encoder_session || !ctx->frontend_session) return emptyText();
                enc = run_tdt_encoder(ctx, samples, n, &frames, &dim);
                break;
            case 3:
                if (!ctx->encoder_session || n < 2) return emptyText();
                enc = run_nemotron_encoder(ctx, samples, n, &frames, &dim);
                break;
            default:
                return emptyText();
        }
        // The encoder functions report failure as an empty vector, so this one test covers modes 1
        // to 3.
        if (enc.empty() || !ctx->decoder) return emptyText();
        return textCopy(ctx->decoder->decodeGreedy(enc.data(), frames, dim));
    } catch (...) {
        logCaught(__func__);
        return emptyText();
    }
}

char* wrapper_stt_decode_beam(wrapper_stt_ctx* ctx, const float* samples, int32_t n, int32_t beam_width, float alpha,
                              float beta) {
    if (!ctx || !samples || n < 1 || !ctx->vocab) return emptyText();
    // Beam search exists only for CTC scores. The transducer modes decode greedily instead, and
    // beam_width, alpha and beta have no effect on them.
    if (ctx->mode == 1 || ctx->mode == 2 || ctx->mode == 3) return wrapper_stt_decode_greedy(ctx, samples, n);
    if (ctx->mode != 0 || !ctx->asr_session) return emptyText();
    try {
        int T = 0, V = 0;
        const std::vector<float> lp = run_asr_inference(ctx, samples, n, &T, &V);
        if (lp.empty()) return emptyText();
        return ctc_decode_beam(lp.data(), T, V, ctx->vocab, ctx->lm, beam_width, alpha, beta);
    } catch (...) {
        logCaught(__func__);
        return emptyText();
    }
}

// A stream handle holds nothing but its own FFT plan, which is what lets several threads share one
// RNNT context. Only mode 1 takes a plan from the caller, so other modes get NULL, which the
// decode and free functions accept.
wrapper_stt_stream* wrapper_stt_init_stream(wrapper_stt_ctx* ctx) {
    if (!ctx || ctx->mode != 1) return nullptr;
    auto* stream = new (std::nothrow) wrapper_stt_stream();
    if (!stream) return nullptr;
    stream->fft = kiss_fftr_alloc(kNfft, 0, nullptr, nullptr);
    if (!stream->fft) {
        logLine("wrapper_stt_init_stream: KissFFT alloc failed");
        delete stream;
        return nullptr;
    }
    return stream;
}

// Works like the mode 1 branch of wrapper_stt_decode_greedy but with the handle's plan. Without a
// handle it falls back to the plan in the context, so such calls must not overlap on one context.
// One handle must likewise serve one call at a time.
char* wrapper_stt_decode_greedy_with_stream(wrapper_stt_ctx* ctx, wrapper_stt_stream* stream, const float* samples,
                                            int32_t n) {
    if (!ctx || !samples || n < 1 || !ctx->vocab) return emptyText();
    if (!stream || ctx->mode != 1) return wrapper_stt_decode_greedy(ctx, samples, n);
    if (!ctx->encoder_session || !ctx->decoder) return emptyText();
    try {
        int frames = 0, dim = 0;
        const std::vector<float> enc = run_rnnt_encoder(ctx, stream->fft, samples, n, &frames, &dim);
        if (enc.empty()) return emptyText();
        return textCopy(ctx->decoder->decodeGreedy(enc.data(), frames, dim));
    } catch (...) {
        logCaught(__func__);
        return emptyText();
    }
}

void wrapper_stt_free_stream(wrapper_stt_stream* stream) {
    if (!stream) return;
    // With null memory arguments kiss_fftr_alloc obtains the plan as a single malloc block, so one
    // std::free releases all of it. This must precede the delete, which would lose the pointer.
    std::free(stream->fft);
    delete stream;
}

}  // extern "C"

// Streaming decoding of an RNNT context: every push passes the whole stream
// so far; only the new samples become log-mel frames, the encoder runs over
// all cached frames and the decoder continues from its carried state.
#include "decode.h"
#include "log.h"
#include "ort_util.h"

#include <cstring>
#include <new>

using namespace kestrel;

extern "C" {

// `samples` must hold the stream from its first sample and `n` its total length, not the size of
// the new piece. The text comes back as a C string; bad arguments, a context of another mode and
// failures give the empty text.
char* wrapper_stt_push_audio(wrapper_stt_ctx* ctx, const float* samples, int32_t n) {
    if (!ctx || !samples || n < 1 || ctx->mode != 1) return emptyText();
    try {
        sharedHannWindow();
        if (n > ctx->samples_seen && n >= 241) {
            // Index of the last frame to compute, rounded down by the integer division. If the
            // window were 400 and the hop 160, n = 1000 would give 600 / 160 = 3, so frames 0 to
            // 3.
            const int last = (n - kWindow) / kHop;
            if (last >= ctx->mel_cache_frames) {
                // The cache is stored frame by frame, so growing it keeps the earlier frames in
                // place and only the new ones are computed.
                ctx->mel_cache.resize(static_cast<size_t>(last + 1) * kMels);
                for (int t = ctx->mel_cache_frames; t <= last; ++t)
                    computeMelFrame(samples, n, kHop * t, ctx->mel_filterbank.data(), ctx->fft,
                                    ctx->mel_cache.data() + static_cast<size_t>(t) * kMels);
                ctx->mel_cache_frames = last + 1;
                ctx->samples_seen = n;
            }
        }
        const int T = ctx->mel_cache_frames;
        if (T < 1 || !ctx->encoder_session) return emptyText();

        const OrtApi* api = ctx->api;
        std::vector<float> features(static_cast<size_t>(T) * kMels);
        // Transposes the cache from frame-major to the band-major {1, kMels, T} layout that the
        // input tensor declares.
        for (int t = 0; t < T; ++t)
            for (int b = 0; b < kMels; ++b)
                features[static_cast<size_t>(b) * T + t] = ctx->mel_cache[static_cast<size_t>(t) * kMels + b];
        int64_t length = T;
        const int64_t lengthShape[1] = {1};
        // Declared after `features` and `length`, so the tensors are released before the buffers
        // they view.
        OrtValues in(api, 2), out(api, 2);
        in[0] = wrapFloats(api, ctx->memory_info, features.data(), features.size(), {1, kMels, T});
        in[1] = wrapTensor(api, ctx->memory_info, &length, sizeof length, lengthShape, 1,
                           ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
        if (!in[0] || !in[1]) return emptyText();
        static const char* const kIn[2] = {"audio_signal", "length"};
        static const char* const kOut[2] = {"encoded", "encoded_len"};
        if (OrtStatus* st = api->Run(ctx->encoder_session, nullptr, kIn, in.cdata(), 2, kOut, 2, out.data())) {
            logLine("push_audio encoder error: %s", statusMessage(api, st).c_str());
            return emptyText();
        }
        const std::vector<int64_t> shape = valueShape(api, out[0]);
        if (shape.size() < 2 || !ctx->decoder) return emptyText();
        // Three dimensions are read as batch, D, frames, and two as D, frames.
        const int64_t D = shape.size() == 3 ? shape[1] : shape[0];
        const int64_t frames = shape.size() == 3 ? shape[2] : shape[1];
        const float* data = static_cast<const float*>(tensorData(api, out[0]));
        if (!data || D < 1 || frames < 1 || D > INT32_MAX || frames > INT32_MAX ||
            floatCount(api, out[0]) < static_cast<size_t>(D) * static_cast<size_t>(frames))
            return emptyText();
        // `data` belongs to `out`, which therefore has to live until the decoder returns.
        const std::string text =
            ctx->decoder->decodeStreaming(data, static_cast<int>(frames), static_cast<int>(D));
        return strdup(text.c_str());
    } catch (...) {
        // An exception must not cross the C interface, so it ends here as a log line and the empty
        // text.
        logCaught(__func__);
        return emptyText();
    }
}

void wrapper_stt_reset_stream(wrapper_stt_ctx* ctx) {
    if (!ctx) return;
    // The cache and both counters go back together. A leftover samples_seen would make a new,
    // shorter stream look already processed, and a leftover frame count would skip its first
    // frames.
    ctx->mel_cache.clear();
    ctx->mel_cache_frames = 0;
    ctx->samples_seen = 0;
    if (ctx->decoder) ctx->decoder->resetState();
    logLine("stream state сброшен (mel cache + decoder h/c)");
}

}  // extern "C"

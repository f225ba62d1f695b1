// The cache-aware encoder over a whole utterance: fixed windows of 128-band
// frames, the attention-channel and convolution-time caches carried from one
// window to the next, the valid output frames of every window laid side by
// side per channel.
#include "decode.h"
#include "log.h"
#include "ort_util.h"

#include <algorithm>

namespace kestrel {
namespace {

// One window's output, copied out of the runtime's tensor because that tensor is released at the
// end of its loop step, while the joined width is known only after the last window.
struct ChunkOutput {
    std::vector<float> values;  // D x valid, row-major by channel
    int valid = 0;
};

}  // namespace

// Runs the windows in time order, since each run needs the caches left by the one before. The
// result is D x frames, row-major by channel, and the two out-parameters stay 0 unless the whole
// walk succeeds: an error in a late window also drops the output of the earlier ones.
std::vector<float> run_nemotron_encoder(wrapper_stt_ctx* ctx, const float* samples, int n, int* frames, int* dim) {
    *frames = 0;
    *dim = 0;
    const OrtApi* api = ctx->api;
    int F = 0;
    const std::vector<float> mel =
        computeNemotronFeatures(samples, n, ctx->nemotron_filterbank.data(), ctx->fft, &F);
    const int W = ctx->window_size, S = ctx->chunk_shift;
    // A shift below 1 would keep the window loop from ending, and an utterance without a feature
    // frame has nothing to encode.
    if (F < 1 || W < 1 || S < 1) return {};
    const int64_t c1 = ctx->cache_last_channel_dim1, c2 = ctx->cache_last_channel_dim2,
                  c3 = ctx->cache_last_channel_dim3;
    const int64_t t1 = ctx->cache_last_time_dim1, t2 = ctx->cache_last_time_dim2, t3 = ctx->cache_last_time_dim3;
    // The sizes are multiplied and cast to size_t below, so a zero or negative one must stop here.
    if (c1 < 1 || c2 < 1 || c3 < 1 || t1 < 1 || t2 < 1 || t3 < 1) return {};
    const size_t channelSize = static_cast<size_t>(c1 * c2 * c3);
    const size_t timeSize = static_cast<size_t>(t1 * t2 * t3);
    // The first window sees zero caches together with a cache length of 0, so no state passes from
    // one utterance to the next.
    std::vector<float> channelCache(channelSize, 0.0f), timeCache(timeSize, 0.0f);
    std::vector<float> chunk(static_cast<size_t>(kNemotronMels) * W);
    int64_t cacheLength = 0;
    // This stays W for the last, shorter window too: its zero padding is passed to the graph as
    // part of the length.
    int64_t windowLength = W;
    int64_t promptIndex = ctx->prompt_index;
    std::vector<ChunkOutput> outputs;
    int D = 0;

    // The order matters: in[i] below is bound to kIn[i], and out[i] receives kOut[i]. Moving a
    // name means moving its index as well.
    static const char* const kIn[6] = {"audio_signal",          "length",        "cache_last_channel",
                                       "cache_last_time",       "cache_last_channel_len", "prompt_index"};
    static const char* const kOut[5] = {"outputs", "encoded_lengths", "cache_last_channel_next",
                                        "cache_last_time_next", "cache_last_channel_next_len"};
    const int64_t scalarShape[1] = {1};
    const int64_t chunkShape[3] = {1, kNemotronMels, W};
    const int64_t channelShape[4] = {1, c1, c2, c3};
    const int64_t timeShape[4] = {1, t1, t2, t3};
    // Windows begin S frames apart and overlap when S < W. With F = 250, W = 100 and S = 80 they
    // start at 0, 80, 160 and 240, and the last one takes only 10 real frames.
    for (int start = 0; start < F; start += S) {
        const int take = std::min(W, F - start);
        for (int r = 0; r < kNemotronMels; ++r) {
            float* row = chunk.data() + static_cast<size_t>(r) * W;
            // The features are stored band by band with F values per band, so a window is cut out
            // of every band separately: band r starts at r * F in the source but at r * W in the
            // chunk.
            const float* src = mel.data() + static_cast<size_t>(r) * F + start;
            std::copy(src, src + take, row);
            // The chunk buffer is reused, so without this fill a short last window would still
            // hold frames of the window before it.
            std::fill(row + take, row + W, 0.0f);
        }
        // Both holders live for one step. The input tensors only view chunk, the caches and the
        // local integers, which are declared outside the loop and so outlast them.
        OrtValues in(api, 6), out(api, 5);
        in[0] = wrapTensor(api, ctx->memory_info, chunk.data(), chunk.size() * sizeof(float), chunkShape, 3,
                           ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
        in[1] = wrapTensor(api, ctx->memory_info, &windowLength, sizeof windowLength, scalarShape, 1,
                           ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
        in[2] = wrapTensor(api, ctx->memory_info, channelCache.data(), channelSize * sizeof(float), channelShape, 4,
                           ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
        in[3] = wrapTensor(api, ctx->memory_info, timeCache.data(), timeSize * sizeof(float), timeShape, 4,
                           ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
        in[4] = wrapTensor(api, ctx->memory_info, &cacheLength, sizeof cacheLength, scalarShape, 1,
                           ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
        in[5] = wrapTensor(api, ctx->memory_info, &promptIndex, sizeof promptIndex, scalarShape, 1,
                           ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
        for (size_t i = 0; i < 6; ++i) {
            if (!in[i]) return {};
        }
        if (OrtStatus* st = api->Run(ctx->encoder_session, nullptr, kIn, in.cdata(), 6, kOut, 5, out.data())) {
            logLine("Nemotron encoder Run ошибка: %s", statusMessage(api, st).c_str());
            return {};
        }
        const std::vector<int64_t> shape = valueShape(api, out[0]);
        const float* encoded = static_cast<const float*>(tensorData(api, out[0]));
        const int64_t* lengths = static_cast<const int64_t*>(tensorData(api, out[1]));
        if (shape.size() != 3 || !encoded || !lengths) return {};
        // Checked before the narrowing to int, which would otherwise change a large dimension
        // silently.
        if (shape[1] > INT32_MAX || shape[2] > INT32_MAX || shape[1] < 0 || shape[2] < 0) return {};
        const int d = static_cast<int>(shape[1]);
        const int tc = static_cast<int>(shape[2]);
        const size_t lengthCount = elementCount(api, out[1], ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
        // Must come before lengths[0] and the copies are read: the count is 0 for a length output
        // that is not int64, and a data output smaller than d * tc would be read past its end.
        if (lengthCount != 1 || floatCount(api, out[0]) < static_cast<size_t>(d) * static_cast<size_t>(tc)) {
            logLine("Nemotron encoder: выход \"%s\" не совпадает с формой — результат отброшен",
                    lengthCount != 1 ? "encoded_lengths" : "outputs");
            return {};
        }
        // The reported length is held to the columns that exist: with tc = 12, a length of 14
        // becomes 12 and -1 becomes 0.
        const int valid = static_cast<int>(std::clamp<int64_t>(lengths[0], 0, tc));
        // A window without valid frames adds no output, yet its caches are still carried on below.
        if (d > 0 && valid > 0) {
            ChunkOutput o;
            o.valid = valid;
            o.values.resize(static_cast<size_t>(d) * valid);
            // Keeps the first `valid` columns of each tc-wide row. With d = 2, tc = 5 and valid =
            // 3, row 1 is read from offsets 5 to 7 and written to 3 to 5.
            for (int k = 0; k < d; ++k)
                std::copy(encoded + static_cast<size_t>(k) * tc, encoded + static_cast<size_t>(k) * tc + valid,
                          o.values.begin() + static_cast<size_t>(k) * valid);
            outputs.push_back(std::move(o));
            // Windows can be joined per channel only if they share one width; D is 0 until the
            // first window with output sets it.
            if (D != 0 && D != d) {
                logLine("Nemotron encoder: ширина выхода изменилась %d -> %d — результат отброшен", D, d);
                return {};
            }
            D = d;
        }
        // The caches move on whole; a next cache of another size, or a length
        // output of more or fewer than one value, ends the walk.
        struct Next {
            size_t index;
            std::vector<float>* cache;
        };
        for (const Next& nx : {Next{2, &channelCache}, Next{3, &timeCache}}) {
            const float* data = static_cast<const float*>(tensorData(api, out[nx.index]));
            // An output without data leaves that cache as it was for the next window.
            if (!data) continue;
            if (floatCount(api, out[nx.index]) != nx.cache->size()) {
                logLine("Nemotron encoder: выход \"%s\" содержит %zu значений вместо %zu — результат отброшен",
                        kOut[nx.index], floatCount(api, out[nx.index]), nx.cache->size());
                return {};
            }
            // Overwrites the buffer that the input tensor views, which is possible only because
            // Run has already returned.
            std::copy(data, data + nx.cache->size(), nx.cache->begin());
        }
        if (const int64_t* next = static_cast<const int64_t*>(tensorData(api, out[4]))) {
            if (elementCount(api, out[4], ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) != 1) {
                logLine("Nemotron encoder: выход \"%s\" не совпадает с формой — результат отброшен", kOut[4]);
                return {};
            }
            cacheLength = next[0];
        }
    }
    if (outputs.empty() || D < 1) return {};
    size_t total = 0;
    for (const ChunkOutput& o : outputs) total += static_cast<size_t>(o.valid);
    // The total is handed back through an int, so a larger one is refused.
    if (total > INT32_MAX) return {};
    std::vector<float> enc(static_cast<size_t>(D) * total);
    size_t column = 0;
    for (const ChunkOutput& o : outputs) {
        // Each channel's piece lands behind the pieces of earlier windows in the same row. With D
        // = 2 and windows of 3 and 2 valid frames, total is 5, and the second window's row 1
        // starts at 1 * 5 + 3 = 8.
        for (int k = 0; k < D; ++k)
            std::copy(o.values.begin() + static_cast<size_t>(k) * o.valid,
                      o.values.begin() + static_cast<size_t>(k + 1) * o.valid,
                      enc.begin() + static_cast<size_t>(k) * total + column);
        column += static_cast<size_t>(o.valid);
    }
    *frames = static_cast<int>(total);
    *dim = D;
    return enc;
}

}  // namespace kestrel

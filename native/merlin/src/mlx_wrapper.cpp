// The exported interface: the engine context, the live stream and the nine
// wrapper_mlx_* functions.
#include "merlin.h"

#include "mlx_conformer_encoder.h"
#include "mlx_greedy_decode.h"
#include "mlx_mel_frontend.h"
#include "mlx_rnnt_decoder_joint.h"
#include "vocab.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

using namespace merlin_detail;

// Owns what wrapperInit loads once for later calls. Its handles start empty, which lets
// wrapperRelease take down a context whose loading stopped halfway. The ready flag is set as the
// last step, and the functions that recognise audio refuse a context without it.
struct wrapper_mlx_ctx {
    mlx_map_string_to_array weights{nullptr};
    mlx_map_string_to_string metadata{nullptr};
    mlx_stream gpu_stream{nullptr};
    mlx_stream cpu_stream{nullptr};
    GigaamMlxEncoderWeights_ encoder{nullptr};
    GigaamMlxDecoderJointWeights_ decoder_joint{nullptr};
    bool ready = false;
    ctc_vocab* vocab = nullptr;
    int32_t blank_id = 0;
    std::vector<float> mel_filterbank;
    kiss_fftr_cfg fft = nullptr;
};

// Carries one live stream from push to push. The decoder reads h and c only while has_state is
// true. A KissFFT plan contains scratch space, so the stream's own plan keeps its pushes off the
// context's.
struct wrapper_mlx_stream {
    kiss_fftr_cfg fft = nullptr;
    mlx_mel::IncrementalCache mel_cache;
    Arr h;
    Arr c;
    bool has_state = false;
    int32_t last_token = 0;

    ~wrapper_mlx_stream() {
        kiss_fftr_free(fft);
        c.release();
        h.release();
        std::vector<float>().swap(mel_cache.features);
    }
};

namespace {

std::once_flag wrapperHandlerOnce;

void wrapperMlxError(const char* msg, void*) {
    std::fprintf(stderr, "[mlx_wrapper] MLX error: %s\n", msg ? msg : "(null)");
    std::fflush(stderr);
}

// Members that wrapperInit did not reach are still NULL and are skipped. The context itself is
// deleted too; streams opened with it are not tracked here and need their own
// wrapper_mlx_free_stream.
void wrapperRelease(wrapper_mlx_ctx* ctx) {
    if (ctx->decoder_joint.ctx) gigaam_mlx_rnnt_decoder_joint_free_weights(ctx->decoder_joint);
    if (ctx->encoder.ctx) gigaam_mlx_conformer_encoder_free_weights(ctx->encoder);
    if (ctx->fft) kiss_fftr_free(ctx->fft);
    if (ctx->vocab) kestrel::ctc_vocab_free(ctx->vocab);
    if (ctx->weights.ctx) mlx_map_string_to_array_free(ctx->weights);
    if (ctx->metadata.ctx) mlx_map_string_to_string_free(ctx->metadata);
    if (ctx->cpu_stream.ctx) mlx_stream_free(ctx->cpu_stream);
    if (ctx->gpu_stream.ctx) mlx_stream_free(ctx->gpu_stream);
    std::vector<float>().swap(ctx->mel_filterbank);
    delete ctx;
}

// Copies the text with its terminator into malloc memory, because wrapper_mlx_free_text releases
// it with std::free. A five-byte text takes six bytes; NULL means the allocation failed.
char* wrapperDup(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// Encoder over `frames` mel frames, then greedy decoding from the given state.
// NULL on failure (logged under `where`).
char* wrapperRecognise(wrapper_mlx_ctx* ctx, const float* features, int32_t frames, const char* where, Arr& h,
                       Arr& c, bool& has_state, int32_t& last_token) {
    const int shape[3] = {1, frames, mlx_mel::kMels};
    Arr input(mlx_array_new_data(features, shape, 3, MLX_FLOAT32));
    Arr encoded;
    if (input.empty() || gigaam_mlx_conformer_encoder_forward(ctx->encoder, input, ctx->gpu_stream, encoded.out()) != 0) {
        log_line("[mlx_wrapper] %s: encoder forward провалился", where);
        return nullptr;
    }
    // Running the graph here brings out computation errors before decoding starts, and completes
    // the work on gpu_stream before the decoder uses the result on cpu_stream.
    if (mlx_array_eval(encoded) != 0) {
        log_line("[mlx_wrapper] %s: encoder forward провалился", where);
        return nullptr;
    }
    const int32_t t_prime = mlx_array_dim(encoded, 2);
    bool ok = false;
    const std::string text = rnnt_greedy_decode(ctx->decoder_joint, encoded, t_prime, ctx->vocab, ctx->blank_id,
                                                ctx->cpu_stream, h, c, has_state, last_token, ok);
    // A successful decode without any text gives an allocated empty string, which callers can tell
    // from the NULL of a failure.
    return ok ? wrapperDup(text) : nullptr;
}

int32_t wrapperInit(wrapper_mlx_ctx** out, const char* asr_path, const char* vocab_path) {
    if (!out) return -1;
    *out = nullptr;
    if (!asr_path || !*asr_path) {
        log_line("[mlx_wrapper] wrapper_mlx_init: пустой asr_path");
        return -1;
    }
    if (!vocab_path || !*vocab_path) {
        log_line("[mlx_wrapper] wrapper_mlx_init: пустой vocab_path");
        return -1;
    }
    // Opening the file is tried before any allocation or weight loading, so a wrong vocabulary
    // path fails early.
    if (FILE* probe = std::fopen(vocab_path, "rb")) {
        std::fclose(probe);
    } else {
        log_line("[mlx_wrapper] wrapper_mlx_init: vocab не читается: %s", vocab_path);
        return -1;
    }
    // The handler is process-wide, so one installation serves every context. It precedes the MLX
    // calls below so that their failures are reported through it.
    std::call_once(wrapperHandlerOnce, [] { mlx_set_error_handler(&wrapperMlxError, nullptr, nullptr); });
    auto* ctx = new (std::nothrow) wrapper_mlx_ctx();
    if (!ctx) return -1;
    ctx->gpu_stream = mlx_default_gpu_stream_new();
    ctx->cpu_stream = mlx_default_cpu_stream_new();
    ctx->weights = mlx_map_string_to_array_new();
    ctx->metadata = mlx_map_string_to_string_new();
    log_line("[mlx_wrapper] wrapper_mlx_init: загрузка весов %s...", asr_path);
    {
        mlx_stream load_stream = mlx_default_cpu_stream_new();
        const int rc = mlx_load_safetensors(&ctx->weights, &ctx->metadata, asr_path, load_stream);
        // The handle may go although tensors can still be unread, because the shim passes MLX the
        // Stream by value.
        mlx_stream_free(load_stream);
        if (rc != 0) {
            log_line("[mlx_wrapper] wrapper_mlx_init: не удалось загрузить %s (rc=%d)", asr_path, rc);
            wrapperRelease(ctx);
            return -1;
        }
    }
    ctx->vocab = kestrel::ctc_vocab_load(vocab_path);
    if (!ctx->vocab) {
        log_line("[mlx_wrapper] wrapper_mlx_init: не удалось распарсить vocab %s", vocab_path);
        wrapperRelease(ctx);
        return -1;
    }
    // The blank takes the id just past the vocabulary: with a count of 1024, ids 0 to 1023 belong
    // to entries and the blank is 1024.
    ctx->blank_id = ctx->vocab->count;
    ctx->mel_filterbank = mlx_mel::create_mel_filterbank();
    ctx->fft = kiss_fftr_alloc(mlx_mel::kFft, 0, nullptr, nullptr);
    if (!ctx->fft) {
        log_line("[mlx_wrapper] wrapper_mlx_init: KissFFT alloc failed");
        wrapperRelease(ctx);
        return -1;
    }
    // Encoder weights are loaded with gpu_stream and decoder weights with cpu_stream, the same
    // streams wrapperRecognise later passes for each.
    if (gigaam_mlx_conformer_encoder_load_weights(ctx->weights, ctx->gpu_stream, &ctx->encoder) != 0) {
        log_line("[mlx_wrapper] wrapper_mlx_init: encoder load_weights провалился");
        wrapperRelease(ctx);
        return -1;
    }
    if (gigaam_mlx_rnnt_decoder_joint_load_weights(ctx->weights, ctx->cpu_stream, &ctx->decoder_joint) != 0) {
        log_line("[mlx_wrapper] wrapper_mlx_init: decoder/joint load_weights провалился");
        wrapperRelease(ctx);
        return -1;
    }
    ctx->ready = true;
    log_line("[mlx_wrapper] wrapper_mlx_init: готов — веса+encoder+decoder/joint+vocab загружены (%s, blank_id=%d)",
             asr_path, ctx->blank_id);
    *out = ctx;
    return 0;
}

// No exception leaves the library: one line and the call's failure value.
void wrapperCaught(const char* where) noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[mlx_wrapper] %s: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "[mlx_wrapper] %s: unknown exception\n", where);
    }
    std::fflush(stderr);
}

}  // namespace

extern "C" {

int32_t wrapper_mlx_init(wrapper_mlx_ctx** out, const char* asr_path, const char* vocab_path) {
    try {
        return wrapperInit(out, asr_path, vocab_path);
    } catch (...) {
        wrapperCaught(__func__);
        return -1;
    }
}

// Recognises one recording with fresh decoder state. No input, or too little for a frame, gives an
// empty string; failure gives NULL. Any non-NULL result, even an empty one, must go to
// wrapper_mlx_free_text. The context's FFT plan serves as scratch space, so calls on one context
// must not overlap.
const char* wrapper_mlx_decode_greedy(wrapper_mlx_ctx* ctx, const float* samples, int32_t count) {
    try {
        if (!ctx || !samples || count < 1) return wrapperDup("");
        if (!ctx->ready) return nullptr;
        int32_t frames = 0;
        const std::vector<float> features =
            mlx_mel::compute_mel_spectrogram(samples, count, ctx->mel_filterbank.data(), ctx->fft, &frames);
        if (frames <= 0) return wrapperDup("");
        Arr h, c;
        bool has_state = false;
        int32_t last_token = 0;
        return wrapperRecognise(ctx, features.data(), frames, "wrapper_mlx_decode_greedy", h, c, has_state,
                                last_token);
    } catch (...) {
        wrapperCaught(__func__);
        return nullptr;
    }
}

wrapper_mlx_stream* wrapper_mlx_init_stream(wrapper_mlx_ctx* ctx) {
    if (!ctx || !ctx->ready) return nullptr;
    auto* stream = new (std::nothrow) wrapper_mlx_stream();
    if (!stream) return nullptr;
    stream->fft = kiss_fftr_alloc(mlx_mel::kFft, 0, nullptr, nullptr);
    if (!stream->fft) {
        log_line("[mlx_wrapper] wrapper_mlx_init_stream: KissFFT alloc failed");
        delete stream;
        return nullptr;
    }
    return stream;
}

// Follows the same return rules as wrapper_mlx_decode_greedy, but the mel cache and decoder state
// live in the stream and change in place. Pushes must therefore come in audio order, one at a time
// for a given stream.
const char* wrapper_mlx_push_audio(wrapper_mlx_ctx* ctx, wrapper_mlx_stream* stream, const float* samples,
                                   int32_t count) {
    try {
        if (!ctx || !stream || !samples || count < 1) return wrapperDup("");
        if (!ctx->ready) return nullptr;
        int32_t frames = 0;
        const float* features = mlx_mel::compute_mel_incremental(&stream->mel_cache, samples, count,
                                                                 ctx->mel_filterbank.data(), stream->fft, &frames);
        if (frames <= 0) return wrapperDup("");
        return wrapperRecognise(ctx, features, frames, "wrapper_mlx_push_audio", stream->h, stream->c,
                                stream->has_state, stream->last_token);
    } catch (...) {
        wrapperCaught(__func__);
        return nullptr;
    }
}

// Drops the decoder state and resets the mel cache, so the next push starts afresh. The FFT plan
// holds no audio history and is kept.
void wrapper_mlx_reset_stream(wrapper_mlx_ctx* ctx, wrapper_mlx_stream* stream) {
    (void)ctx;
    if (!stream) return;
    mlx_mel::reset_incremental(&stream->mel_cache);
    stream->h.release();
    stream->c.release();
    stream->has_state = false;
    stream->last_token = 0;
}

void wrapper_mlx_free_stream(wrapper_mlx_stream* stream) { delete stream; }

// There is nothing to reset: decoder state lives in streams or in the locals of
// wrapper_mlx_decode_greedy, not in the context.
void wrapper_mlx_reset(wrapper_mlx_ctx* ctx) { (void)ctx; }

void wrapper_mlx_free(wrapper_mlx_ctx* ctx) {
    if (ctx) wrapperRelease(ctx);
}

// Pairs with the malloc in wrapperDup, so text must not be released with delete; NULL is accepted.
void wrapper_mlx_free_text(const char* text) { std::free(const_cast<char*>(text)); }

}  // extern "C"

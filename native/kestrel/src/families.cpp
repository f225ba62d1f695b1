/*
 * Picks a model family by looking at which files exist beside a prefix, opens that family's ONNX
 * Runtime sessions and fills the context with the sizes its decoder needs. loadModelFamily drives
 * the rest: sessions come first because the sizes are read from the opened graphs, and the decoder
 * object is made last, once the sizes are in the context. Sizes come from declared tensor shapes
 * for TDT and RNNT and from custom metadata for Nemotron, with a default for each one that is
 * unusable. A failed load is logged and returned as -1, and sessions opened before it stay in the
 * context.
 */
#include "families.h"

#include "log.h"
#include "nemotron_decoder.h"
#include "ort_util.h"
#include "rnnt_decoder.h"
#include "tdt_decoder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace kestrel {
namespace {

// Session options of their own (2 threads) for the small per-token graphs;
// NULL when they cannot be made, and the shared options serve instead.
OrtSessionOptions* perTokenOptions(const OrtApi* api) {
    OrtSessionOptions* options = nullptr;
    if (OrtStatus* st = api->CreateSessionOptions(&options)) {
        api->ReleaseStatus(st);
        return nullptr;
    }
    // A setting that is refused only costs speed, so its status is released and the options are
    // used as they are. The API hands ownership of each non-null status to the caller.
    if (OrtStatus* st = api->SetIntraOpNumThreads(options, intraOpThreads(2))) api->ReleaseStatus(st);
    if (OrtStatus* st = api->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL)) api->ReleaseStatus(st);
    return options;
}

// `errorFormat` must hold exactly one %s, which receives the runtime's message. On failure `*out`
// is null, so a context field never keeps a half-made session and the same field can be tried
// again with another file.
bool createSession(wrapper_stt_ctx* ctx, const std::string& path, const OrtSessionOptions* options,
                   OrtSession** out, const char* errorFormat) {
    const OrtApi* api = ctx->api;
    if (OrtStatus* st = api->CreateSession(ctx->env, path.c_str(), options, out)) {
        *out = nullptr;
        logLine(errorFormat, statusMessage(api, st).c_str());
        return false;
    }
    return true;
}

// Dimension `axis` of a declared shape of at least `minRank` dimensions, or
// the default (logged when a text is given) when it is missing or not positive.
int32_t shapeDim(const std::vector<int64_t>& shape, size_t minRank, size_t axis, int32_t fallback,
                 const char* logFormat) {
    // The rank test and the axis test are separate because the joint output passes a minimum rank
    // of 1 with a larger axis. The upper limit makes the narrowing cast lossless. A dynamic
    // dimension, which ONNX Runtime reports as -1, takes the default.
    if (shape.size() >= minRank && axis < shape.size() && shape[axis] > 0 && shape[axis] <= INT32_MAX)
        return static_cast<int32_t>(shape[axis]);
    if (logFormat) logLine(logFormat, fallback);
    return fallback;
}

}  // namespace

// The numbers are the modes loadModelFamily sets, 0 to 3; any other value reads as "VAD".
const char* familyName(int32_t mode) {
    switch (mode) {
        case 0: return "CTC";
        case 1: return "RNNT";
        case 2: return "TDT";
        case 3: return "Nemotron";
        default: return "VAD";
    }
}

// Tests by opening for reading, so a file that exists but cannot be read counts as absent and
// steers the family choice accordingly.
bool file_exists(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// Opens frontend, encoder and joined decoder in that order and stops at the first failure. The
// sessions already opened remain in the context for its owner to release.
int tdt_load_sessions(wrapper_stt_ctx* ctx, const std::string& prefix) {
    const OrtApi* api = ctx->api;
    const std::string frontend = prefix + "_frontend.onnx";
    const std::string fp16 = prefix + "_encoder_fp16.onnx";
    // The half-precision encoder wins whenever its file can be opened; the choice rests on the
    // file alone, before any session is tried.
    const std::string encoder = file_exists(fp16) ? fp16 : prefix + "_encoder.onnx";
    const std::string decoderJoint = prefix + "_decoder_joint.onnx";

    logLine("TDT: загрузка frontend: %s", frontend.c_str());
    if (!createSession(ctx, frontend, ctx->session_options, &ctx->frontend_session, "TDT frontend ошибка: %s"))
        return -1;
    logLine("TDT: загрузка encoder: %s", encoder.c_str());
    if (!createSession(ctx, encoder, ctx->session_options, &ctx->encoder_session, "TDT encoder ошибка: %s"))
        return -1;
    OrtSessionOptions* own = perTokenOptions(api);
    logLine("TDT: загрузка decoder_joint: %s", decoderJoint.c_str());
    const bool ok = createSession(ctx, decoderJoint, own ? own : ctx->session_options, &ctx->decoder_joint_session,
                                  "TDT decoder_joint ошибка: %s");
    // ONNX Runtime copies the options while creating a session, so they can go as soon as the call
    // returns. Releasing before `ok` is tested covers both outcomes.
    if (own) api->ReleaseSessionOptions(own);
    if (!ok) return -1;
    logLine("TDT: все 3 сессии загружены");
    return 0;
}

// Needs the encoder and decoder_joint sessions open. Each size falls back on its own, so one
// dynamic dimension does not discard the others.
void tdt_detect_dimensions(wrapper_stt_ctx* ctx) {
    const OrtApi* api = ctx->api;
    ctx->feat_dim = shapeDim(declaredShape(api, ctx->encoder_session, 0, true), 2, 1, 128,
                             "TDT: feat_dim не определён, default=%d");
    ctx->enc_dim = shapeDim(declaredShape(api, ctx->encoder_session, 0, false), 3, 1, 1024,
                            "TDT: enc_dim не определён, default=%d");
    // Input 3 is a recurrent state shaped layers x batch x hidden: a declared {2, 1, 640} gives
    // state_layers 2 and state_hidden 640.
    const std::vector<int64_t> state = declaredShape(api, ctx->decoder_joint_session, 3, true);
    ctx->state_layers = shapeDim(state, 3, 0, 2, "TDT: state_layers не определён, default=%d");
    ctx->state_hidden = shapeDim(state, 3, 2, 640, "TDT: state_hidden не определён, default=%d");
    // The scores lie on the last axis whatever the rank. An empty shape uses axis 0, because
    // size() - 1 would wrap round; the minimum rank of 1 then rejects it and 8198 is taken.
    const std::vector<int64_t> joint = declaredShape(api, ctx->decoder_joint_session, 0, false);
    ctx->joint_output_dim = shapeDim(joint, 1, joint.empty() ? 0 : joint.size() - 1, 8198,
                                     "TDT: joint_output_dim не определён, default=%d");
}

// Unlike the TDT loader, this one tries the full-precision encoder when the half-precision one is
// present but will not load.
int rnnt_load_sessions(wrapper_stt_ctx* ctx, const std::string& prefix) {
    const OrtApi* api = ctx->api;
    const std::string fp16 = prefix + "_encoder_fp16.onnx";
    const std::string fp32 = prefix + "_encoder.onnx";
    const bool useFp16 = file_exists(fp16);
    const std::string& encoder = useFp16 ? fp16 : fp32;
    const std::string decoder = prefix + "_decoder.onnx";
    const std::string joint = prefix + "_joint.onnx";

    logLine("RNNT: загрузка encoder: %s", encoder.c_str());
    if (!createSession(ctx, encoder, ctx->session_options, &ctx->encoder_session, "RNNT encoder ошибка: %s")) {
        // A retry makes sense only if the file that failed was the half-precision one and another
        // exists. Otherwise the same load would just fail again.
        if (!useFp16 || !file_exists(fp32)) return -1;
        logLine("RNNT: fallback на FP32 encoder: %s", fp32.c_str());
        if (!createSession(ctx, fp32, ctx->session_options, &ctx->encoder_session,
                           "RNNT FP32 encoder тоже не загрузился: %s"))
            return -1;
        logLine("RNNT: FP32 encoder загружен успешно");
    }
    OrtSessionOptions* own = perTokenOptions(api);
    const OrtSessionOptions* options = own ? own : ctx->session_options;
    // Stays -1 until the joint session is open, which leaves a single way out past the release of
    // the options below.
    int result = -1;
    logLine("RNNT: загрузка decoder: %s", decoder.c_str());
    if (createSession(ctx, decoder, options, &ctx->decoder_session, "RNNT decoder ошибка: %s")) {
        logLine("RNNT: загрузка joint: %s", joint.c_str());
        if (createSession(ctx, joint, options, &ctx->joint_session, "RNNT joint ошибка: %s")) result = 0;
    }
    if (own) api->ReleaseSessionOptions(own);
    if (result == 0) logLine("RNNT: все 3 сессии загружены");
    return result;
}

// For a plain RNNT model only; the Nemotron branch sets the same two fields from metadata. The
// encoder width is axis 1 of output 0, and the prediction size is axis 2 of the decoder's input 1.
void rnnt_detect_dimensions(wrapper_stt_ctx* ctx) {
    const OrtApi* api = ctx->api;
    ctx->enc_dim = shapeDim(declaredShape(api, ctx->encoder_session, 0, false), 3, 1, 768,
                            "RNNT: enc_dim не определён, default=%d");
    ctx->pred_hidden = shapeDim(declaredShape(api, ctx->decoder_session, 1, true), 3, 2, 320,
                                "RNNT: pred_hidden не определён, default=%d");
}

std::vector<std::string> session_io_names(wrapper_stt_ctx* ctx, const OrtSession* session, bool inputs) {
    return sessionIoNames(ctx->api, session, inputs);
}

// The bounds on the dimensions a Nemotron encoder's metadata may give: each
// value, and the number of floats of one cache (2^20 each keeps the product
// of three far inside 64 bits).
constexpr int32_t kMaxNemotronDimension = 1 << 20;
// 134,217,728 floats, or 512 MiB for one cache. The default channel cache, 24 x 56 x 1024 =
// 1,376,256 floats, is far below it.
constexpr int64_t kMaxNemotronCacheFloats = int64_t{1} << 27;

// Needs the encoder and decoder sessions open. Every size is set even when -1 is returned, which
// means that no key was found or that the decoder has fewer than four inputs or outputs; the
// caller logs a warning and carries on.
int nem_detect_dimensions(wrapper_stt_ctx* ctx) {
    const OrtApi* api = ctx->api;
    struct Key {
        const char* name;
        int32_t* field;
        int32_t fallback;
    };
    // The order matters: boundCache addresses the two caches by position, entries 2 to 4 and 5 to
    // 7. A key inserted before them must shift the indices passed to it.
    const Key keys[] = {
        {"window_size", &ctx->window_size, 121},
        {"chunk_shift", &ctx->chunk_shift, 112},
        {"cache_last_channel_dim1", &ctx->cache_last_channel_dim1, 24},
        {"cache_last_channel_dim2", &ctx->cache_last_channel_dim2, 56},
        {"cache_last_channel_dim3", &ctx->cache_last_channel_dim3, 1024},
        {"cache_last_time_dim1", &ctx->cache_last_time_dim1, 24},
        {"cache_last_time_dim2", &ctx->cache_last_time_dim2, 1024},
        {"cache_last_time_dim3", &ctx->cache_last_time_dim3, 8},
        {"pred_rnn_layers", &ctx->pred_rnn_layers, 2},
        {"pred_hidden", &ctx->pred_hidden, 640},
    };
    // Defaults go in first, so each later failure can simply leave its field alone.
    for (const Key& k : keys) *k.field = k.fallback;

    bool metadataRead = false;
    OrtAllocator* allocator = nullptr;
    OrtModelMetadata* metadata = nullptr;
    if (OrtStatus* st = api->GetAllocatorWithDefaultOptions(&allocator)) {
        api->ReleaseStatus(st);
        allocator = nullptr;
    }
    if (allocator) {
        if (OrtStatus* st = api->SessionGetModelMetadata(ctx->encoder_session, &metadata)) {
            api->ReleaseStatus(st);
            metadata = nullptr;
        }
    }
    if (allocator && metadata) {
        for (const Key& k : keys) {
            char* value = nullptr;
            if (OrtStatus* st = api->ModelMetadataLookupCustomMetadataMap(metadata, allocator, k.name, &value)) {
                api->ReleaseStatus(st);
                value = nullptr;
            }
            if (value) {
                metadataRead = true;  // a model without any of the keys has no metadata of its own
                // strtol sets errno on overflow but never clears it, so an earlier error would
                // otherwise make a good value look out of range.
                errno = 0;
                char* end = nullptr;
                const long v = std::strtol(value, &end, 10);
                // `end != value` demands at least one digit, while text after the number is
                // ignored: "121 frames" gives 121. Zero and plain words keep the default without a
                // log line; 2000000 keeps it with one.
                if (errno == 0 && end != value && v > 0 && v <= kMaxNemotronDimension) {
                    *k.field = static_cast<int32_t>(v);
                } else if (errno == ERANGE || v > kMaxNemotronDimension) {
                    logLine("Nemotron: %s=%s вне допустимого (1..%d), используем %d", k.name, value,
                            kMaxNemotronDimension, *k.field);
                }
                // The string belongs to the allocator passed to the lookup and must go back to the
                // same one, after the log line above has printed it.
                if (OrtStatus* st = api->AllocatorFree(allocator, value)) api->ReleaseStatus(st);
            }
        }
        api->ReleaseModelMetadata(metadata);
    }
    // Each cache is allocated whole for every utterance: one whose size would
    // pass the bound takes the default dimensions, all three.
    const auto boundCache = [&keys](const char* name, int index) {
        // Widening the first factor makes the whole product 64-bit. For example, 24 x 56 x 1048576
        // = 1,409,286,144 passes the bound, so the channel cache returns to 24, 56 and 1024.
        const int64_t size = static_cast<int64_t>(*keys[index].field) * *keys[index + 1].field * *keys[index + 2].field;
        if (size <= kMaxNemotronCacheFloats) return;
        logLine("Nemotron: кэш %s из %lld значений больше допустимого (%lld), используем defaults", name,
                static_cast<long long>(size), static_cast<long long>(kMaxNemotronCacheFloats));
        for (int i = index; i < index + 3; ++i) *keys[i].field = keys[i].fallback;
    };
    boundCache("cache_last_channel", 2);
    boundCache("cache_last_time", 5);
    // Must follow the bounding, which may have put the default back into this dimension; the
    // encoder width and the cache width have to agree.
    ctx->enc_dim = ctx->cache_last_channel_dim3;

    // The names are kept in the context because decodeGreedy passes them to each decoder run by
    // position.
    ctx->decoder_input_names = session_io_names(ctx, ctx->decoder_session, true);
    ctx->decoder_output_names = session_io_names(ctx, ctx->decoder_session, false);
    if (ctx->decoder_input_names.size() < 4 || ctx->decoder_output_names.size() < 4) {
        logLine("Nemotron: decoder-граф отдал %zu входов / %zu выходов (ожидалось 4/4)",
                ctx->decoder_input_names.size(), ctx->decoder_output_names.size());
        return -1;
    }
    return metadataRead ? 0 : -1;
}

// Order decides the family: a TDT model also has an encoder file, so it is tested before RNNT, and
// whatever has no encoder file is taken as CTC. `prefixText` must not be null, since a std::string
// is built from it.
int loadModelFamily(wrapper_stt_ctx* ctx, const char* prefixText) {
    const OrtApi* api = ctx->api;
    const std::string prefix = prefixText;
    const bool encoderExists = file_exists(prefix + "_encoder.onnx") || file_exists(prefix + "_encoder_fp16.onnx");
    const bool decoderJointExists = file_exists(prefix + "_decoder_joint.onnx");
    try {
        if (decoderJointExists && encoderExists) {
            ctx->mode = 2;
            logLine("Обнаружен TDT режим (префикс: %s)", prefix.c_str());
            if (tdt_load_sessions(ctx, prefix) != 0) {
                logLine("Ошибка загрузки TDT сессий");
                return -1;
            }
            tdt_detect_dimensions(ctx);
            logLine("TDT: feat_dim=%d, enc_dim=%d, state_layers=%d, state_hidden=%d, joint_dim=%d", ctx->feat_dim,
                    ctx->enc_dim, ctx->state_layers, ctx->state_hidden, ctx->joint_output_dim);
            ctx->decoder = std::make_unique<TdtTransducerDecoder>(ctx);
            return 0;
        }
        if (encoderExists) {
            ctx->mode = 1;
            logLine("Обнаружен RNNT режим (префикс: %s)", prefix.c_str());
            if (rnnt_load_sessions(ctx, prefix) != 0) {
                logLine("Ошибка загрузки RNNT сессий");
                return -1;
            }
            // The count of encoder inputs tells the two RNNT kinds apart: with 6 or more the mode
            // becomes 3, with 5 it stays 1. A failed query counts as 0 and so selects the plain
            // kind.
            size_t inputs = 0;
            if (OrtStatus* st = api->SessionGetInputCount(ctx->encoder_session, &inputs)) {
                api->ReleaseStatus(st);
                inputs = 0;
            }
            if (inputs >= 6) {
                ctx->mode = 3;
                logLine("Обнаружен cache-aware RNNT режим (Nemotron 3.5)");
                if (nem_detect_dimensions(ctx) != 0)
                    logLine("ПРЕДУПРЕЖДЕНИЕ: не удалось прочитать метаданные Nemotron, используем defaults");
                // Only this family gets the 128-band filterbank; it is built at load and kept in
                // the context for its features.
                ctx->nemotron_filterbank = createMelFilterbankSlaney();
                logLine("Nemotron: enc_dim=%d, window=%d, shift=%d, cache_ch=(%d,%d,%d), cache_t=(%d,%d,%d), "
                        "lstm=%dx%d",
                        ctx->enc_dim, ctx->window_size, ctx->chunk_shift, ctx->cache_last_channel_dim1,
                        ctx->cache_last_channel_dim2, ctx->cache_last_channel_dim3, ctx->cache_last_time_dim1,
                        ctx->cache_last_time_dim2, ctx->cache_last_time_dim3, ctx->pred_rnn_layers, ctx->pred_hidden);
                ctx->decoder = std::make_unique<NemoRnntTransducerDecoder>(ctx);
            } else {
                rnnt_detect_dimensions(ctx);
                logLine("RNNT: enc_dim=%d, pred_hidden=%d", ctx->enc_dim, ctx->pred_hidden);
                ctx->decoder = std::make_unique<RnntTransducerDecoder>(ctx);
            }
            return 0;
        }
        // Here the prefix is itself the path of the model file. A mistyped prefix of another
        // family also lands here and ends as a CreateSession error. No decoder object is made for
        // this mode.
        ctx->mode = 0;
        logLine("Загрузка ASR модели (CTC): %s", prefix.c_str());
        if (!createSession(ctx, prefix, ctx->session_options, &ctx->asr_session, "ASR CreateSession ошибка: %s"))
            return -1;
        logLine("ASR модель загружена (CTC)");
        return 0;
    } catch (...) {
        // logCaught rethrows the current exception to learn its type, so it may only be called
        // from inside a handler.
        logCaught(__func__);
        return -1;
    }
}

}  // namespace kestrel

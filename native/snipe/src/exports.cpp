// The four exported functions over snipe::Models and snipe::Diarizer.
#include "snipe.h"

#include "diarizer.h"
#include "log.h"
#include "models.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// Holds what outlives a single call: the loaded sessions and the checked parameters. Each process
// call builds its own Diarizer from them, and deleting the context releases the sessions through
// the destructor of Models.
struct snipe_ctx {
    std::unique_ptr<snipe::Models> models;
    snipe::Params params;
};

using snipe::logCaught;
using snipe::logLine;

extern "C" {

__attribute__((visibility("default"))) snipe_ctx* wrapper_diarization_init(
    const char* segmentation_model, const char* embedding_model, int32_t threads, int32_t num_speakers,
    float min_region_seconds, float cluster_threshold, float speech_threshold) {
    // All arguments are checked before anything is allocated, so these early returns have nothing
    // to undo.
    if (!segmentation_model || !embedding_model) {
        logLine("init: a model path is NULL");
        return nullptr;
    }
    // The isfinite tests are needed because NaN makes every comparison false and would slip
    // through the range tests alone. The bounds differ: a cluster threshold of exactly 0 or 2 is
    // accepted, while a speech threshold of exactly 0 or 1 is refused.
    if (!std::isfinite(min_region_seconds) || min_region_seconds < 0.0f || !std::isfinite(cluster_threshold) ||
        cluster_threshold < 0.0f || cluster_threshold > 2.0f || !std::isfinite(speech_threshold) ||
        speech_threshold <= 0.0f || speech_threshold >= 1.0f) {
        logLine("init: out of range (min_region_seconds=%g, cluster_threshold=%g, speech_threshold=%g)",
                static_cast<double>(min_region_seconds), static_cast<double>(cluster_threshold),
                static_cast<double>(speech_threshold));
        return nullptr;
    }
    if (threads <= 0) threads = 2;
    if (threads > 64) {
        logLine("init: threads %d is out of range (1..64, or <= 0 for 2)", threads);
        return nullptr;
    }
    // No exception may cross the C boundary, so everything that can throw sits inside this try. If
    // loading the models throws, the unique_ptr frees the half-built context.
    try {
        auto ctx = std::make_unique<snipe_ctx>();
        ctx->models = std::make_unique<snipe::Models>(segmentation_model, embedding_model, threads);
        // Zero and every negative count collapse to -1, the value Params itself starts with.
        ctx->params.numSpeakers = num_speakers > 0 ? num_speakers : -1;
        ctx->params.minRegionSeconds = min_region_seconds;
        ctx->params.clusterThreshold = cluster_threshold;
        ctx->params.speechThreshold = speech_threshold;
        logLine("init: models loaded (%d threads, speakers %s)", threads, num_speakers > 0 ? "fixed" : "by threshold");
        // Ownership passes to the caller here, who gives it back through wrapper_diarization_free.
        return ctx.release();
    } catch (const snipe::ModelError& e) {
        logLine("init: %s", e.what.c_str());
    } catch (...) {
        logCaught("init");
    }
    return nullptr;
}

__attribute__((visibility("default"))) int32_t wrapper_diarization_process(snipe_ctx* ctx, const float* samples,
                                                                           int32_t n_samples, int32_t sample_rate,
                                                                           char** reply) {
    // Cleared before any check, so that after an error the caller finds NULL rather than a stale
    // pointer.
    if (reply) *reply = nullptr;
    // Refusing n_samples <= 0 also protects the cast to size_t below, where -1 would become a huge
    // length.
    if (!ctx || !reply || !samples || n_samples <= 0) {
        logLine("process: bad arguments (ctx=%s, samples=%s, n=%d, reply=%s)", ctx ? "set" : "NULL",
                samples ? "set" : "NULL", n_samples, reply ? "set" : "NULL");
        return SNIPE_ERR_ARGUMENT;
    }
    if (sample_rate != 16000) {
        logLine("process: sample rate %d (only 16000)", sample_rate);
        return SNIPE_ERR_SAMPLE_RATE;
    }
    try {
        snipe::Diarizer diarizer(*ctx->models, ctx->params);
        const std::string json = snipe::turnsJson(diarizer.run(samples, static_cast<size_t>(n_samples)));
        // Allocated with malloc because wrapper_diarization_free_string releases it with free; the
        // extra byte holds the terminator that c_str() supplies.
        char* text = static_cast<char*>(std::malloc(json.size() + 1));
        if (!text) throw std::bad_alloc();
        std::memcpy(text, json.c_str(), json.size() + 1);
        *reply = text;
        return SNIPE_OK;
    } catch (const snipe::ModelError& e) {
        logLine("process: %s", e.what.c_str());
        return SNIPE_ERR_MODEL;
    } catch (...) {
        // logCaught returns true for bad_alloc, including the one thrown above when malloc fails;
        // anything else is reported as a model error.
        return logCaught("process") ? SNIPE_ERR_MEMORY : SNIPE_ERR_MODEL;
    }
}

__attribute__((visibility("default"))) void wrapper_diarization_free_string(char* text) { std::free(text); }

__attribute__((visibility("default"))) void wrapper_diarization_free(snipe_ctx* ctx) { delete ctx; }

}  // extern "C"

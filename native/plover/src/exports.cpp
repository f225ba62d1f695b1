// The four exported functions over plover::Recogniser.
#include "plover.h"

#include "log.h"
#include "recogniser.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

// Wraps plover::Recogniser in a C interface whose opaque handle is a heap-allocated plover_ctx
// owning the recogniser. Init turns its arguments into Settings and builds the handle, process
// runs audio through it and returns the text as a malloc'ed copy, and the two free functions
// release the text and the handle. Init and process catch every exception, so that none crosses
// into a C caller, and turn it into NULL or an error code.
struct plover_ctx {
    std::unique_ptr<plover::Recogniser> recogniser;
};

namespace {

using plover::logLine;

// Rethrows the exception being handled to sort it by type, so it may only be called from inside a
// catch block; with no current exception, the bare throw would end the process.
void logCaught(const char* where) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        logLine("%s: out of memory", where);
    } catch (const std::exception& e) {
        logLine("%s: %s", where, e.what());
    } catch (...) {
        logLine("%s: unknown exception", where);
    }
}

// -1 gives the default; otherwise the value must lie in [low, high].
bool pick(const char* name, int32_t value, int low, int high, int fallback, int& out) {
    // Tested before the range, since -1 lies below every low bound used here. A refused value
    // leaves out untouched.
    if (value == -1) {
        out = fallback;
        return true;
    }
    if (value < low || value > high) {
        logLine("init: %s %d is out of range (%d..%d, or -1)", name, value, low, high);
        return false;
    }
    out = value;
    return true;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* wrapper_canary_init(
    const char* encoder_path, const char* decoder_path, const char* tokens_path, int32_t intra_threads,
    const char* source_language, const char* target_language, int32_t punctuation, int32_t max_tokens,
    int32_t inter_threads, int32_t optimisation, const char* options) {
    try {
        if (!encoder_path || !decoder_path || !tokens_path || !source_language || !target_language) {
            logLine("init: a path or a language is NULL");
            return nullptr;
        }
        if (options && *options) {
            logLine("init: unknown options \"%s\"", options);
            return nullptr;
        }
        plover::Settings s;
        s.encoderPath = encoder_path;
        s.decoderPath = decoder_path;
        s.tokensPath = tokens_path;
        s.sourceLanguage = source_language;
        s.targetLanguage = target_language;
        int pnc = 1;
        // The chain stops at the first refused value, so only that one is logged. The token limit
        // accepts 65536 but refuses 65537.
        if (!pick("intra-op threads", intra_threads, 1, 256, 2, s.intraThreads) ||
            !pick("punctuation", punctuation, 0, 1, 1, pnc) ||
            !pick("token limit", max_tokens, 1, 1 << 16, 256, s.maxTokens) ||
            !pick("inter-op threads", inter_threads, 1, 256, 1, s.interThreads) ||
            !pick("optimisation level", optimisation, 0, 3, 3, s.optimisation))
            return nullptr;
        // pick writes through an int reference, so the flag passes through pnc before it becomes a
        // bool.
        s.punctuation = pnc == 1;
        auto recogniser = plover::Recogniser::create(s);
        if (!recogniser) return nullptr;
        auto* ctx = new plover_ctx{std::move(recogniser)};
        logLine("init: ready (%s -> %s, %d threads)", s.sourceLanguage.c_str(), s.targetLanguage.c_str(),
                s.intraThreads);
        return ctx;
    } catch (...) {
        logCaught("init");
        return nullptr;
    }
}

__attribute__((visibility("default"))) int32_t wrapper_canary_process(void* handle, float* samples, int32_t n,
                                                                     int32_t sample_rate, char** out_text) {
    // Cleared before any check, so every error return leaves the caller with NULL rather than a
    // stale pointer.
    if (out_text) *out_text = nullptr;
    if (!handle || !out_text || n < 0 || (n > 0 && !samples)) return PLOVER_ERR_ARGUMENT;
    if (sample_rate != 16000) {
        logLine("process: sample rate %d is not 16000", sample_rate);
        return PLOVER_ERR_SAMPLE_RATE;
    }
    try {
        std::string text;
        // Zero samples skip the model and still yield an allocated empty string, which the caller
        // must free too.
        if (n > 0) {
            const int rc = static_cast<plover_ctx*>(handle)->recogniser->recognise(samples, n, text);
            if (rc != PLOVER_OK) return rc;
        }
        char* copy = static_cast<char*>(std::malloc(text.size() + 1));
        if (!copy) return PLOVER_ERR_MEMORY;
        // The extra byte carries the terminating zero: a 5-byte text takes 6 bytes.
        std::memcpy(copy, text.c_str(), text.size() + 1);
        *out_text = copy;
        return PLOVER_OK;
    } catch (...) {
        logCaught("process");
        return PLOVER_ERR_MEMORY;
    }
}

// Pairs with the malloc in wrapper_canary_process, so the text is freed by the same C runtime that
// allocated it.
__attribute__((visibility("default"))) void wrapper_canary_free_string(const char* text) {
    std::free(const_cast<char*>(text));
}

__attribute__((visibility("default"))) void wrapper_canary_free(void* handle) {
    // The cast restores the type that init allocated, so that delete also destroys the recogniser;
    // deleting NULL does nothing.
    delete static_cast<plover_ctx*>(handle);
}

}  // extern "C"

#pragma once

#include "platform/NativeLoaderPort.h"

#include <cstdint>

namespace varnel {

class FfiLoader;

// The exported functions of the language-model library (libgrebe): four
// required, the abortable generation and the token count, which a library
// built before them lacks (then a generation given up on runs to its end,
// and a prompt is sent without its count).
// The returned text belongs to the library until freeText; the handle until
// free.
class LlmBindings {
public:
    // Opens libgrebe at grebePath (empty: the resolved one) through
    // FfiLoader::loadLlama and binds the four; throws when the library
    // cannot be checked, opened or bound.
    LlmBindings(FfiLoader& loader, const QString& grebePath = QString());

    NativeHandle library = nullptr;

    void* (*init)(const char* modelPath, int32_t gpuLayers, int32_t contextSize) = nullptr;
    char* (*generate)(void* model, const char* prompt, int32_t maxTokens, float temperature) = nullptr;
    // Asks shouldAbort(data) before each token; nonzero ends it with null.
    char* (*generateAbortable)(void* model, const char* prompt, int32_t maxTokens, float temperature,
                               int32_t (*shouldAbort)(void* data), void* data) = nullptr;
    // The prompt's token count, or -1.
    int32_t (*countTokens)(void* model, const char* prompt) = nullptr;
    void (*freeText)(char* text) = nullptr;
    void (*free)(void* model) = nullptr;
};

}  // namespace varnel

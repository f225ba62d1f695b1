#pragma once

#include "platform/NativeLoaderPort.h"

#include <cstdint>

namespace varnel {

class FfiLoader;

// The four exported functions of the language-model library (libgrebe).
// The returned text belongs to the library until freeText; the handle until
// free.
class LlmBindings {
public:
    // Opens libgrebe at grebePath (empty: the resolved one) through
    // FfiLoader::loadLlama and binds all four; throws when the library
    // cannot be checked, opened or bound.
    LlmBindings(FfiLoader& loader, const QString& grebePath = QString());

    NativeHandle library = nullptr;

    void* (*init)(const char* modelPath, int32_t gpuLayers, int32_t contextSize) = nullptr;
    char* (*generate)(void* model, const char* prompt, int32_t maxTokens, float temperature) = nullptr;
    void (*freeText)(char* text) = nullptr;
    void (*free)(void* model) = nullptr;
};

}  // namespace varnel

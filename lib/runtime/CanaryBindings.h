/*
 * Holds the canary library's handle and the C function pointers that the constructor binds,
 * through which callers reach the engine.
 */
#pragma once

#include "platform/NativeLoaderPort.h"

#include <cstdint>

namespace varnel {

// The constructor takes only a reference, so this declaration is enough here.
class FfiLoader;

// The exported functions of the canary engine library (libplover).
class CanaryBindings {
public:
    explicit CanaryBindings(FfiLoader& loader);

    NativeHandle library = nullptr;

    void* (*init)(const char* encoderPath, const char* decoderPath, const char* tokensPath, int32_t, const char*,
                  const char*, int32_t, int32_t, int32_t, int32_t, const char*) = nullptr;
    int32_t (*process)(void* ctx, float* pcm, int32_t n, int32_t sampleRate, char** outText) = nullptr;
    void (*freeString)(const char* text) = nullptr;
    void (*free)(void* ctx) = nullptr;
};

}  // namespace varnel

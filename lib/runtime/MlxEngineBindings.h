#pragma once

#include "platform/NativeLoaderPort.h"

#include <cstdint>

namespace varnel {

class FfiLoader;

// The exported functions of the MLX speech engine library (libmerlin).
class MlxEngineBindings {
public:
    explicit MlxEngineBindings(FfiLoader& loader);

    NativeHandle library = nullptr;
    bool available = false;

    int32_t (*init)(void** out, const char* weightsPath, const char* vocabPath) = nullptr;
    void (*free)(void* ctx) = nullptr;
    void (*freeText)(const char* text) = nullptr;
    const char* (*decodeGreedy)(void* ctx, float* pcm, int32_t n) = nullptr;
    void* (*initStream)(void* ctx) = nullptr;
    void (*freeStream)(void* stream) = nullptr;
    const char* (*pushAudio)(void* ctx, void* stream, float* pcm, int32_t n) = nullptr;
    void (*resetStream)(void* ctx, void* stream) = nullptr;
    void (*reset)(void* ctx) = nullptr;
};

// What the library's decoders answer while decoding is not implemented.
inline constexpr char kMlxNotImplemented[] = "[mlx_wrapper: decode not implemented yet]";

}  // namespace varnel

#pragma once

#include "platform/NativeLoaderPort.h"

#include <cstdint>

namespace varnel {

class FfiLoader;

// The binding of the echo canceller libkite (libs-aec): its three functions,
// looked up once. The handle is the library's; FfiAec owns the one it makes.
class AecBindings {
public:
    // Opens libkite through the loader (integrity-checked) and binds the
    // three functions; a refused or missing library or function throws.
    explicit AecBindings(FfiLoader& loader);
    // Over an already opened library (tests: a stand-in).
    AecBindings(FfiLoader& loader, NativeHandle library);

    NativeHandle library = nullptr;
    void* (*init)(int32_t sampleRate, int32_t frameSize, int32_t filterLength) = nullptr;
    int32_t (*process)(void* handle, const float* near, const float* far, int32_t n, float* out, float* cancelledRatio,
                       float* frameScores) = nullptr;
    void (*free)(void* handle) = nullptr;
};

}  // namespace varnel

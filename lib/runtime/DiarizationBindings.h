#pragma once

#include "platform/NativeLoaderPort.h"

#include <QString>

#include <cstdint>

namespace varnel {

class FfiLoader;

// The binding of the diarization library libsnipe (libs-diarization): its
// four functions, looked up once. The context and the reply texts are the
// library's; FfiDiarization frees them with its two free functions.
class DiarizationBindings {
public:
    // Opens libsnipe through FfiLoader::loadDiarization (ONNX Runtime first)
    // and binds the four functions; a missing library or function throws.
    explicit DiarizationBindings(FfiLoader& loader);
    // Over an already opened library (tests: a scripted stand-in).
    DiarizationBindings(FfiLoader& loader, NativeHandle library);

    NativeHandle library = nullptr;
    void* (*init)(const char* segmentationModel, const char* embeddingModel, int32_t threads, int32_t speakers,
                  float minRegionSeconds, float clusterThreshold, float speechThreshold) = nullptr;
    int32_t (*process)(void* context, const float* samples, int32_t count, int32_t sampleRate, char** reply) = nullptr;
    void (*freeString)(char* text) = nullptr;
    void (*free)(void* context) = nullptr;
};

}  // namespace varnel

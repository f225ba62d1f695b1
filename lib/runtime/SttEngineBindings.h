#pragma once

#include "platform/NativeLoaderPort.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <memory>

namespace varnel {

class FfiLoader;
class VadSession;

// The exported functions of the ONNX speech engine library (libkestrel):
// thirteen required, and the per-stream group bound whole or not at all.
class SttEngineBindings : public std::enable_shared_from_this<SttEngineBindings> {
public:
    explicit SttEngineBindings(FfiLoader& loader);
    // The object registered when the library could not be bound: no entries,
    // and library() throws.
    static std::shared_ptr<SttEngineBindings> unbound();

    NativeHandle library() const;
    bool isBound() const { return library_ != nullptr; }

    int32_t (*init)(void** out, const char* vadModel, const char* asrModel, const char* lmPath, const char* vocab,
                    int32_t useGpu) = nullptr;
    float (*vad)(void* ctx, float* pcm, int32_t n) = nullptr;
    int32_t (*vadInit)(void** out, const char* vadModel) = nullptr;
    const char* (*decodeGreedy)(void* ctx, float* pcm, int32_t n) = nullptr;
    const char* (*decodeBeam)(void* ctx, float* pcm, int32_t n, int32_t beamWidth, float lmAlpha, float lmBeta) = nullptr;
    void (*reset)(void* ctx) = nullptr;
    void (*freeText)(const char* text) = nullptr;
    void (*free)(void* ctx) = nullptr;
    void (*setMelStats)(float* mean, float* stddev, int32_t n) = nullptr;
    void (*resetMelStats)() = nullptr;
    int32_t (*getCustomMelStatsActive)() = nullptr;
    const char* (*pushAudio)(void* ctx, float* pcm, int32_t n) = nullptr;
    void (*resetStream)(void* ctx) = nullptr;

    void* (*initStream)(void* ctx) = nullptr;
    void (*freeStream)(void* stream) = nullptr;
    const char* (*decodeGreedyWithStream)(void* ctx, void* stream, float* pcm, int32_t n) = nullptr;

    bool hasStreams() const { return initStream != nullptr; }

    // A voice-activity session on the model, or none (no library, or the
    // model does not load). Call on an object owned by a shared_ptr.
    std::unique_ptr<VadSession> createVad(const QString& vadModelPath) const;
    // Installs 64 means and 64 deviations as the process-wide mel
    // normalisation. A list shorter than 64 raises std::out_of_range; a
    // zero, negative or non-finite deviation, or a non-finite mean, raises
    // ArgumentError naming the band; both before any native call.
    // Unbound bindings raise StateError.
    void setMelStatistics(const QList<double>& mean, const QList<double>& stddev) const;
    // Brings back the library's built-in statistics; unbound bindings raise
    // StateError.
    void resetMelStatistics() const;
    // True while statistics set through setMelStatistics are in force; false
    // for unbound bindings.
    bool customMelStatsActive() const;

private:
    SttEngineBindings() = default;
    NativeHandle library_ = nullptr;
};

// A copy of a text the library returned, which is handed back to `release`.
inline QString takeNativeText(const char* text, void (*release)(const char*)) {
    const QString copy = QString::fromUtf8(text);
    release(text);
    return copy;
}

}  // namespace varnel

#pragma once

#include "platform/NativeLoaderPort.h"

#include <QString>
#include <cstdint>

namespace varnel {

class FfiLoader;

// The main loop's binding of the native audio library (libosprey): the
// device list, capabilities, level meter and input volume that the device
// services use. Capture and filtering run in the audio worker, which binds
// its own copy. Only the library and the capture functions are required; an
// older library without one of the optional groups keeps that group empty
// (every entry null) after one console line.
class AudioBindings {
public:
    // Opens libosprey through the loader (integrity-checked); a refused or
    // missing library, or a missing capture function, throws.
    explicit AudioBindings(FfiLoader& loader);

    NativeHandle library = nullptr;

    // capture (required)
    void* (*init)(int32_t outputRate, int32_t denoise, const char* deviceId) = nullptr;
    int32_t (*read)(void* ctx, int32_t durationMs, int16_t* out, int32_t maxOut, float* rms, float* peak) = nullptr;
    void (*stop)(void* ctx) = nullptr;
    void (*free)(void* ctx) = nullptr;

    // signal processing (optional)
    void* (*resamplerInit)(int32_t inRate, int32_t outRate, int32_t quality) = nullptr;
    int32_t (*resample)(void* r, const float* in, int32_t nIn, float* out, int32_t maxOut) = nullptr;
    void (*resamplerFree)(void* r) = nullptr;
    void* (*hpfInit)(void* ctx, float cutoffHz, float q) = nullptr;
    void (*hpfProcess)(void* h, float* samples, int32_t n) = nullptr;
    void (*hpfFree)(void* h) = nullptr;
    void (*depopProcess)(void* ctx, float* samples, int32_t n, float coefficient) = nullptr;
    void* (*agcInit)(void* ctx, float targetDb, float releaseMs) = nullptr;
    void (*agcProcess)(void* g, float* samples, int32_t n) = nullptr;
    void (*agcFree)(void* g) = nullptr;
    float (*snr)(void* ctx) = nullptr;
    float (*clippingRatio)(void* ctx) = nullptr;
    int32_t (*denoiseStats)(void* ctx, float* out) = nullptr;
    void (*updateNoiseProfile)(void* ctx, int32_t frozen) = nullptr;

    // devices (optional)
    int32_t (*capabilities)() = nullptr;
    char* (*listDevicesJson)() = nullptr;
    void (*freeText)(char* text) = nullptr;

    // level meter (optional)
    void* (*meterOpen)(const char* deviceId) = nullptr;
    int32_t (*meterRead)(void* meter, float* peak, float* rms) = nullptr;
    void (*meterClose)(void* meter) = nullptr;

    // input volume (optional)
    float (*volumeGet)(const char* deviceId) = nullptr;
    int32_t (*volumeSet)(const char* deviceId, float volume) = nullptr;

    bool hasDevices() const { return listDevicesJson != nullptr; }
    bool hasMeter() const { return meterOpen != nullptr; }
    bool hasVolume() const { return volumeGet != nullptr; }

    // Calls with a device id as NUL-terminated UTF-8 (an empty id: NULL, the
    // default device), the copy freed on every path.
    float inputVolume(const QString& deviceId) const;
    int32_t setInputVolume(const QString& deviceId, float volume) const;
};

}  // namespace varnel

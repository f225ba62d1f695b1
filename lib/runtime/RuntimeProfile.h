#pragma once

#include "core/enums/Enums.h"

namespace varnel {

// What a GPU backend and its memory mean for the native runtimes: the GGML
// backend and ONNX provider to load, the model precision and the device
// class. The cpu backend, or less than 4096 MB, is a low-end device
// (int8 models); below 10240 MB mid-range, else high-end (fp32 models).
struct RuntimeProfile {
    static constexpr int kMidRangeMb = 4096;
    static constexpr int kHighEndMb = 10240;

    GgmlBackend ggml = GgmlBackend::cpu;
    OnnxProvider onnx = OnnxProvider::cpu;
    GigaamPrecision precision = GigaamPrecision::int8;
    DeviceProfile deviceClass = DeviceProfile::lowEnd;

    static RuntimeProfile derive(GpuBackend backend, int vramMb);
};

}  // namespace varnel

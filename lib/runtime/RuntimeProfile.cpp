/*
 * Maps a GPU backend and its memory to a fixed set of runtime choices, without asking the system.
 */
#include "runtime/RuntimeProfile.h"

namespace varnel {

RuntimeProfile RuntimeProfile::derive(GpuBackend backend, int vramMb) {
    RuntimeProfile p;
    p.ggml = backend == GpuBackend::metal ? GgmlBackend::metal : GgmlBackend::cpu;
    p.onnx = OnnxProvider::cpu;
    // The cpu backend is low-end whatever memory is given; with another backend 4095 is low-end,
    // 4096 mid-range and 10240 high-end.
    if (backend == GpuBackend::cpu || vramMb < kMidRangeMb)
        p.deviceClass = DeviceProfile::lowEnd;
    else if (vramMb < kHighEndMb)
        p.deviceClass = DeviceProfile::midRange;
    else
        p.deviceClass = DeviceProfile::highEnd;
    p.precision = backend == GpuBackend::cpu || p.deviceClass == DeviceProfile::lowEnd ? GigaamPrecision::int8
                                                                                        : GigaamPrecision::fp32;
    return p;
}

}  // namespace varnel

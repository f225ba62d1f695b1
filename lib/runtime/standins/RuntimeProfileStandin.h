#pragma once

#include "core/enums/Enums.h"

namespace varnel {

// Stand-in for the runtime profile of the meetings subsystem until it exists:
// the GGML backend and ONNX provider a GPU backend gives.
struct RuntimeProfileStandin {
    GgmlBackend ggml = GgmlBackend::cpu;
    OnnxProvider onnx = OnnxProvider::cpu;

    static RuntimeProfileStandin derive(GpuBackend backend, int /*vramMb*/) {
        RuntimeProfileStandin p;
        p.ggml = backend == GpuBackend::metal ? GgmlBackend::metal : GgmlBackend::cpu;
        p.onnx = OnnxProvider::cpu;
        return p;
    }
};

}  // namespace varnel

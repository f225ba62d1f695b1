#pragma once

#include "core/enums/Enums.h"

#include <QString>
#include <utility>

namespace varnel {

// The backends a file transcription would use on this machine, derived from
// the GPU backend and its video memory.
struct BackendSelection {
    GgmlBackend ggml = GgmlBackend::cpu;
    OnnxProvider onnx = OnnxProvider::cpu;
    GigaamPrecision gigaam = GigaamPrecision::int8;
    DeviceProfile profile = DeviceProfile::lowEnd;

    static BackendSelection forBackend(GpuBackend backend, int videoMemoryMb);
    // How many pieces could be decoded at once, with the reason.
    std::pair<int, QString> fileTranscriptionConcurrency(int cores) const;
    QString textForm() const;
};

}  // namespace varnel

/*
 * Works by thresholds: video memory picks a device profile, the profile picks the model precision,
 * and the core count together with the provider bounds the number of parallel pieces.
 */
#include "meetings/BackendSelection.h"

#include <algorithm>

namespace varnel {

BackendSelection BackendSelection::forBackend(GpuBackend backend, int videoMemoryMb) {
    BackendSelection s;
    const bool cpu = backend == GpuBackend::cpu;
    s.ggml = cpu ? GgmlBackend::cpu : GgmlBackend::metal;
    s.onnx = OnnxProvider::cpu;
    // A CPU backend is lowEnd whatever the memory; otherwise 4095 MB gives lowEnd, 4096 midRange
    // and 10240 highEnd.
    s.profile = cpu || videoMemoryMb < 4096 ? DeviceProfile::lowEnd
                : videoMemoryMb < 10240     ? DeviceProfile::midRange
                                            : DeviceProfile::highEnd;
    s.gigaam = cpu || s.profile == DeviceProfile::lowEnd ? GigaamPrecision::int8 : GigaamPrecision::fp32;
    return s;
}

std::pair<int, QString> BackendSelection::fileTranscriptionConcurrency(int cores) const {
    if (onnx == OnnxProvider::directml) return {1, QStringLiteral("DirectML-forced-sequential")};
    // Half of the cores left after setting one aside, held within 1 to 8: 8 cores give 7 / 2 = 3,
    // and 1 core gives 0, raised to 1.
    const int coreBudget = std::clamp((cores - 1) / 2, 1, 8);
    const int memoryBudget = onnx == OnnxProvider::cpu ? coreBudget : 1;
    const int n = std::min(coreBudget, memoryBudget);
    if (coreBudget == n && memoryBudget == n) return {n, QStringLiteral("core-budget=VRAM-budget")};
    if (coreBudget == n) return {n, QStringLiteral("core-budget")};
    return {n, QStringLiteral("VRAM-budget")};
}

QString BackendSelection::textForm() const {
    return QStringLiteral("BackendSelection(ggml=") + enumName(ggml) + QStringLiteral(", onnx=") + enumName(onnx) +
           QStringLiteral(", gigaam=") + enumName(gigaam) + QStringLiteral(", profile=") + enumName(profile) + u')';
}

}  // namespace varnel

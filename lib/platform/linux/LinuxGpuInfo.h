#pragma once

#include "platform/GpuInfoPort.h"

#include <functional>
#include <optional>
#include <memory>
#include <vector>

namespace varnel {

// The GPU information port on Linux: the GPUs are the DRM devices in sysfs
// (/sys/class/drm/cardN/device). Their memory: AMD's "mem_info_vram_total",
// Intel's local memory ("lmem_total_bytes"), and for NVIDIA, whose driver
// puts nothing in sysfs, NVML (libnvidia-ml.so.1, opened at run time when
// present; nothing is linked). The system memory from /proc/meminfo is only
// logged. No GPU, or a GPU without its own memory reported, gives 0 MB and so
// the low-end class: system memory is never counted as GPU memory here.
//
// The probe runs once per process, off the main loop; every caller that
// arrives while it runs waits for its answer.
class LinuxGpuInfo : public GpuInfoPort {
public:
    explicit LinuxGpuInfo(QString drmRoot = QStringLiteral("/sys/class/drm"),
                          QString meminfoPath = QStringLiteral("/proc/meminfo"),
                          QString nvmlLibrary = QStringLiteral("libnvidia-ml.so.1"));

    QFuture<std::optional<QString>> gpuName() override;
    QFuture<int> vramMb() override;
    QFuture<DeviceProfile> deviceProfile() override;

    // The class of a GPU memory budget: below 4096 MB low-end, below
    // 10240 MB mid-range, else high-end.
    static DeviceProfile profileForVramMb(int vramMb);

    // What one probe found.
    struct Findings {
        std::optional<QString> name;
        int vramMb = 0;
        QString backend = QStringLiteral("cpu");  // "cuda", "vulkan" or "cpu"
        qint64 systemMemoryMb = 0;
        QString source;  // the sysfs card the answer came from
    };
    // The probe itself, synchronous and without logging. nvmlLibrary: the
    // name or path of the NVML library (empty: NVML is not asked).
    static Findings probeSysfs(const QString& drmRoot, const QString& meminfoPath,
                               const QString& nvmlLibrary = QString());
    // Total memory in bytes of the NVIDIA GPU at a PCI address
    // ("0000:01:00.0") through NVML; none without NVML or that device.
    static std::optional<qint64> nvmlMemoryBytes(const QString& nvmlLibrary, const QString& pciAddress);

    int probeRunsForTesting() const;

private:
    struct State {
        bool started = false;
        bool done = false;
        int runs = 0;
        Findings findings;
        std::vector<std::function<void()>> waiters;
    };
    void whenProbed(std::function<void()> then);
    // A future of one field of the findings, once the probe has run.
    template <typename T>
    QFuture<T> answer(std::function<T(const Findings&)> read);

    QString drmRoot_;
    QString meminfoPath_;
    QString nvmlLibrary_;
    std::shared_ptr<State> state_;
};

}  // namespace varnel

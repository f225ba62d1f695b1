#pragma once

#include "platform/GpuInfoPort.h"

#include <functional>
#include <memory>
#include <vector>

namespace varnel {

// The GPU information port on Linux: the GPU's name and memory from the DRM
// devices in sysfs (/sys/class/drm/cardN/device), the system memory from
// /proc/meminfo for the log. No GPU, or a GPU without its own memory
// reported, gives 0 MB and so the low-end class: system memory is never
// counted as GPU memory here.
//
// The probe runs once per process, off the main loop; every caller that
// arrives while it runs waits for its answer.
class LinuxGpuInfo : public GpuInfoPort {
public:
    explicit LinuxGpuInfo(QString drmRoot = QStringLiteral("/sys/class/drm"),
                          QString meminfoPath = QStringLiteral("/proc/meminfo"));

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
    // The probe itself, synchronous and without logging.
    static Findings probeSysfs(const QString& drmRoot, const QString& meminfoPath);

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
    std::shared_ptr<State> state_;
};

}  // namespace varnel

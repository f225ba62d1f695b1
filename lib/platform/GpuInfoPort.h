#pragma once

#include "core/enums/Enums.h"

#include <QFuture>
#include <QString>
#include <optional>

namespace varnel {

// The GPU's name and the GPU memory App may use, probed once per process,
// and the device class derived from that memory.
class GpuInfoPort {
public:
    virtual ~GpuInfoPort() = default;
    virtual QFuture<std::optional<QString>> gpuName() = 0;
    // The GPU memory budget in MB; 0 when no GPU was found.
    virtual QFuture<int> vramMb() = 0;
    virtual QFuture<DeviceProfile> deviceProfile() = 0;
};

}  // namespace varnel

#pragma once

// Stand-in until the real service is built: holds what the runtime
// factories construct it from, nothing more.

#include "core/enums/Enums.h"

#include <QFuture>
#include <functional>

namespace varnel {

class SystemRequirementsChecker {
public:
    using DeviceProfileSource = std::function<QFuture<DeviceProfile>()>;
    explicit SystemRequirementsChecker(DeviceProfileSource source);
    QFuture<DeviceProfile> deviceProfile() const { return source_(); }

private:
    DeviceProfileSource source_;
};

}  // namespace varnel

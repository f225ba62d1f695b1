#pragma once

// Stand-in until the real service is built: holds what the runtime
// factories construct it from, nothing more.

#include "runtime/standins/LinuxDistroDetector.h"

#include <memory>

namespace varnel {

class DependencyInstaller {
public:
    explicit DependencyInstaller(std::shared_ptr<LinuxDistroDetector> detector) : detector(std::move(detector)) {}
    std::shared_ptr<LinuxDistroDetector> detector;
};

}  // namespace varnel

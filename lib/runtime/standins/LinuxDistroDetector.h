#pragma once

// Stand-in until the real service is built: holds what the runtime
// factories construct it from, nothing more.

#include <QString>

namespace varnel {

class LinuxDistroDetector {
public:
    QString osReleasePath = QStringLiteral("/etc/os-release");  // read once, on first use
};

}  // namespace varnel

#pragma once

#include <QStringList>

namespace varnel {

// Registers every platform port with its Linux implementation in the
// service registry. Runs first in the service module, before any service
// is created; no port is created here.
class PlatformModule {
public:
    // Returns the port types in registration order.
    static QStringList registerPorts();
};

}  // namespace varnel

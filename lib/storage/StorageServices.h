#pragma once

#include <memory>

namespace varnel {

class AppPathsPort;
class ServiceRows;

// The service module's rows of the term dictionary, the spell check and the
// export (in the module's order).
void registerTermServices(ServiceRows& rows, std::shared_ptr<AppPathsPort> paths);

}  // namespace varnel

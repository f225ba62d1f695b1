#pragma once

#include <memory>

namespace varnel {

class AppPathsPort;
class ServiceRows;

// The service module's rows of the security services, each group in its
// place of the module's order.

// The audit log in "<app data>/logs".
void registerSecurityAuditLog(ServiceRows& rows, std::shared_ptr<AppPathsPort> paths);
// The data key's encryption and the master password.
void registerEncryptionServices(ServiceRows& rows, std::shared_ptr<AppPathsPort> paths);
// The master password's migration and its marker.
void registerMasterPasswordMigration(ServiceRows& rows, std::shared_ptr<AppPathsPort> paths);

}  // namespace varnel

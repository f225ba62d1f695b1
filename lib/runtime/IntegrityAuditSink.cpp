#include "runtime/IntegrityAuditSink.h"

#include "core/ServiceLocator.h"
#include "storage/security/SecurityAuditLog.h"

namespace varnel {

IntegrityAuditSink IntegrityAudit::over(std::shared_ptr<SecurityAuditLog> log) {
    return [log](AuditEventType type, AuditSeverity severity, const OrderedJson& details) {
        log->log(type, severity, details).waitForFinished();
    };
}

IntegrityAuditSink IntegrityAudit::fromRegistry() {
    if (ServiceLocator::isRegistered<SecurityAuditLog>()) return over(ServiceLocator::get<SecurityAuditLog>());
    return over(std::make_shared<SecurityAuditLog>());
}

}  // namespace varnel

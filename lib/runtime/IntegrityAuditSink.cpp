/*
 * Adapts a SecurityAuditLog to the plain function type that the integrity verifier calls. Each
 * sink shares ownership of its log, so the log lives at least as long as the sink.
 */
#include "runtime/IntegrityAuditSink.h"

#include "core/Json.h"
#include "core/ServiceLocator.h"
#include "storage/security/SecurityAuditLog.h"

namespace varnel {

IntegrityAuditSink IntegrityAudit::over(std::shared_ptr<SecurityAuditLog> log) {
    return [log](AuditEventType type, AuditSeverity severity, const QVariantMap& details) {
        OrderedJson json = OrderedJson::object();
        // QVariantMap iterates in key order, so members are added sorted by key, and each value is
        // stored as a string.
        for (auto it = details.cbegin(); it != details.cend(); ++it) {
            json[it.key().toStdString()] = it.value().toString().toStdString();
        }
        log->log(type, severity, json).waitForFinished();
    };
}

IntegrityAuditSink IntegrityAudit::fromRegistry() {
    if (ServiceLocator::isRegistered<SecurityAuditLog>()) return over(ServiceLocator::get<SecurityAuditLog>());
    return over(std::make_shared<SecurityAuditLog>());
}

}  // namespace varnel

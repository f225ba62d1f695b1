#pragma once

#include "core/enums/Enums.h"

#include <QVariantMap>
#include <functional>
#include <memory>

namespace varnel {

class SecurityAuditLog;

// Where the integrity verifier reports failed checks: the security audit
// log's write (type, severity, details: "event", "library", "reason"),
// returning once the line is written.
using IntegrityAuditSink = std::function<void(AuditEventType, AuditSeverity, const QVariantMap&)>;

// Sinks over the security audit log.
class IntegrityAudit {
public:
    static IntegrityAuditSink over(std::shared_ptr<SecurityAuditLog> log);
    // The registered audit log, or a new one over the application paths.
    static IntegrityAuditSink fromRegistry();
};

}  // namespace varnel

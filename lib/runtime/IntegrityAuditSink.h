#pragma once

#include "core/enums/Enums.h"

#include <QVariantMap>
#include <functional>

namespace varnel {

// Where the integrity verifier reports failed checks: the security audit
// log's write (type, severity, details), returning once the line is written.
using IntegrityAuditSink = std::function<void(AuditEventType, AuditSeverity, const QVariantMap&)>;

}  // namespace varnel

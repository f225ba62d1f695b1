/*
 * Routes the orchestrator's lines to two sinks; section goes through log, so a null logger
 * silences it too, while print does not depend on it.
 */
#include "dictation/OrchestratorLog.h"

#include "core/AppLog.h"
#include "core/FileLogger.h"

namespace varnel {

void OrchestratorLog::log(const QString& line) const {
    if (debugLog_) debugLog_->log(QStringLiteral("orchestrator"), line);
}

void OrchestratorLog::section(const QString& name) const { log(QStringLiteral("=== ") + name + QStringLiteral(" ===")); }

void OrchestratorLog::print(const QString& line) { AppLog::debugPrint(QStringLiteral("[orchestrator] ") + line); }

}  // namespace varnel

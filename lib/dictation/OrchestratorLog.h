#pragma once

#include <QString>
#include <memory>

namespace varnel {

class FileLogger;

// The orchestrator's two logs, shared by the parts it is made of: the
// recognition debug log (tag "orchestrator") and the console
// ("[orchestrator] " + line).
class OrchestratorLog {
public:
    explicit OrchestratorLog(std::shared_ptr<FileLogger> debugLog) : debugLog_(std::move(debugLog)) {}

    // The recognition log; nothing without a debug log.
    void log(const QString& line) const;
    // "=== <name> ===" in the recognition log.
    void section(const QString& name) const;
    // The console.
    static void print(const QString& line);

private:
    std::shared_ptr<FileLogger> debugLog_;
};

}  // namespace varnel

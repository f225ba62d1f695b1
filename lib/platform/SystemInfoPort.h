#pragma once

#include <QFuture>
#include <QString>
#include <QVariantMap>

namespace varnel {

// Operating system, CPU, memory and disk facts for the requirements check,
// the language-model context size and feedback reports.
class SystemInfoPort {
public:
    virtual ~SystemInfoPort() = default;
    // Keys: "os", "osVersion", "kernel", "arch", "cpuModel", "cpuCores",
    // "totalMemoryMb", "availableMemoryMb", "freeDiskMb", "gpu".
    virtual QFuture<QVariantMap> collect() = 0;
    // Total system memory in MB (0 when unknown).
    virtual qint64 totalMemoryMb() = 0;
    // The trimmed standard output of a program; empty on a non-zero exit or
    // when it cannot be started. Never fails.
    virtual QString runCommand(const QString& program, const QStringList& arguments) = 0;
};

}  // namespace varnel

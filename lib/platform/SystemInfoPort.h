#pragma once

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <utility>

namespace varnel {

// The machine described in key/text pairs, in a fixed order.
using SystemInfoEntries = QList<std::pair<QString, QString>>;

// Operating system, CPU, memory and disk facts for the requirements check,
// the language-model context size and feedback reports. Nothing here fails:
// a command that cannot run gives an empty text.
class SystemInfoPort {
public:
    virtual ~SystemInfoPort() = default;
    // Keys: "os", "osVersion", "kernel", "arch", "cpuModel", "cpuCores",
    // "totalMemoryMb", "availableMemoryMb", "freeDiskMb", "gpu".
    virtual QFuture<QVariantMap> collect() = 0;
    // Total system memory in MB (0 when unknown).
    virtual qint64 totalMemoryMb() = 0;

    // The ten entries of a feedback report, in order: "os", "os_version",
    // "qt_version", "locale", "os_details", "gpu", "memory", "disk",
    // "desktop", "session_type".
    virtual QFuture<SystemInfoEntries> collectAll() = 0;
    virtual QFuture<QString> getOsInfo() = 0;
    virtual QFuture<QString> getGpuInfo() = 0;
    virtual QFuture<QString> getMemoryInfo() = 0;
    virtual QFuture<QString> getDiskInfo() = 0;
    // The platform locale's name ("ru_RU").
    virtual QString locale() = 0;
    // The trimmed standard output of a program started directly (no shell);
    // empty on a non-zero exit, when it cannot start or when it runs past
    // the time limit. Completes on the main loop.
    virtual QFuture<QString> runCommand(const QString& program, const QStringList& arguments) = 0;
};

}  // namespace varnel

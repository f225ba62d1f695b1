#pragma once

#include "platform/SystemInfoPort.h"

namespace varnel {

// System facts from /proc, /etc/os-release and a few command-line tools
// (uname, lspci, free, df). The file locations and the commands' time limit
// can be set for tests. Holds no state: every call asks again.
class LinuxSystemInfo : public SystemInfoPort {
public:
    explicit LinuxSystemInfo(QString procRoot = QStringLiteral("/proc"),
                             QString osReleasePath = QStringLiteral("/etc/os-release"), int commandLimitMs = 10000);
    QFuture<QVariantMap> collect() override;
    qint64 totalMemoryMb() override;

    QFuture<SystemInfoEntries> collectAll() override;
    // PRETTY_NAME + "\nArchitecture: " + uname -m
    QFuture<QString> getOsInfo() override;
    // lspci's display controllers, else all of its output, else "unknown".
    QFuture<QString> getGpuInfo() override;
    // "Total RAM: <GiB, one decimal>GB\n" + free -m
    QFuture<QString> getMemoryInfo() override;
    // df -h of the data folder (its nearest existing ancestor).
    QFuture<QString> getDiskInfo() override;
    QString locale() override;
    // A program past the time limit is killed and gives an empty text.
    QFuture<QString> runCommand(const QString& program, const QStringList& arguments) override;

    // The facts, synchronously.
    QVariantMap collectNow();
    // Fields of an os-release text ("PRETTY_NAME", "VERSION_ID", ...), quotes removed.
    static QVariantMap parseOsRelease(const QString& text);
    // The lines of lspci's output that name a display controller, trimmed.
    static QString displayControllers(const QString& lspciOutput);

private:
    QString procRoot_;
    QString osReleasePath_;
    int commandLimitMs_;
};

}  // namespace varnel

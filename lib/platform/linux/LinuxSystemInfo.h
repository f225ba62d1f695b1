#pragma once

#include "platform/SystemInfoPort.h"

namespace varnel {

// System facts from /proc, /etc/os-release and uname. The file locations
// can be moved for tests.
class LinuxSystemInfo : public SystemInfoPort {
public:
    explicit LinuxSystemInfo(QString procRoot = QStringLiteral("/proc"),
                             QString osReleasePath = QStringLiteral("/etc/os-release"));
    QFuture<QVariantMap> collect() override;
    qint64 totalMemoryMb() override;
    QString runCommand(const QString& program, const QStringList& arguments) override;

    // The facts, synchronously.
    QVariantMap collectNow();
    // Fields of an os-release text ("PRETTY_NAME", "VERSION_ID", ...), quotes removed.
    static QVariantMap parseOsRelease(const QString& text);

private:
    QString procRoot_;
    QString osReleasePath_;
};

}  // namespace varnel

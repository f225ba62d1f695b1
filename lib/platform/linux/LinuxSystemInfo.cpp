#include "platform/linux/LinuxSystemInfo.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "runtime/gpu/GpuProbeText.h"

#include <QFile>
#include <QProcess>
#include <QStorageInfo>
#include <QThread>
#include <QtConcurrent/QtConcurrent>

#include <sys/utsname.h>

namespace varnel {

namespace {
QString readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}
}  // namespace

LinuxSystemInfo::LinuxSystemInfo(QString procRoot, QString osReleasePath)
    : procRoot_(std::move(procRoot)), osReleasePath_(std::move(osReleasePath)) {}

QVariantMap LinuxSystemInfo::parseOsRelease(const QString& text) {
    QVariantMap fields;
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        const int eq = line.indexOf(u'=');
        if (eq <= 0) continue;
        QString value = line.mid(eq + 1).trimmed();
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
            value = value.mid(1, value.size() - 2);
        }
        fields.insert(line.left(eq), value);
    }
    return fields;
}

qint64 LinuxSystemInfo::totalMemoryMb() {
    const auto bytes = GpuProbeText::meminfoBytes(readAll(procRoot_ + QStringLiteral("/meminfo")), QStringLiteral("MemTotal"));
    return bytes ? *bytes / 1048576 : 0;
}

QVariantMap LinuxSystemInfo::collectNow() {
    QVariantMap info;
    const QVariantMap os = parseOsRelease(readAll(osReleasePath_));
    info.insert(QStringLiteral("os"), os.value(QStringLiteral("PRETTY_NAME"), QStringLiteral("Linux")));
    info.insert(QStringLiteral("osVersion"), os.value(QStringLiteral("VERSION_ID")));
    struct utsname uts {};
    if (::uname(&uts) == 0) {
        info.insert(QStringLiteral("kernel"), QString::fromLocal8Bit(uts.release));
        info.insert(QStringLiteral("arch"), QString::fromLocal8Bit(uts.machine));
    }
    QString cpuModel;
    int cores = 0;
    for (const QString& line : readAll(procRoot_ + QStringLiteral("/cpuinfo")).split(u'\n')) {
        if (line.startsWith(QStringLiteral("processor"))) ++cores;
        if (cpuModel.isEmpty() && line.startsWith(QStringLiteral("model name"))) cpuModel = line.mid(line.indexOf(u':') + 1).trimmed();
    }
    info.insert(QStringLiteral("cpuModel"), cpuModel);
    info.insert(QStringLiteral("cpuCores"), cores > 0 ? cores : QThread::idealThreadCount());
    const QString meminfo = readAll(procRoot_ + QStringLiteral("/meminfo"));
    const auto total = GpuProbeText::meminfoBytes(meminfo, QStringLiteral("MemTotal"));
    const auto avail = GpuProbeText::meminfoBytes(meminfo, QStringLiteral("MemAvailable"));
    info.insert(QStringLiteral("totalMemoryMb"), total ? *total / 1048576 : 0);
    info.insert(QStringLiteral("availableMemoryMb"), avail ? *avail / 1048576 : 0);
    const QStorageInfo storage(AppPaths::home());
    info.insert(QStringLiteral("freeDiskMb"), storage.isValid() ? storage.bytesAvailable() / 1048576 : 0);
    return info;
}

QFuture<QVariantMap> LinuxSystemInfo::collect() {
    return QtConcurrent::run([this] { return collectNow(); });
}

QString LinuxSystemInfo::runCommand(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForStarted(3000)) {
        AppLog::debugPrint(QStringLiteral("[LinuxSystemInfo] ошибка запуска ") + program + QStringLiteral(": ") + p.errorString());
        return QString();
    }
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        return QString();
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}  // namespace varnel

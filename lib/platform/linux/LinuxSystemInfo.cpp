/*
 * Gathers facts about the machine in two forms. collectNow reads system files and Qt's own queries
 * into a map, and collect runs it on a pool thread; the get functions are coroutines that combine
 * such files with the output of tools started by runCommand, and collectAll awaits them one after
 * another to build an ordered list. Missing files and failed tools end as empty text, zero or
 * "unknown" instead of an error. runCommand works through signals and a timer, so its calling
 * thread needs a running event loop.
 */
#include "platform/linux/LinuxSystemInfo.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/startup/CoTask.h"
#include "core/text/TextFormat.h"
#include "platform/SystemInfoText.h"
#include "runtime/gpu/GpuProbeText.h"

#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QStorageInfo>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrent>

#include <sys/utsname.h>

namespace varnel {

namespace {

// An unreadable file looks the same as an empty one, so the parsers after it simply find no
// fields.
QString systemInfoReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

void printSystemInfo(const QString& line) { AppLog::debugPrint(QStringLiteral("[LinuxSystemInfo] ") + line); }

// A variable that is set but empty counts as unset.
QString systemInfoEnvironment(const char* name) {
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QStringLiteral("unknown") : value;
}

}  // namespace

LinuxSystemInfo::LinuxSystemInfo(QString procRoot, QString osReleasePath, int commandLimitMs)
    : procRoot_(std::move(procRoot)), osReleasePath_(std::move(osReleasePath)), commandLimitMs_(commandLimitMs) {}

// Example: the line PRETTY_NAME="Debian GNU/Linux" gives the key PRETTY_NAME and the value without
// quotes. When a key is repeated, the last line wins.
QVariantMap LinuxSystemInfo::parseOsRelease(const QString& text) {
    QVariantMap fields;
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        const int eq = line.indexOf(u'=');
        // Skips lines without an equals sign (-1) and lines with nothing before it (0).
        if (eq <= 0) continue;
        QString value = line.mid(eq + 1).trimmed();
        // Only a matching pair is removed. The size check keeps a value that is one lone quote
        // from being taken as both its start and its end.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
            value = value.mid(1, value.size() - 2);
        }
        fields.insert(line.left(eq), value);
    }
    return fields;
}

qint64 LinuxSystemInfo::totalMemoryMb() {
    const auto bytes = GpuProbeText::meminfoBytes(systemInfoReadAll(procRoot_ + QStringLiteral("/meminfo")), QStringLiteral("MemTotal"));
    // Bytes to whole MiB, rounded down: 16777216000 / 1048576 = 16000. A missing MemTotal gives 0.
    return bytes ? *bytes / 1048576 : 0;
}

QVariantMap LinuxSystemInfo::collectNow() {
    QVariantMap info;
    const QVariantMap os = parseOsRelease(systemInfoReadAll(osReleasePath_));
    // The fallback "Linux" covers a missing file or field. osVersion has no fallback, so without
    // VERSION_ID it is an invalid QVariant.
    info.insert(QStringLiteral("os"), os.value(QStringLiteral("PRETTY_NAME"), QStringLiteral("Linux")));
    info.insert(QStringLiteral("osVersion"), os.value(QStringLiteral("VERSION_ID")));
    struct utsname uts {};
    // If uname fails, the kernel and arch keys are absent from the map rather than empty.
    if (::uname(&uts) == 0) {
        info.insert(QStringLiteral("kernel"), QString::fromLocal8Bit(uts.release));
        info.insert(QStringLiteral("arch"), QString::fromLocal8Bit(uts.machine));
    }
    QString cpuModel;
    int cores = 0;
    for (const QString& line : systemInfoReadAll(procRoot_ + QStringLiteral("/cpuinfo")).split(u'\n')) {
        // Counts one "processor" line per logical CPU, so hyper-threads are included. The model
        // name is taken from the first CPU that states one and stays empty if none does.
        if (line.startsWith(QStringLiteral("processor"))) ++cores;
        if (cpuModel.isEmpty() && line.startsWith(QStringLiteral("model name"))) cpuModel = line.mid(line.indexOf(u':') + 1).trimmed();
    }
    info.insert(QStringLiteral("cpuModel"), cpuModel);
    // When no such line was found, Qt's thread count stands in, so the value is not 0.
    info.insert(QStringLiteral("cpuCores"), cores > 0 ? cores : QThread::idealThreadCount());
    // One read serves both values, so total and available come from the same snapshot.
    const QString meminfo = systemInfoReadAll(procRoot_ + QStringLiteral("/meminfo"));
    const auto total = GpuProbeText::meminfoBytes(meminfo, QStringLiteral("MemTotal"));
    const auto avail = GpuProbeText::meminfoBytes(meminfo, QStringLiteral("MemAvailable"));
    info.insert(QStringLiteral("totalMemoryMb"), total ? *total / 1048576 : 0);
    info.insert(QStringLiteral("availableMemoryMb"), avail ? *avail / 1048576 : 0);
    const QStorageInfo storage(AppPaths::home());
    info.insert(QStringLiteral("freeDiskMb"), storage.isValid() ? storage.bytesAvailable() / 1048576 : 0);
    return info;
}

QFuture<QVariantMap> LinuxSystemInfo::collect() {
    // The task uses this object on another thread, so the object must live until the future has
    // finished.
    return QtConcurrent::run([this] { return collectNow(); });
}

QFuture<QString> LinuxSystemInfo::runCommand(const QString& program, const QStringList& arguments) {
    // Shared because a QPromise can be moved but not copied, while settle is copied into several
    // signal handlers.
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    auto* process = new QProcess;
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // A program that reads its input gets end of file at once instead of waiting for it until the
    // limit.
    process->setStandardInputFile(QProcess::nullDevice());
    auto done = std::make_shared<bool>(false);
    // The end of the process, a failed start and the time limit compete here, and the first one
    // decides the answer. The flag keeps a later one from finishing the promise twice. deleteLater
    // is needed because this runs inside a signal handler of the process; the timer is its child
    // and goes with it.
    auto settle = [promise, done, process](const QString& text) {
        if (*done) return;
        *done = true;
        promise->addResult(text);
        promise->finish();
        process->deleteLater();
    };
    QObject::connect(process, &QProcess::finished, process, [process, settle](int code, QProcess::ExitStatus status) {
        // Output counts only after a normal exit with code 0. A crash or another code gives an
        // empty text, even if something was printed.
        settle(status == QProcess::NormalExit && code == 0 ? QString::fromUtf8(process->readAllStandardOutput()).trimmed()
                                                          : QString());
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, program, settle, done](QProcess::ProcessError error) {
        // Only a failed start is handled here, because finished is not emitted for it. After a
        // crash finished still arrives and settles the call.
        if (error != QProcess::FailedToStart || *done) return;
        printSystemInfo(QStringLiteral("ошибка запуска ") + program + QStringLiteral(": ") + process->errorString());
        settle(QString());
    });
    auto* limit = new QTimer(process);
    limit->setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the limit is the stated one.
    limit->setTimerType(Qt::PreciseTimer);
    const int limitMs = commandLimitMs_;
    QObject::connect(limit, &QTimer::timeout, process, [process, program, settle, done, limitMs] {
        if (*done) return;
        // Whole seconds print without a fraction: 10000 ms gives 10, while 1500 ms goes through
        // formatReal as 1.5.
        const QString seconds = limitMs % 1000 == 0 ? QString::number(limitMs / 1000) : formatReal(limitMs / 1000.0);
        printSystemInfo(program + QStringLiteral(" не ответил за ") + seconds + QStringLiteral(" с — остановлен"));
        // The answer is given before the kill. The wait afterwards blocks this thread for at most
        // one second.
        settle(QString());
        process->disconnect();
        process->kill();
        process->waitForFinished(1000);
    });
    // Started before the program, so the launch counts towards the limit.
    limit->start(commandLimitMs_);
    process->start(program, arguments, QIODevice::ReadOnly);
    return promise->future();
}

QString LinuxSystemInfo::locale() { return QLocale::system().name(); }

QString LinuxSystemInfo::displayControllers(const QString& lspciOutput) {
    QStringList kept;
    for (const QString& line : lspciOutput.split(u'\n')) {
        if (line.contains(QStringLiteral("VGA compatible controller")) || line.contains(QStringLiteral("3D controller")) ||
            line.contains(QStringLiteral("Display controller"))) {
            kept << line.trimmed();
        }
    }
    return kept.join(u'\n');
}

namespace {

// The path is taken by value so that it lives in the coroutine's own frame across the co_await;
// self is a plain pointer and must outlive the call. If uname fails, the text simply ends after
// "Architecture: ".
CoResult<QString> systemInfoOs(LinuxSystemInfo* self, QString osReleasePath) {
    printSystemInfo(QStringLiteral("getOsInfo"));
    const QString pretty = LinuxSystemInfo::parseOsRelease(systemInfoReadAll(osReleasePath)).value(QStringLiteral("PRETTY_NAME")).toString();
    QFuture<QString> arch = self->runCommand(QStringLiteral("uname"), {QStringLiteral("-m")});
    co_return pretty + QStringLiteral("\nArchitecture: ") + co_await arch;
}

CoResult<QString> systemInfoGpu(LinuxSystemInfo* self) {
    printSystemInfo(QStringLiteral("getGpuInfo"));
    QFuture<QString> run = self->runCommand(QStringLiteral("lspci"), {});
    const QString out = co_await run;
    // An empty output covers a missing lspci, a failure and a timeout alike.
    if (out.isEmpty()) co_return QStringLiteral("unknown");
    const QString kept = LinuxSystemInfo::displayControllers(out);
    co_return kept.isEmpty() ? out : kept;
}

CoResult<QString> systemInfoMemory(LinuxSystemInfo* self, QString procRoot) {
    printSystemInfo(QStringLiteral("getMemoryInfo"));
    const auto bytes = GpuProbeText::meminfoBytes(systemInfoReadAll(procRoot + QStringLiteral("/meminfo")), QStringLiteral("MemTotal"));
    // Bytes to GiB: 8589934592 / 1073741824 = 8, shown with one decimal.
    const QString size = bytes && *bytes >= 1 ? formatFixed(double(*bytes) / 1073741824.0, 1) : QStringLiteral("unknown");
    QFuture<QString> run = self->runCommand(QStringLiteral("free"), {QStringLiteral("-m")});
    co_return QStringLiteral("Total RAM: ") + size + QStringLiteral("GB\n") + co_await run;
}

CoResult<QString> systemInfoDisk(LinuxSystemInfo* self) {
    printSystemInfo(QStringLiteral("getDiskInfo"));
    // df reports an error for a path that does not exist, and the data folder may not have been
    // created yet.
    QFuture<QString> run = self->runCommand(QStringLiteral("df"), {QStringLiteral("-h"), nearestExistingFolder(AppPaths::dataDir())});
    co_return co_await run;
}

// The tools run in sequence, not in parallel. With the default limit of 10 s, four tools that hang
// (uname, lspci, free, df) can hold the result back for about 40 s. The entries keep the order in
// which they are appended.
CoResult<SystemInfoEntries> systemInfoAll(LinuxSystemInfo* self) {
    printSystemInfo(QStringLiteral("collectAll"));
    SystemInfoEntries entries;
    entries.append({QStringLiteral("os"), QStringLiteral("linux")});
    // This is the kernel's version; the distribution's name arrives in os_details.
    entries.append({QStringLiteral("os_version"), QSysInfo::kernelVersion()});
    entries.append({QStringLiteral("qt_version"), QString::fromLatin1(qVersion())});
    entries.append({QStringLiteral("locale"), self->locale()});
    QFuture<QString> os = self->getOsInfo();
    entries.append({QStringLiteral("os_details"), co_await os});
    QFuture<QString> gpu = self->getGpuInfo();
    entries.append({QStringLiteral("gpu"), co_await gpu});
    QFuture<QString> memory = self->getMemoryInfo();
    entries.append({QStringLiteral("memory"), co_await memory});
    QFuture<QString> disk = self->getDiskInfo();
    entries.append({QStringLiteral("disk"), co_await disk});
    entries.append({QStringLiteral("desktop"), systemInfoEnvironment("XDG_CURRENT_DESKTOP")});
    entries.append({QStringLiteral("session_type"), systemInfoEnvironment("XDG_SESSION_TYPE")});
    printSystemInfo(QStringLiteral("собрано %1 полей").arg(entries.size()));
    co_return entries;
}

}  // namespace

QFuture<QString> LinuxSystemInfo::getOsInfo() { return systemInfoOs(this, osReleasePath_).future(); }
QFuture<QString> LinuxSystemInfo::getGpuInfo() { return systemInfoGpu(this).future(); }
QFuture<QString> LinuxSystemInfo::getMemoryInfo() { return systemInfoMemory(this, procRoot_).future(); }
QFuture<QString> LinuxSystemInfo::getDiskInfo() { return systemInfoDisk(this).future(); }
QFuture<SystemInfoEntries> LinuxSystemInfo::collectAll() { return systemInfoAll(this).future(); }

}  // namespace varnel

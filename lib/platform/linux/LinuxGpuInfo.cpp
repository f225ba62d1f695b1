#include "platform/linux/LinuxGpuInfo.h"

#include "core/AppLog.h"
#include "runtime/gpu/GpuProbeText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrent>

namespace varnel {

namespace {
QString readTrimmed(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll()).trimmed();
}

QString vendorName(const QString& vendorId) {
    if (vendorId == QLatin1String("0x10de")) return QStringLiteral("NVIDIA");
    if (vendorId == QLatin1String("0x1002")) return QStringLiteral("AMD");
    if (vendorId == QLatin1String("0x8086")) return QStringLiteral("Intel");
    if (vendorId == QLatin1String("0x1af4")) return QStringLiteral("Virtio");
    return QString();
}

void print(const QString& line) { AppLog::debugPrint(QStringLiteral("[LinuxGpuInfo] ") + line); }
}  // namespace

LinuxGpuInfo::LinuxGpuInfo(QString drmRoot, QString meminfoPath)
    : drmRoot_(std::move(drmRoot)), meminfoPath_(std::move(meminfoPath)), state_(std::make_shared<State>()) {}

DeviceProfile LinuxGpuInfo::profileForVramMb(int vramMb) {
    if (vramMb < 4096) return DeviceProfile::lowEnd;
    if (vramMb < 10240) return DeviceProfile::midRange;
    return DeviceProfile::highEnd;
}

LinuxGpuInfo::Findings LinuxGpuInfo::probeSysfs(const QString& drmRoot, const QString& meminfoPath) {
    Findings found;
    if (const auto bytes = GpuProbeText::meminfoBytes(readTrimmed(meminfoPath), QStringLiteral("MemTotal"))) {
        found.systemMemoryMb = *bytes / 1048576;
    }
    static const QRegularExpression cardName(QStringLiteral("^card\\d+$"));
    QDir root(drmRoot);
    QStringList cards = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    cards.sort();
    qint64 bestVram = -1;
    for (const QString& card : cards) {
        if (!cardName.match(card).hasMatch()) continue;  // connectors like card0-HDMI-A-1
        const QString device = root.filePath(card) + QStringLiteral("/device");
        const QString vendorId = readTrimmed(device + QStringLiteral("/vendor"));
        if (vendorId.isEmpty()) continue;
        const QString deviceId = readTrimmed(device + QStringLiteral("/device"));
        QString driver;
        for (const QString& line : readTrimmed(device + QStringLiteral("/uevent")).split(u'\n')) {
            if (line.startsWith(QStringLiteral("DRIVER="))) driver = line.mid(7).trimmed();
        }
        qint64 vramBytes = 0;
        bool ok = false;
        const qint64 v = readTrimmed(device + QStringLiteral("/mem_info_vram_total")).toLongLong(&ok);
        if (ok && v > 0) vramBytes = v;
        if (vramBytes <= bestVram) continue;
        bestVram = vramBytes;
        QString vendor = vendorName(vendorId);
        QString name = vendor.isEmpty() ? QStringLiteral("GPU") : vendor + QStringLiteral(" GPU");
        QStringList details;
        if (!driver.isEmpty()) details << driver;
        details << vendorId.mid(2) + u':' + deviceId.mid(2);
        found.name = name + QStringLiteral(" (") + details.join(QStringLiteral(", ")) + u')';
        found.vramMb = static_cast<int>(std::min<qint64>(vramBytes / 1048576, std::numeric_limits<int>::max()));
        found.source = card;
        if (found.vramMb > 0) {
            found.backend = vendorId == QLatin1String("0x10de") ? QStringLiteral("cuda") : QStringLiteral("vulkan");
        } else {
            found.backend = QStringLiteral("cpu");
        }
    }
    return found;
}

void LinuxGpuInfo::whenProbed(std::function<void()> then) {
    auto state = state_;
    if (state->done) {
        then();
        return;
    }
    state->waiters.push_back(std::move(then));
    if (state->started) return;
    state->started = true;
    ++state->runs;
    print(QStringLiteral("начинаю определение GPU..."));
    auto* watcher = new QFutureWatcher<Findings>(QCoreApplication::instance());
    QObject::connect(watcher, &QFutureWatcher<Findings>::finished, watcher, [state, watcher] {
        Findings found;
        try {
            found = watcher->result();
        } catch (const std::exception& e) {
            print(QStringLiteral("sysfs exception: ") + QString::fromUtf8(e.what()));
        }
        watcher->deleteLater();
        print(QStringLiteral("system memory: total=") + QString::number(found.systemMemoryMb) + QStringLiteral("MB"));
        if (found.name) {
            print(QStringLiteral("GPU name: ") + *found.name);
        } else {
            print(QStringLiteral("GPU не найден в sysfs — VRAM 0MB"));
        }
        if (found.name && found.vramMb > 0) {
            print(QStringLiteral("VRAM из sysfs: ") + QString::number(found.vramMb) + QStringLiteral("MB"));
        } else if (found.name) {
            print(QStringLiteral("VRAM не сообщается драйвером — 0MB"));
        }
        state->findings = found;
        state->done = true;
        auto waiters = std::move(state->waiters);
        state->waiters.clear();
        for (auto& w : waiters) w();
    });
    const QString drmRoot = drmRoot_, meminfo = meminfoPath_;
    watcher->setFuture(QtConcurrent::run([drmRoot, meminfo] { return probeSysfs(drmRoot, meminfo); }));
}

template <typename T>
QFuture<T> LinuxGpuInfo::answer(std::function<T(const Findings&)> read) {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    auto state = state_;
    whenProbed([promise, state, read] {
        promise->addResult(read(state->findings));
        promise->finish();
    });
    return promise->future();
}

QFuture<std::optional<QString>> LinuxGpuInfo::gpuName() {
    return answer<std::optional<QString>>([](const Findings& f) { return f.name; });
}

QFuture<int> LinuxGpuInfo::vramMb() {
    return answer<int>([](const Findings& f) { return f.vramMb; });
}

QFuture<DeviceProfile> LinuxGpuInfo::deviceProfile() {
    return answer<DeviceProfile>([](const Findings& f) {
        const DeviceProfile profile = profileForVramMb(f.vramMb);
        AppLog::log(QStringLiteral("[device-profile] backend=") + f.backend + QStringLiteral(" vram=") +
                        QString::number(f.vramMb) + QStringLiteral("MB → ") + deviceProfileText(profile),
                    QStringLiteral("setup"));
        return profile;
    });
}

int LinuxGpuInfo::probeRunsForTesting() const { return state_->runs; }

}  // namespace varnel

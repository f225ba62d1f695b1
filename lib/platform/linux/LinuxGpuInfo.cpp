/*
 * Probes sysfs for graphics cards once on a pool thread, keeps the findings in a shared state and
 * answers the questions from them. A question queues a callback; the first one starts the probe,
 * later ones join the queue, and once the probe is done they are answered at once. The findings
 * are stored and the callbacks run on the thread that asked first, where the watcher lives. The
 * state has no lock, so all questions belong on that thread; it is shared so that a running probe
 * can outlast the object.
 */
#include "platform/linux/LinuxGpuInfo.h"

#include "core/AppLog.h"
#include "runtime/gpu/GpuProbeText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrent>

#include <dlfcn.h>

namespace varnel {

namespace {
// An unreadable file and a blank one both give an empty string, which the card loop treats as a
// missing value.
QString readTrimmed(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll()).trimmed();
}

// The ids are matched as sysfs prints them, in lower case with the 0x prefix. An unknown one gives
// an empty name, and the card is then called plain "GPU".
QString vendorName(const QString& vendorId) {
    if (vendorId == QLatin1String("0x10de")) return QStringLiteral("NVIDIA");
    if (vendorId == QLatin1String("0x1002")) return QStringLiteral("AMD");
    if (vendorId == QLatin1String("0x8086")) return QStringLiteral("Intel");
    if (vendorId == QLatin1String("0x1af4")) return QStringLiteral("Virtio");
    return QString();
}

void printGpuInfo(const QString& line) { AppLog::debugPrint(QStringLiteral("[LinuxGpuInfo] ") + line); }
}  // namespace

LinuxGpuInfo::LinuxGpuInfo(QString drmRoot, QString meminfoPath, QString nvmlLibrary)
    : drmRoot_(std::move(drmRoot)),
      meminfoPath_(std::move(meminfoPath)),
      nvmlLibrary_(std::move(nvmlLibrary)),
      state_(std::make_shared<State>()) {}

// Loads the library for this one question and unloads it again. A missing library or symbol, a
// non-zero return and a total of zero all give none, so the caller needs no separate error path.
std::optional<qint64> LinuxGpuInfo::nvmlMemoryBytes(const QString& nvmlLibrary, const QString& pciAddress) {
    if (nvmlLibrary.isEmpty() || pciAddress.isEmpty()) return std::nullopt;
    void* lib = ::dlopen(QFile::encodeName(nvmlLibrary).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return std::nullopt;
    // The few NVML entry points used, as the library exports them (all
    // return 0 on success; a device is an opaque pointer).
    struct Memory {
        // The library writes through a pointer to this record, so the order and width of the
        // fields must stay as they are.
        unsigned long long total, free, used;
    };
    using Init = int (*)();
    using Shutdown = int (*)();
    using ByBusId = int (*)(const char*, void**);
    using MemoryInfo = int (*)(void*, Memory*);
    const auto init = reinterpret_cast<Init>(::dlsym(lib, "nvmlInit_v2"));
    const auto shutdown = reinterpret_cast<Shutdown>(::dlsym(lib, "nvmlShutdown"));
    const auto byBusId = reinterpret_cast<ByBusId>(::dlsym(lib, "nvmlDeviceGetHandleByPciBusId_v2"));
    const auto memoryInfo = reinterpret_cast<MemoryInfo>(::dlsym(lib, "nvmlDeviceGetMemoryInfo"));
    std::optional<qint64> total;
    // All four symbols are checked before init() runs, so a successful init can be paired with
    // shutdown(), even when the device lookup in between fails.
    if (init && shutdown && byBusId && memoryInfo && init() == 0) {
        void* device = nullptr;
        Memory memory{};
        if (byBusId(pciAddress.toLatin1().constData(), &device) == 0 && memoryInfo(device, &memory) == 0 &&
            memory.total > 0 && memory.total <= static_cast<unsigned long long>(std::numeric_limits<qint64>::max())) {
            total = static_cast<qint64>(memory.total);
        }
        shutdown();
    }
    ::dlclose(lib);
    return total;
}

// The bounds belong to the upper class: 4095 is lowEnd, 4096 and 10239 are midRange, 10240 is
// highEnd. Unknown memory counts as 0 and so gives lowEnd.
DeviceProfile LinuxGpuInfo::profileForVramMb(int vramMb) {
    if (vramMb < 4096) return DeviceProfile::lowEnd;
    if (vramMb < 10240) return DeviceProfile::midRange;
    return DeviceProfile::highEnd;
}

// Describes the card with the most video memory. It runs on the pool thread and works from its
// arguments alone, so it shares nothing with the object.
LinuxGpuInfo::Findings LinuxGpuInfo::probeSysfs(const QString& drmRoot, const QString& meminfoPath,
                                              const QString& nvmlLibrary) {
    Findings found;
    if (const auto bytes = GpuProbeText::meminfoBytes(readTrimmed(meminfoPath), QStringLiteral("MemTotal"))) {
        found.systemMemoryMb = *bytes / 1048576;
    }
    static const QRegularExpression cardName(QStringLiteral("^card\\d+$"));
    QDir root(drmRoot);
    QStringList cards = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    // The order is textual, card10 before card2, and decides which card wins a tie.
    cards.sort();
    // Starting below zero lets a card with unknown memory, counted as 0, still be taken and named.
    // Later cards must have strictly more: with 0, 8 GiB and 8 GiB the second card is kept.
    qint64 bestVram = -1;
    for (const QString& card : cards) {
        if (!cardName.match(card).hasMatch()) continue;  // connectors like card0-HDMI-A-1
        const QString device = root.filePath(card) + QStringLiteral("/device");
        const QString vendorId = readTrimmed(device + QStringLiteral("/vendor"));
        if (vendorId.isEmpty()) continue;
        const QString deviceId = readTrimmed(device + QStringLiteral("/device"));
        QString driver, pciAddress;
        for (const QString& line : readTrimmed(device + QStringLiteral("/uevent")).split(u'\n')) {
            // 7 and 14 are the lengths of the two prefixes being cut off.
            if (line.startsWith(QStringLiteral("DRIVER="))) driver = line.mid(7).trimmed();
            if (line.startsWith(QStringLiteral("PCI_SLOT_NAME="))) pciAddress = line.mid(14).trimmed();
        }
        qint64 vramBytes = 0;
        // What the driver reports in sysfs: AMD's VRAM, Intel's local memory.
        const QString cardDir = root.filePath(card);
        for (const QString& file : {device + QStringLiteral("/mem_info_vram_total"), device + QStringLiteral("/lmem_total_bytes"),
                                    cardDir + QStringLiteral("/lmem_total_bytes")}) {
            bool ok = false;
            const qint64 v = readTrimmed(file).toLongLong(&ok);
            // A missing file reads as empty text, fails the conversion and lets the next candidate
            // have its turn.
            if (ok && v > 0) {
                vramBytes = v;
                break;
            }
        }
        // NVML is asked when sysfs gave no size, and needs the PCI address found above.
        if (vramBytes == 0 && vendorId == QLatin1String("0x10de")) {
            vramBytes = nvmlMemoryBytes(nvmlLibrary, pciAddress).value_or(0);
        }
        if (vramBytes <= bestVram) continue;
        bestVram = vramBytes;
        QString vendor = vendorName(vendorId);
        QString name = vendor.isEmpty() ? QStringLiteral("GPU") : vendor + QStringLiteral(" GPU");
        QStringList details;
        if (!driver.isEmpty()) details << driver;
        // Dropping the 0x prefixes turns driver amdgpu, vendor 0x1002 and device 0x1234 into "AMD
        // GPU (amdgpu, 1002:1234)".
        details << vendorId.mid(2) + u':' + deviceId.mid(2);
        found.name = name + QStringLiteral(" (") + details.join(QStringLiteral(", ")) + u')';
        // Rounds down to whole megabytes, 8589934592 bytes giving 8192, and caps the value so that
        // it fits an int.
        found.vramMb = static_cast<int>(std::min<qint64>(vramBytes / 1048576, std::numeric_limits<int>::max()));
        found.source = card;
        // A card with no reported memory, or less than one megabyte, keeps its name but gets the
        // cpu backend.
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
    // Queued before the started check, so that the caller who starts the probe is served like
    // those who join it.
    state->waiters.push_back(std::move(then));
    if (state->started) return;
    state->started = true;
    ++state->runs;
    printGpuInfo(QStringLiteral("начинаю определение GPU..."));
    auto* watcher = new QFutureWatcher<Findings>(QCoreApplication::instance());
    QObject::connect(watcher, &QFutureWatcher<Findings>::finished, watcher, [state, watcher] {
        Findings found;
        try {
            // Rethrows what the probe threw. The findings then keep their defaults and still count
            // as done, so the waiters get an answer and the probe is not repeated.
            found = watcher->result();
        } catch (const std::exception& e) {
            printGpuInfo(QStringLiteral("sysfs exception: ") + QString::fromUtf8(e.what()));
        }
        watcher->deleteLater();
        printGpuInfo(QStringLiteral("system memory: total=") + QString::number(found.systemMemoryMb) + QStringLiteral("MB"));
        if (found.name) {
            printGpuInfo(QStringLiteral("GPU name: ") + *found.name);
        } else {
            printGpuInfo(QStringLiteral("GPU не найден в sysfs — VRAM 0MB"));
        }
        if (found.name && found.vramMb > 0) {
            printGpuInfo(QStringLiteral("VRAM из sysfs: ") + QString::number(found.vramMb) + QStringLiteral("MB"));
        } else if (found.name) {
            printGpuInfo(QStringLiteral("VRAM не сообщается драйвером — 0MB"));
        }
        state->findings = found;
        state->done = true;
        // The queue is emptied into a local after done is set, so a waiter that asks another
        // question is answered at once and cannot change the list being walked.
        auto waiters = std::move(state->waiters);
        state->waiters.clear();
        for (auto& w : waiters) w();
    });
    // Copied for the worker, which may still run after this object is gone.
    const QString drmRoot = drmRoot_, meminfo = meminfoPath_, nvml = nvmlLibrary_;
    watcher->setFuture(QtConcurrent::run([drmRoot, meminfo, nvml] { return probeSysfs(drmRoot, meminfo, nvml); }));
}

// Turns a question into a future: read picks its value out of the finished findings. When the
// probe is already done, the future is complete on return.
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
    // The profile is worked out and logged anew for each request, though the findings behind it
    // stay the same.
    return answer<DeviceProfile>([](const Findings& f) {
        const DeviceProfile profile = profileForVramMb(f.vramMb);
        AppLog::log(QStringLiteral("[device-profile] backend=") + f.backend + QStringLiteral(" vram=") +
                        QString::number(f.vramMb) + QStringLiteral("MB → ") + deviceProfileText(profile),
                    QStringLiteral("setup"));
        return profile;
    });
}

// Is 1 from the first question on, since started is not cleared again.
int LinuxGpuInfo::probeRunsForTesting() const { return state_->runs; }

}  // namespace varnel

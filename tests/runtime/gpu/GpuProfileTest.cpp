// GPU memory snapshot, the probe's text rules, and the Linux GPU probe over
// a fake sysfs tree.
#include "core/AppLog.h"
#include "support/LogCapture.h"
#include "core/Async.h"
#include "platform/linux/LinuxGpuInfo.h"
#include "runtime/gpu/GpuMemoryInfo.h"
#include "runtime/gpu/GpuProbeText.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Checks the memory figures and text parsing directly, then runs the Linux probe on made-up
// machines. FakeSysfs writes the files of a card, LinuxGpuInfo gets the paths of that tree, and
// its futures and log lines show what it concluded: name, megabytes, backend and profile. A
// LinuxGpuInfo object probes once and keeps the result, so the cards must be added before the
// first question and a different machine needs a new object.
constexpr qint64 GiB = 1024LL * 1024 * 1024;

TEST(GpuMemoryInfoTest, TextFormMatchesTheDocumentedExample) {
    // The arguments are total, stt and llm. Of 8 GiB, 1 + 3 are in use, which leaves 4096 MB and a
    // usage of 50.0%.
    EXPECT_EQ(GpuMemoryInfo(8 * GiB, 1 * GiB, 3 * GiB).toString(),
              QStringLiteral("GpuMemoryInfo(total=8192 MB, stt=1024 MB, llm=3072 MB, available=4096 MB, usage=50.0%)"));
    EXPECT_EQ(GpuMemoryInfo::formatMb(536870912), QStringLiteral("512 MB"));
    EXPECT_EQ(GpuMemoryInfo::formatMb(1048576 / 2), QStringLiteral("1 MB"));      // half rounds up
    // 524287 bytes, one below half a megabyte, so this rounds down.
    EXPECT_EQ(GpuMemoryInfo::formatMb(1048576 / 2 - 1), QStringLiteral("0 MB"));
    // The usage keeps one decimal with halves upward: 1 of 16 GiB is exactly
    // 6.25 %, 3 of 8 exactly 37.5 %.
    EXPECT_EQ(GpuMemoryInfo(16 * GiB, 1 * GiB, 0).toString(),
              QStringLiteral("GpuMemoryInfo(total=16384 MB, stt=1024 MB, llm=0 MB, available=15360 MB, usage=6.3%)"));
    EXPECT_TRUE(GpuMemoryInfo(8 * GiB, 2 * GiB, 1 * GiB).toString().endsWith(QStringLiteral("usage=37.5%)")));
    // A total of zero must give a usage of 0.0 and not the result of a division by zero.
    EXPECT_TRUE(GpuMemoryInfo(0, 0, 0).toString().endsWith(QStringLiteral("usage=0.0%)")));
    // The project's fixed-point rules: a usage that rounds to zero has no
    // minus sign, and negative halves go toward +inf.
    EXPECT_TRUE(GpuMemoryInfo(10 * GiB, -1, 0).toString().endsWith(QStringLiteral("usage=0.0%)")))
        << GpuMemoryInfo(10 * GiB, -1, 0).toString().toStdString();
    // -1 of 16 GiB is -6.25%, and the half goes up to -6.2. The positive counterpart above gives
    // 6.3, so the sign is not simply mirrored.
    EXPECT_TRUE(GpuMemoryInfo(16 * GiB, -1 * GiB, 0).toString().endsWith(QStringLiteral("usage=-6.2%)")))
        << GpuMemoryInfo(16 * GiB, -1 * GiB, 0).toString().toStdString();
}

// Warning starts at 0.8 and critical at 0.9, both limits included. Usage may pass 1, while
// available memory stops at zero: 12 of 10 GiB gives 1.2 and 0, not -2 GiB. With no total both are
// zero, whatever the parts say.
TEST(GpuMemoryInfoTest, UsageAvailableAndThresholds) {
    struct Case { qint64 total, stt, llm; double usage; qint64 available; bool warning, critical; };
    const Case cases[] = {
        {0, 0, 0, 0.0, 0, false, false},
        {0, 1 * GiB, 1 * GiB, 0.0, 0, false, false},
        {10 * GiB, 4 * GiB, 4 * GiB, 0.8, 2 * GiB, true, false},
        {10 * GiB, 5 * GiB, 4 * GiB, 0.9, 1 * GiB, true, true},
        {10 * GiB, 6 * GiB, 6 * GiB, 1.2, 0, true, true},
    };
    for (const Case& c : cases) {
        const GpuMemoryInfo info(c.total, c.stt, c.llm);
        // Usage is a computed fraction, so it is compared with gtest's small tolerance for doubles
        // rather than bit by bit.
        EXPECT_DOUBLE_EQ(info.usage(), c.usage) << c.total << " " << c.stt << " " << c.llm;
        EXPECT_EQ(info.available(), c.available);
        EXPECT_EQ(info.isWarning(), c.warning);
        EXPECT_EQ(info.isCritical(), c.critical);
    }
}

TEST(GpuProbeTextTest, VramTextsAndLineValues) {
    const QString output = QStringLiteral(
        "Graphics/Displays:\n\n    Apple M2:\n\n      Chipset Model: Apple M2\n      Type: GPU\n"
        "      VRAM (Total): 8 GB\n      Vendor: Apple (0x106b)\n      Chipset Model: second\n");
    // Two lines carry this key; the first one wins.
    EXPECT_EQ(GpuProbeText::lineValue(output, QStringLiteral("Chipset Model")), QStringLiteral("Apple M2"));
    // The key is matched at the start of the label, so "VRAM" also finds "VRAM (Total)", and the
    // part in brackets does not end up in the value.
    EXPECT_EQ(GpuProbeText::lineValue(output, QStringLiteral("VRAM")), QStringLiteral("8 GB"));
    EXPECT_EQ(GpuProbeText::lineValue(output, QStringLiteral("Metal")), std::nullopt);
    EXPECT_EQ(GpuProbeText::lineValue(QStringLiteral("  Chipset Model:   \nChipset Model: later"), QStringLiteral("Chipset Model")),
              std::nullopt);  // the first matching line decides, even when empty

    // The dereference relies on lineValue() finding the line; the value "8 GB" then becomes 8 *
    // 1024 = 8192.
    EXPECT_EQ(GpuProbeText::vramMegabytes(*GpuProbeText::lineValue(QStringLiteral("VRAM (Total): 8 GB"), QStringLiteral("VRAM"))), 8192);
    EXPECT_EQ(GpuProbeText::vramMegabytes(*GpuProbeText::lineValue(QStringLiteral("VRAM (Dynamic, Max): 1536 MB"), QStringLiteral("VRAM"))), 1536);
    // Outer spaces and letter case do not matter: 16 * 1024 = 16384.
    EXPECT_EQ(GpuProbeText::vramMegabytes(QStringLiteral(" 16 gb ")), 16384);
    EXPECT_EQ(GpuProbeText::vramMegabytes(QStringLiteral("unknown")), std::nullopt);
}

TEST(GpuProbeTextTest, MeminfoFields) {
    const QString meminfo = QStringLiteral("MemTotal:       16318412 kB\nMemFree:         1000 kB\nMemAvailable:   8000000 kB\n");
    // The kB of meminfo count as 1024 bytes each, so 16318412 kB become 16710053888 bytes.
    EXPECT_EQ(GpuProbeText::meminfoBytes(meminfo, QStringLiteral("MemTotal")), 16318412LL * 1024);
    EXPECT_EQ(GpuProbeText::meminfoBytes(meminfo, QStringLiteral("SwapTotal")), std::nullopt);
}

// Each limit belongs to the higher profile, which is why the cases sit on both sides of it: 4095
// is low-end and 4096 mid-range, 10239 is mid-range and 10240 high-end.
TEST(DeviceProfileTest, ThresholdsOfTheVramBudget) {
    const std::pair<int, DeviceProfile> cases[] = {
        {0, DeviceProfile::lowEnd},      {4095, DeviceProfile::lowEnd},    {4096, DeviceProfile::midRange},
        {10239, DeviceProfile::midRange}, {10240, DeviceProfile::highEnd}, {24576, DeviceProfile::highEnd},
    };
    for (const auto& [mb, profile] : cases) EXPECT_EQ(LinuxGpuInfo::profileForVramMb(mb), profile) << mb;
}

// A fake /sys/class/drm and /proc/meminfo.
class FakeSysfs {
public:
    FakeSysfs() {
        writeFile(meminfo(), "MemTotal:       25165824 kB\n");  // 24 GiB of system memory
        // The folder exists even when no card is added, so a machine without a GPU is an empty
        // listing rather than a missing path.
        QDir().mkpath(drm());
    }
    QString drm() const { return dir.filePath(QStringLiteral("drm")); }
    QString meminfo() const { return dir.filePath(QStringLiteral("meminfo")); }
    // Writes one card the way sysfs shows it, a value and a newline per file, with driver and PCI
    // address inside uevent. Cards share the default address unless the caller gives one, which
    // matters where memory is looked up by address.
    void addCard(const QString& card, const QByteArray& vendor, const QByteArray& device, const QByteArray& driver,
                 std::optional<qint64> vramBytes, const QByteArray& pciSlot = "0000:03:00.0",
                 const QString& memoryFile = QStringLiteral("mem_info_vram_total")) {
        const QString base = drm() + u'/' + card + QStringLiteral("/device/");
        writeFile(base + QStringLiteral("vendor"), vendor + "\n");
        writeFile(base + QStringLiteral("device"), device + "\n");
        writeFile(base + QStringLiteral("uevent"), "DRIVER=" + driver + "\nPCI_CLASS=30000\nPCI_SLOT_NAME=" + pciSlot + "\n");
        // Without a value the file is left out altogether, not written as 0: this is how a card
        // whose driver reports no memory looks. The file name is a parameter because the Intel
        // discrete case uses another one.
        if (vramBytes) writeFile(base + memoryFile, QByteArray::number(*vramBytes) + "\n");
    }
    QTemporaryDir dir;
};

TEST(LinuxGpuInfoTest, NoGpuMeansZeroMegabytesAndLowEndEvenWithPlentyOfSystemMemory) {
    FakeSysfs sys;
    // Must exist before the first question to the probe, or the lines checked below would be
    // missed.
    LogCapture log;
    LinuxGpuInfo gpu(sys.drm(), sys.meminfo());
    EXPECT_EQ(awaitFuture(gpu.gpuName(), 5000), std::nullopt);
    EXPECT_EQ(awaitFuture(gpu.vramMb(), 5000), 0);
    EXPECT_EQ(awaitFuture(gpu.deviceProfile(), 5000), DeviceProfile::lowEnd);
    // 25165824 kB / 1024 = 24576 MB. The figure is logged, but it must not count as video memory,
    // so the profile stays low-end.
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[LinuxGpuInfo] system memory: total=24576MB")));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[setup] [device-profile] backend=cpu vram=0MB → low-end")))
        << log.lines.join(u'\n').toStdString();
    EXPECT_FALSE(log.lines.join(u'\n').contains(QStringLiteral("metal")));
}

TEST(LinuxGpuInfoTest, DedicatedCardWithTheLargestMemoryIsReported) {
    FakeSysfs sys;
    sys.addCard(QStringLiteral("card0"), "0x8086", "0x4680", "i915", std::nullopt);
    sys.addCard(QStringLiteral("card1"), "0x1002", "0x73bf", "amdgpu", 16 * GiB);
    // If this entry were taken for a card, its 64 GiB would win and the probe would report 65536
    // MB.
    sys.addCard(QStringLiteral("card1-DP-1"), "0x1002", "0x0000", "none", 64 * GiB);  // a connector, not a card
    LogCapture log;
    LinuxGpuInfo gpu(sys.drm(), sys.meminfo());
    // The name joins the vendor, the driver and both ids without their 0x prefix. It belongs to
    // the card with the most memory, not to card0, which comes first but has none.
    EXPECT_EQ(awaitFuture(gpu.gpuName(), 5000), QStringLiteral("AMD GPU (amdgpu, 1002:73bf)"));
    EXPECT_EQ(awaitFuture(gpu.vramMb(), 5000), 16384);
    EXPECT_EQ(awaitFuture(gpu.deviceProfile(), 5000), DeviceProfile::highEnd);
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[setup] [device-profile] backend=vulkan vram=16384MB → high-end")));
}

// A card without a memory file is still named, but it counts as 0 MB and so gets the lowest
// profile.
TEST(LinuxGpuInfoTest, IntegratedGpuWithoutOwnMemoryIsLowEnd) {
    FakeSysfs sys;
    sys.addCard(QStringLiteral("card0"), "0x8086", "0x4680", "i915", std::nullopt);
    LinuxGpuInfo gpu(sys.drm(), sys.meminfo());
    EXPECT_EQ(awaitFuture(gpu.gpuName(), 5000), QStringLiteral("Intel GPU (i915, 8086:4680)"));
    EXPECT_EQ(awaitFuture(gpu.deviceProfile(), 5000), DeviceProfile::lowEnd);
}

TEST(LinuxGpuInfoTest, ConcurrentFirstCallersAllWaitForTheOneProbe) {
    FakeSysfs sys;
    sys.addCard(QStringLiteral("card0"), "0x10de", "0x2684", "nvidia", 8 * GiB);
    LinuxGpuInfo gpu(sys.drm(), sys.meminfo());
    // All three ask before the probe has had a chance to finish.
    auto name = gpu.gpuName();
    auto vram = gpu.vramMb();
    auto profile = gpu.deviceProfile();
    // Awaited in another order than asked, so no answer may depend on the first caller being
    // served first.
    EXPECT_EQ(awaitFuture(vram, 5000), 8192);
    EXPECT_EQ(awaitFuture(profile, 5000), DeviceProfile::midRange);
    EXPECT_EQ(awaitFuture(name, 5000), QStringLiteral("NVIDIA GPU (nvidia, 10de:2684)"));
    EXPECT_EQ(gpu.probeRunsForTesting(), 1);
    // The cache stands for the rest of the run, even if the machine changes.
    sys.addCard(QStringLiteral("card1"), "0x1002", "0x73bf", "amdgpu", 32 * GiB);
    // A second probe would find the new card and report 32768 MB.
    EXPECT_EQ(awaitFuture(gpu.vramMb(), 5000), 8192);
    EXPECT_EQ(gpu.probeRunsForTesting(), 1);
}

// One fixture tree per kind of machine: what the probe reports on each.
TEST(LinuxGpuInfoTest, MemoryOfEachVendorFromSysfsOrNvml) {
    struct Case {
        const char* machine;
        std::function<void(FakeSysfs&)> build;
        // Set per case because the NVIDIA cases differ in it: the same kind of card gives 12288 MB
        // or 0, depending on the library and on whether it knows the card's PCI address.
        QString nvml;  // the NVML library the probe may open
        int vramMb;
        QString backend;
        DeviceProfile profile;
    };
    // Backend and profile follow the memory found, not the mere presence of a card: the cases that
    // end at 0 MB expect cpu and low-end even where a GPU is installed.
    const Case cases[] = {
        {"AMD with 8 GiB of VRAM",
         [](FakeSysfs& s) { s.addCard(QStringLiteral("card0"), "0x1002", "0x73ff", "amdgpu", 8 * GiB); },
         QString(), 8192, QStringLiteral("vulkan"), DeviceProfile::midRange},
        {"NVIDIA: sysfs has no memory, NVML has 12 GiB",
         [](FakeSysfs& s) { s.addCard(QStringLiteral("card0"), "0x10de", "0x2504", "nvidia", std::nullopt, "0000:01:00.0"); },
         buildPath(STUB_NVML), 12288, QStringLiteral("cuda"), DeviceProfile::highEnd},
        {"NVIDIA at an address NVML does not know",
         [](FakeSysfs& s) { s.addCard(QStringLiteral("card0"), "0x10de", "0x2504", "nvidia", std::nullopt, "0000:02:00.0"); },
         buildPath(STUB_NVML), 0, QStringLiteral("cpu"), DeviceProfile::lowEnd},
        {"NVIDIA without any NVML library",
         [](FakeSysfs& s) { s.addCard(QStringLiteral("card0"), "0x10de", "0x2504", "nvidia", std::nullopt, "0000:01:00.0"); },
         QStringLiteral("/nonexistent/libnvidia-ml.so.1"), 0, QStringLiteral("cpu"), DeviceProfile::lowEnd},
        {"Intel discrete GPU with 16 GiB of local memory",
         [](FakeSysfs& s) {
             // Local memory is read from lmem_total_bytes here, and 16 GiB of it give 16384 MB.
             // The integrated Intel card below has no such file and ends at 0.
             s.addCard(QStringLiteral("card0"), "0x8086", "0x56a0", "i915", 16 * GiB, "0000:03:00.0", QStringLiteral("lmem_total_bytes"));
         },
         QString(), 16384, QStringLiteral("vulkan"), DeviceProfile::highEnd},
        {"Intel integrated GPU and no memory of its own",
         [](FakeSysfs& s) { s.addCard(QStringLiteral("card0"), "0x8086", "0x4680", "i915", std::nullopt); },
         buildPath(STUB_NVML), 0, QStringLiteral("cpu"), DeviceProfile::lowEnd},
        {"no GPU at all", [](FakeSysfs&) {}, buildPath(STUB_NVML), 0, QStringLiteral("cpu"), DeviceProfile::lowEnd},
    };
    for (const Case& c : cases) {
        // A new tree and a new probe object per machine; a shared object would go on answering
        // with the first machine's result.
        FakeSysfs sys;
        c.build(sys);
        LogCapture log;
        LinuxGpuInfo gpu(sys.drm(), sys.meminfo(), c.nvml);
        EXPECT_EQ(awaitFuture(gpu.vramMb(), 5000), c.vramMb) << c.machine;
        EXPECT_EQ(awaitFuture(gpu.deviceProfile(), 5000), c.profile) << c.machine;
        // The text ends at the arrow, so the profile name is not checked here; the comparison
        // above covers it.
        EXPECT_TRUE(log.has(QStringLiteral("[setup] [device-profile] backend=") + c.backend + QStringLiteral(" vram=") +
                            QString::number(c.vramMb) + QStringLiteral("MB → ")))
            << c.machine << "\n" << log.lines.join(u'\n').toStdString();
    }
    // Asks the library directly. The result is in bytes, and an empty address gives no value
    // instead of falling back to some card.
    EXPECT_EQ(LinuxGpuInfo::nvmlMemoryBytes(buildPath(STUB_NVML), QStringLiteral("0000:01:00.0")), 12 * GiB);
    EXPECT_EQ(LinuxGpuInfo::nvmlMemoryBytes(buildPath(STUB_NVML), QString()), std::nullopt);
}

}  // namespace

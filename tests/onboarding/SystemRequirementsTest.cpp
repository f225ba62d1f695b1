// The five system requirement checks over scripted ports, a fake df alone on
// PATH, temporary asset folders and the build tree's staged assets.
#include "onboarding/SystemRequirementsChecker.h"
#include "AssetFolderLoader.h"

#include "core/Async.h"
#include "core/Errors.h"
#include "platform/GpuInfoPort.h"
#include "platform/NativeLoaderPort.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "runtime/FfiLoader.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Checks each system requirement verdict, its detail text and its log lines against inputs the
// tests script themselves. The fixture owns the shared state: a scripted GPU port, placeholder
// library files in a temporary asset folder and a df script that prints whatever a test last gave
// it. A test first sets these inputs, then builds a checker from them, awaits one check or the
// whole run, and compares the result with a table row. Rows change the same objects, so whatever
// one row alters must be set again or restored before the next. The last test leaves the fixture
// and looks at the build tree instead.
class RequirementsGpu : public GpuInfoPort {
public:
    // An empty optional is the port's normal answer for no GPU, as opposed to a failed probe.
    std::optional<QString> name;
    // Zero means no memory figure: the expected details then carry only the name and the backend.
    int vram = 0;
    bool fails = false;
    QFuture<std::optional<QString>> gpuName() override {
        // The error travels inside the returned future instead of being thrown from the call. Its
        // text must stay "probe broke", because the failing row expects it at the end of a log
        // line.
        if (fails) return failedFuture<std::optional<QString>>(std::make_exception_ptr(StateError(QStringLiteral("probe broke"))));
        return readyFuture(name);
    }
    QFuture<int> vramMb() override { return readyFuture(vram); }
    QFuture<DeviceProfile> deviceProfile() override { return readyFuture(DeviceProfile::midRange); }
};

// Log lines are compared whole, so the prefix has to match exactly, trailing space included.
const QString kRequirementsPrefix = QStringLiteral("[setup] [SystemRequirementsChecker] ");

class SystemRequirementsTest : public ::testing::Test {
protected:
    SystemRequirementsTest() {
        // The temporary folder replaces the whole PATH, so commands looked up by name are only the
        // scripts the tests write there: df, and later uname.
        env.set("PATH", bin.path());
        loader->base = assets.path() + u'/';
        // The content is not a loadable library, and the check still passes with all six in place,
        // so it depends on the files being present and not on opening them. The whisper name has
        // to agree with the one checker() takes from FfiLoader.
        for (const char* file : {"libs-audio/libosprey.so", "libs-stt/libkestrel.so", "libs-stt/libonnxruntime.so",
                                 "libs/libwhisper-1ab89ae8.so.1.8.5", "libs/libheron.so", "libs-llama/libgrebe.so"}) {
            writeFile(assets.filePath(QString::fromLatin1(file)), "elf");
        }
        // 52428800 blocks of 1024 bytes are 50 GiB, far above the 1 GiB threshold, so the disk
        // check passes in tests that do not script df themselves.
        df(QStringLiteral("Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/vda 100 50 52428800 50% /"));
    }
    // Replaces what the next run of df prints. The text goes to a side file and the script copies
    // it out, so the output needs no shell quoting.
    void df(const QString& output) {
        const QString path = bin.filePath(QStringLiteral("df"));
        // The final newline matters: read reports failure on an unterminated last line, and the
        // loop would drop it.
        writeFile(bin.filePath(QStringLiteral("df.out")), (output + u'\n').toUtf8());
        // Only shell builtins are used, since cat could not be found on the replaced PATH. The
        // empty IFS and -r keep leading spaces and backslashes as they were given.
        writeFile(path, QStringLiteral("#!/bin/sh\nwhile IFS= read -r line; do printf '%s\\n' \"$line\"; done < '%1'\n")
                            .arg(bin.filePath(QStringLiteral("df.out")))
                            .toUtf8());
        // Without the execute bit the script could not be started, and every row would look like a
        // missing df.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Uses the members as they are at the call, so a test that replaces system must do so before
    // calling this.
    SystemRequirementsChecker checker() { return SystemRequirementsChecker(gpu, system, loader, FfiLoader::whisperLibraryFileName()); }

    UserDirsSandbox home;
    EnvGuard env;
    QTemporaryDir bin;
    QTemporaryDir assets;
    std::shared_ptr<RequirementsGpu> gpu = std::make_shared<RequirementsGpu>();
    std::shared_ptr<LinuxSystemInfo> system = std::make_shared<LinuxSystemInfo>();
    std::shared_ptr<AssetFolderLoader> loader = std::make_shared<AssetFolderLoader>();
    LogCapture log;
};

TEST_F(SystemRequirementsTest, FreeDiskSpaceFromDf) {
    struct Row {
        const char* name;
        const char* output;
        std::optional<double> free;
        RequirementStatus status;
        const char* details;
    };
    const char* header = "Filesystem 1024-blocks Used Available Capacity Mounted on\n";
    // The fourth column divided by 1048576 gives GiB. 1017118 gives about 0.97, which prints as
    // 1.0 but still warns, so the comparison uses the unrounded figure. In the fourth row "lots"
    // is no number and "short line" has too few columns, so both are passed over and 3145728 gives
    // 3.0 despite the spaces around its line.
    const Row rows[] = {
        {"header only", "", std::nullopt, RequirementStatus::warning, "Не удалось определить свободное место"},
        {"exactly 1 GiB", "/dev/vda 2097152 1048576 1048576 50% /", 1.0, RequirementStatus::passed, "1.0 ГБ свободно"},
        {"just below", "/dev/vda 2097152 1080034 1017118 52% /", 1017118 / 1048576.0, RequirementStatus::warning,
         "1.0 ГБ свободно (рекомендуется ≥ 1.0 ГБ)"},
        {"a bad line, then a good one", "/dev/vda 2097152 1048576 lots 50% /\nshort line\n  tmpfs 10 5 3145728 50% /x  ", 3.0,
         RequirementStatus::passed, "3.0 ГБ свободно"},
        {"no number anywhere", "/dev/vda 1 2 three\nx y", std::nullopt, RequirementStatus::warning, "Не удалось определить свободное место"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        df(QString::fromUtf8(header) + QString::fromUtf8(r.output));
        SystemRequirementsChecker c = checker();
        // Exact equality of doubles holds here because the expected value comes from the same
        // division.
        EXPECT_EQ(awaitFuture(c.freeDiskGb(), 20000), r.free);
        // Drops anything logged by the call above, so that first() is the opening line of the disk
        // check.
        log.clear();
        const RequirementCheck disk = awaitFuture(c.checkDiskSpace(), 20000);
        EXPECT_EQ(disk, (RequirementCheck{QStringLiteral("Место на диске"),
                                          QStringLiteral("Минимум 1.0 ГБ для bundle (точная проверка моделей — на шаге загрузки файлов приложения)"),
                                          r.status, QString::fromUtf8(r.details)}));
        EXPECT_EQ(log.lines.first(), kRequirementsPrefix + QStringLiteral("Проверка Место на диске (threshold=1.0ГБ, launcher=true)..."));
        // The figure is logged once when known and not at all when unknown.
        EXPECT_EQ(log.count(QStringLiteral("Свободно: ")), r.free ? 1 : 0);
    }
    // df missing altogether is the same unknown.
    QFile::remove(bin.filePath(QStringLiteral("df")));
    SystemRequirementsChecker c = checker();
    EXPECT_EQ(awaitFuture(c.checkDiskSpace(), 20000).details, QStringLiteral("Не удалось определить свободное место"));
    // The same checker that has just found no df now gets one, so this also shows that the earlier
    // failure is not remembered.
    df(QString::fromUtf8(header) + QStringLiteral("/dev/vda 2097152 1048576 1048576 50% /"));
    log.clear();
    awaitFuture(c.checkDiskSpace(), 20000);
    EXPECT_TRUE(log.hasLine(kRequirementsPrefix + QStringLiteral("Свободно: 1.0ГБ")));
}

TEST_F(SystemRequirementsTest, LibrariesAreLookedForInTheFiveFolders) {
    struct Row {
        const char* name;
        QStringList removed;
        RequirementStatus status;
        const char* details;
    };
    // The last row also removes libheron.so, yet the text names only libosprey.so: a failed
    // verdict does not mention the other missing file. In the second row one of six is gone, which
    // gives the 5.
    const Row rows[] = {
        {"all there", {}, RequirementStatus::passed, "Все 6 библиотек найдены"},
        {"only the language-model library missing", {QStringLiteral("libs-llama/libgrebe.so")}, RequirementStatus::warning,
         "Найдено 5 библиотек. Отсутствуют опциональные: libgrebe.so"},
        {"the audio library missing", {QStringLiteral("libs-audio/libosprey.so"), QStringLiteral("libs/libheron.so")},
         RequirementStatus::failed, "Отсутствуют: libosprey.so"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A removal that fails stops the test, since the row would otherwise check a complete
        // folder.
        for (const QString& file : r.removed) ASSERT_TRUE(QFile::remove(assets.filePath(file)));
        SystemRequirementsChecker c = checker();
        const RequirementCheck libraries = awaitFuture(c.checkNativeLibraries(), 20000);
        EXPECT_EQ(libraries.name, QStringLiteral("Нативные библиотеки"));
        EXPECT_EQ(libraries.description, QStringLiteral("Скомпилированные .so для audio/STT/LLM"));
        EXPECT_EQ(libraries.status, r.status);
        EXPECT_EQ(libraries.details, QString::fromUtf8(r.details));
        // Rows share one folder, so each puts its files back; the presence check after the loop
        // also relies on that.
        for (const QString& file : r.removed) writeFile(assets.filePath(file), "elf");
    }
    // A library in another of the folders counts as found: only the file name matters.
    ASSERT_TRUE(QFile::rename(assets.filePath(QStringLiteral("libs-audio/libosprey.so")), assets.filePath(QStringLiteral("libs-hotkey/libosprey.so"))) ||
                (QDir().mkpath(assets.filePath(QStringLiteral("libs-hotkey"))) &&
                 QFile::rename(assets.filePath(QStringLiteral("libs-audio/libosprey.so")), assets.filePath(QStringLiteral("libs-hotkey/libosprey.so")))));
    SystemRequirementsChecker c = checker();
    const auto presence = awaitFuture(c.libraryPresence(), 20000);
    QStringList names;
    for (const auto& [file, found] : presence) {
        names << file;
        EXPECT_TRUE(found) << file.toStdString();
    }
    // The list comparison fixes the order as well as the names.
    EXPECT_EQ(names, (QStringList{"libosprey.so", "libkestrel.so", "libonnxruntime.so", "libwhisper-1ab89ae8.so.1.8.5",
                                  "libheron.so", "libgrebe.so"}));
}

TEST_F(SystemRequirementsTest, GpuChecksAndTheWholeRun) {
    struct Row {
        const char* name;
        std::optional<QString> gpuName;
        int vram;
        bool fails;
        RequirementStatus status;
        const char* details;
        const char* line;
    };
    // Zero memory leaves the megabytes out, while 12288 appears as "12288MB". A missing GPU and a
    // failing port both only warn, but with different texts and log lines.
    const Row rows[] = {
        {"no name", std::nullopt, 0, false, RequirementStatus::warning,
         "GPU не обнаружен. Будет использован CPU (медленнее, но рабочий режим).", "GPU не обнаружен"},
        {"no memory figure", QStringLiteral("Intel UHD 630"), 0, false, RequirementStatus::passed, "Intel UHD 630 (GpuBackend.cpu)",
         "GPU найден: Intel UHD 630 (GpuBackend.cpu)"},
        {"with memory", QStringLiteral("NVIDIA RTX 3060"), 12288, false, RequirementStatus::passed,
         "NVIDIA RTX 3060 (12288MB, GpuBackend.cpu)", "GPU найден: NVIDIA RTX 3060 (12288MB, GpuBackend.cpu)"},
        {"a failing port", std::nullopt, 0, true, RequirementStatus::warning, "Ошибка определения GPU. Будет использован CPU.",
         "Ошибка проверки GPU: probe broke"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        gpu->name = r.gpuName;
        gpu->vram = r.vram;
        gpu->fails = r.fails;
        SystemRequirementsChecker c = checker();
        log.clear();
        const RequirementCheck check = awaitFuture(c.checkGpu(), 20000);
        EXPECT_EQ(check, (RequirementCheck{QStringLiteral("GPU"), QStringLiteral("GPU с поддержкой аппаратного ускорения"), r.status,
                                           QString::fromUtf8(r.details)}));
        // Comparing the whole list shows that the check writes these two lines and nothing else.
        EXPECT_EQ(log.lines, (QStringList{kRequirementsPrefix + QStringLiteral("Проверка GPU..."),
                                          kRequirementsPrefix + QString::fromUtf8(r.line)}));
    }

    gpu->name.reset();
    // The last row left the port failing, which would give the whole run the wrong GPU text.
    gpu->fails = false;
    QFile::remove(assets.filePath(QStringLiteral("libs-llama/libgrebe.so")));
    // A fixed os-release and, below, a scripted uname make the system check independent of the
    // machine running the test.
    writeFile(home.path(QStringLiteral("os-release")), "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    system = std::make_shared<LinuxSystemInfo>(QStringLiteral("/proc"), home.path(QStringLiteral("os-release")));
    const QString uname = bin.filePath(QStringLiteral("uname"));
    writeFile(uname, "#!/bin/sh\necho aarch64\n");
    QFile::setPermissions(uname, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    SystemRequirementsChecker c = checker();
    log.clear();
    const QList<RequirementCheck> all = awaitFuture(c.checkAll(), 20000);
    QStringList names;
    for (const RequirementCheck& r : all) names << r.name;
    EXPECT_EQ(names, (QStringList{"GPU", "GPU Backend", "Нативные библиотеки", "Место на диске", "linux"}));
    EXPECT_EQ(all[1], (RequirementCheck{QStringLiteral("GPU Backend"), QStringLiteral("Поддержка GPU-ускорения (CUDA/Metal)"),
                                        RequirementStatus::passed, QStringLiteral("cpu доступен")}));
    EXPECT_EQ(all[4], (RequirementCheck{QStringLiteral("linux"), QStringLiteral("Linux (x86_64/arm64)"), RequirementStatus::passed,
                                        QStringLiteral("Debian GNU/Linux 12 (bookworm)\nArchitecture: aarch64")}));
    EXPECT_TRUE(SystemRequirementsChecker::noneFailed(all)) << "a missing GPU only warns";
    EXPECT_EQ(log.lines.first(), kRequirementsPrefix + QStringLiteral("Запуск полной проверки системных требований"));
    // GPU Backend, the disk and linux pass; the absent GPU and the removed libgrebe.so warn. The
    // disk passes on the fixture's default 50 GiB.
    EXPECT_EQ(log.lines.last(), kRequirementsPrefix + QStringLiteral("Результат: 3 passed, 0 failed, 2 warnings"));
    EXPECT_TRUE(log.hasLine(kRequirementsPrefix + QStringLiteral("Доступные backends: [GpuBackend.cpu], текущий: GpuBackend.cpu")));
    EXPECT_TRUE(log.hasLine(kRequirementsPrefix + QStringLiteral("Система: Debian GNU/Linux 12 (bookworm)\nArchitecture: aarch64")));
    EXPECT_TRUE(log.hasLine(kRequirementsPrefix + QStringLiteral("Библиотеки: 5 найдено, 0 обязательных отсутствует, 1 опциональных отсутствует")));
    EXPECT_EQ(awaitFuture(c.deviceProfile(), 20000), DeviceProfile::midRange);

    // An empty list counts as having no failure.
    EXPECT_TRUE(SystemRequirementsChecker::noneFailed({}));
    // One failed entry is enough, even beside a mere warning.
    EXPECT_FALSE(SystemRequirementsChecker::noneFailed({all[0], {QStringLiteral("x"), QString(), RequirementStatus::failed, QString()}}));
}

// The files here are the ones the build staged, so a library that was not staged shows up as a
// failure whose message carries the details text.
TEST(SystemRequirementsBuildTree, TheStagedAssetsHoldEveryLibrary) {
    auto loader = std::make_shared<AssetFolderLoader>();
    loader->base = buildPath("assets") + u'/';
    SystemRequirementsChecker c(std::make_shared<RequirementsGpu>(), std::make_shared<LinuxSystemInfo>(), loader,
                                FfiLoader::whisperLibraryFileName());
    const RequirementCheck libraries = awaitFuture(c.checkNativeLibraries(), 20000);
    EXPECT_EQ(libraries.status, RequirementStatus::passed) << libraries.details.toStdString();
    EXPECT_EQ(libraries.details, QStringLiteral("Все 6 библиотек найдены"));
}

}  // namespace

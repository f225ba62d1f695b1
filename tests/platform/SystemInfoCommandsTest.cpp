// The system information's commands and report entries over fake programs
// alone on PATH.
#include "core/AppPaths.h"
#include "core/Async.h"
#include "platform/SystemInfoText.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Runs the system information class against shell scripts written by each test, with PATH reduced
// to the folder that holds them, so the outcome does not depend on installed tools. Memory and
// release facts come from files in a second folder, and log lines are captured to tell silent
// failures from reported ones. A test writes its programs first, then creates the object with
// info() and awaits its futures. Two further tests cover the text helpers alone and one collection
// on the real machine.
class SystemInfoCommandsTest : public ::testing::Test {
public:
    SystemInfoCommandsTest() {
        // No installed tool can be found by name from here on, so the scripts use shell built-ins
        // or absolute paths.
        env.set("PATH", bin.path());
        // 16777216 kB divided by 1024 twice is the 16.0 GB expected in the memory entry.
        writeFile(dir.filePath(QStringLiteral("proc/meminfo")), "MemTotal:       16777216 kB\nMemAvailable:  4194304 kB\n");
        writeFile(dir.filePath(QStringLiteral("os-release")), "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    }
    // Writes a script under the name of the tool it replaces. A failed assertion leaves just this
    // helper, not the calling test.
    void program(const QString& name, const QString& body) {
        const QString path = bin.filePath(name);
        ASSERT_TRUE(writeFile(path, (QStringLiteral("#!/bin/sh\n") + body + u'\n').toUtf8()));
        // Without the execute permission the program could not be started, and the test would see
        // a missing tool instead.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // The limit is how long a command may run before it is stopped; a test of a hanging tool
    // passes a shorter one.
    LinuxSystemInfo info(int limitMs = 10000) const {
        return LinuxSystemInfo(dir.filePath(QStringLiteral("proc")), dir.filePath(QStringLiteral("os-release")), limitMs);
    }

    UserDirsSandbox home;
    EnvGuard env;
    QTemporaryDir bin;
    QTemporaryDir dir;
    LogCapture log;
};

TEST_F(SystemInfoCommandsTest, RunCommandGivesTheTrimmedOutputOrNothing) {
    program(QStringLiteral("talk"), QStringLiteral("printf '  hello\\n\\n'"));
    program(QStringLiteral("fail"), QStringLiteral("echo partial; exit 1"));
    // With exec the shell becomes the sleep process, so stopping the command stops sleep too and
    // leaves no child holding the output open.
    program(QStringLiteral("hang"), QStringLiteral("exec /bin/sleep 60"));
    LinuxSystemInfo system = info(1000);
    EXPECT_EQ(awaitFuture(system.runCommand(QStringLiteral("talk"), {})), QStringLiteral("hello"));
    EXPECT_TRUE(log.lines.isEmpty());

    EXPECT_EQ(awaitFuture(system.runCommand(QStringLiteral("fail"), {})), QString());
    EXPECT_TRUE(log.lines.isEmpty()) << "a failing tool is silent";

    // A tool that cannot be started is logged, unlike one that ran and failed, although both
    // return an empty string.
    EXPECT_EQ(awaitFuture(system.runCommand(QStringLiteral("absent"), {QStringLiteral("-x")})), QString());
    ASSERT_EQ(log.lines.size(), 1);
    // The reason after the colon is the system's own wording, so only the beginning is compared.
    EXPECT_TRUE(log.lines[0].startsWith(QStringLiteral("[LinuxSystemInfo] ошибка запуска absent: "))) << log.lines[0].toStdString();

    log.clear();
    QElapsedTimer clock;
    clock.start();
    // The wait is longer than the command's 1000 ms limit, so it is that limit which ends the
    // call.
    EXPECT_EQ(awaitFuture(system.runCommand(QStringLiteral("hang"), {}), 20000), QString());
    // Leaves 50 ms for timer inaccuracy below the limit of 1000 ms.
    EXPECT_GE(clock.elapsed(), 950);
    EXPECT_LT(clock.elapsed(), 15000) << "the limit stops it, not sleep's own end";
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("[LinuxSystemInfo] hang не ответил за 1 с — остановлен")});
}

TEST_F(SystemInfoCommandsTest, CollectAllGivesTenEntriesInOrderWhateverTheToolsDo) {
    // One situation: the programs to install and the entries expected from them. The memory entry
    // is compared by its beginning, the others in full.
    struct Row {
        const char* name;
        std::function<void(SystemInfoCommandsTest&)> tools;
        QString osDetails, gpu, memoryStart, disk;
    };
    // With no tools the labels remain and their values are empty, except the graphics entry, which
    // reads unknown. The rows after it add matching devices, then a list without any.
    const Row rows[] = {
        {"no tools at all", [](SystemInfoCommandsTest&) {}, QStringLiteral("Debian GNU/Linux 12 (bookworm)\nArchitecture: "),
         QStringLiteral("unknown"), QStringLiteral("Total RAM: 16.0GB\n"), QString()},
        {"display controllers among the devices",
         [](SystemInfoCommandsTest& t) {
             t.program(QStringLiteral("uname"), QStringLiteral("echo x86_64"));
             // Of the four devices the host bridge is dropped. VGA, 3D and display controllers are
             // kept in order, with the spaces around each line removed.
             t.program(QStringLiteral("lspci"),
                       QStringLiteral("printf '00:00.0 Host bridge: Intel\\n  00:02.0 VGA compatible controller: Intel UHD 630  \\n"
                                      "01:00.0 3D controller: NVIDIA GA107M\\n02:00.0 Display controller: AMD\\n'"));
             // The script prints its own arguments, so the expected text also proves which options
             // were passed.
             t.program(QStringLiteral("free"), QStringLiteral("echo \"free $*\""));
             t.program(QStringLiteral("df"), QStringLiteral("echo \"df $*\""));
         },
         QStringLiteral("Debian GNU/Linux 12 (bookworm)\nArchitecture: x86_64"),
         QStringLiteral("00:02.0 VGA compatible controller: Intel UHD 630\n01:00.0 3D controller: NVIDIA GA107M\n"
                        "02:00.0 Display controller: AMD"),
         QStringLiteral("Total RAM: 16.0GB\nfree -m"), QStringLiteral("df -h <data>")},
        {"no display controller: the whole output",
         [](SystemInfoCommandsTest& t) { t.program(QStringLiteral("lspci"), QStringLiteral("echo '00:00.0 Host bridge: Intel'")); },
         QStringLiteral("Debian GNU/Linux 12 (bookworm)\nArchitecture: "), QStringLiteral("00:00.0 Host bridge: Intel"),
         QStringLiteral("Total RAM: 16.0GB\n"), QString()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Programs of the row before would still be on PATH and could supply output that this row
        // expects to be absent.
        for (const QString& f : QDir(bin.path()).entryList(QDir::Files)) QFile::remove(bin.filePath(f));
        r.tools(*this);
        // Cleared right before the run, so the first and last lines checked below belong to this
        // collection.
        log.clear();
        LinuxSystemInfo system = info();
        const SystemInfoEntries entries = awaitFuture(system.collectAll(), 20000);
        QStringList keys;
        for (const auto& e : entries) keys << e.first;
        // The order of the keys is part of the result, and the checks below read the values by
        // position.
        EXPECT_EQ(keys, (QStringList{"os", "os_version", "qt_version", "locale", "os_details", "gpu", "memory", "disk",
                                     "desktop", "session_type"}));
        // Fatal, because the lines below index up to entry 7.
        ASSERT_EQ(entries.size(), 10);
        EXPECT_EQ(entries[0].second, QStringLiteral("linux"));
        EXPECT_EQ(entries[1].second, QSysInfo::kernelVersion());
        EXPECT_EQ(entries[2].second, QString::fromLatin1(qVersion()));
        EXPECT_EQ(entries[3].second, QLocale::system().name());
        EXPECT_EQ(entries[4].second, r.osDetails);
        EXPECT_EQ(entries[5].second, r.gpu);
        EXPECT_TRUE(entries[6].second.startsWith(r.memoryStart)) << entries[6].second.toStdString();
        QString disk = r.disk;
        // The data folder may not exist yet, so the nearest existing parent is what df is asked
        // about. It is known only at run time, hence the placeholder in the table.
        disk.replace(QStringLiteral("<data>"), nearestExistingFolder(AppPaths::dataDir()));
        EXPECT_EQ(entries[7].second, disk);
        EXPECT_EQ(log.lines.first(), QStringLiteral("[LinuxSystemInfo] collectAll"));
        EXPECT_EQ(log.lines.last(), QStringLiteral("[LinuxSystemInfo] собрано 10 полей"));
        // Checks that each step was logged, not in which order.
        for (const char* step : {"getOsInfo", "getGpuInfo", "getMemoryInfo", "getDiskInfo"}) {
            EXPECT_TRUE(log.hasLine(QStringLiteral("[LinuxSystemInfo] ") + QString::fromLatin1(step)));
        }
    }
    // The session comes from the environment, "unknown" when it says nothing.
    env.set("XDG_CURRENT_DESKTOP", QStringLiteral("KDE"));
    env.unset("XDG_SESSION_TYPE");
    LinuxSystemInfo system = info();
    const SystemInfoEntries entries = awaitFuture(system.collectAll(), 20000);
    EXPECT_EQ(entries[8].second, QStringLiteral("KDE"));
    EXPECT_EQ(entries[9].second, QStringLiteral("unknown"));

    // Without a MemTotal line the size is unknown, the unit follows it.
    writeFile(dir.filePath(QStringLiteral("proc/meminfo")), "MemFree: 1 kB\n");
    // PATH holds no free program at this point, so nothing follows the line break.
    EXPECT_EQ(awaitFuture(system.getMemoryInfo(), 20000), QStringLiteral("Total RAM: unknownGB\n"));
    // An empty release file still leaves the line for the name, so the text starts with a line
    // break.
    writeFile(dir.filePath(QStringLiteral("os-release")), "");
    EXPECT_EQ(awaitFuture(system.getOsInfo(), 20000), QStringLiteral("\nArchitecture: "));
}

TEST(SystemInfoText, BytesAndFolders) {
    // 17179869184 / 1048576 = 16384, and the line break that a command leaves at the end is
    // accepted.
    EXPECT_EQ(bytesTextToMegabytes(QStringLiteral("17179869184\n")), 16384);
    // One byte short of a megabyte rounds down to 0, which is a valid result and differs from no
    // value.
    EXPECT_EQ(bytesTextToMegabytes(QStringLiteral(" 1048575 ")), 0);
    // Zero, negative and non-numeric texts give no value, and so does a number followed by a unit.
    for (const char* none : {"0", "-5", "abc", "", "12 MB"}) EXPECT_EQ(bytesTextToMegabytes(QString::fromLatin1(none)), std::nullopt) << none;

    QTemporaryDir dir;
    EXPECT_EQ(nearestExistingFolder(dir.path()), dir.path());
    // None of the three levels exists, so the search climbs from c past b and a to the folder
    // itself.
    EXPECT_EQ(nearestExistingFolder(dir.filePath(QStringLiteral("a/b/c"))), dir.path());
    // The climb ends at the root, so a path with no existing part still gives a usable folder.
    EXPECT_EQ(nearestExistingFolder(QStringLiteral("/no-such-root-folder/x")), QStringLiteral("/"));
}

// Uses the default locations and the real PATH, so it checks only what holds on any Linux machine
// with df installed.
TEST(SystemInfoThisMachine, TheRealCollectionDescribesLinuxAndItsDisk) {
    UserDirsSandbox home;
    LinuxSystemInfo system;
    // Real tools can be slow, so the wait is longer than in the tests with scripts.
    const SystemInfoEntries entries = awaitFuture(system.collectAll(), 60000);
    ASSERT_EQ(entries.size(), 10);
    EXPECT_EQ(entries[0].second, QStringLiteral("linux"));
    EXPECT_FALSE(entries[7].second.isEmpty()) << "df of the data folder";
    EXPECT_TRUE(entries[6].second.startsWith(QStringLiteral("Total RAM: "))) << entries[6].second.toStdString();
}

}  // namespace

// The Linux implementations of the system information, font and
// permission ports, against real files and fixtures.
#include "core/Async.h"
#include "platform/MethodChannel.h"
#include "platform/linux/LinuxFonts.h"
#include "platform/linux/LinuxPaths.h"
#include "platform/linux/LinuxPermissionsChannel.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Runs the Linux classes directly, without the service locator, and compares what they return with
// known input. Paths are checked inside a sandboxed home, system facts against small text files or
// real shell commands, and fonts against both the installed DejaVu files and invented paths. The
// permission test puts its own handler behind the method channel, so a request travels from the
// port through the channel and back as a status. Results that arrive as futures are awaited,
// mostly with a time limit.
TEST(LinuxPathsTest, FollowsTheXdgFolders) {
    UserDirsSandbox sandbox;
    LinuxPaths paths;
    EXPECT_EQ(paths.home(), sandbox.root());
    EXPECT_EQ(paths.appDataDir(), sandbox.root() + QStringLiteral("/.local/share/varnel"));
    EXPECT_EQ(paths.cacheDir(), sandbox.root() + QStringLiteral("/.cache/varnel"));
    // The bundle base ends with a slash, unlike the data and cache folders above.
    EXPECT_TRUE(paths.bundleBase().endsWith(u'/'));
}

TEST(LinuxSystemInfoTest, ReadsOsReleaseMeminfoAndCpuinfo) {
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("proc/meminfo")), "MemTotal:  8388608 kB\nMemAvailable:  4194304 kB\n");
    writeFile(dir.filePath(QStringLiteral("proc/cpuinfo")),
              "processor\t: 0\nmodel name\t: Test CPU @ 3.0GHz\n\nprocessor\t: 1\nmodel name\t: Test CPU @ 3.0GHz\n");
    writeFile(dir.filePath(QStringLiteral("os-release")),
              "# comment\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nID=debian\n");
    // Both locations are passed in, so the figures below come from the fixture and not from the
    // machine running the test.
    LinuxSystemInfo info(dir.filePath(QStringLiteral("proc")), dir.filePath(QStringLiteral("os-release")));
    // The file counts in kB and the result is in MB: 8388608 / 1024 = 8192.
    EXPECT_EQ(info.totalMemoryMb(), 8192);
    const QVariantMap facts = awaitFuture(info.collect(), 5000);
    EXPECT_EQ(facts.value(QStringLiteral("os")).toString(), QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    EXPECT_EQ(facts.value(QStringLiteral("osVersion")).toString(), QStringLiteral("12"));
    EXPECT_EQ(facts.value(QStringLiteral("cpuModel")).toString(), QStringLiteral("Test CPU @ 3.0GHz"));
    // The fixture has two processor blocks with the same model name; they count as two cores but
    // give one model text.
    EXPECT_EQ(facts.value(QStringLiteral("cpuCores")).toInt(), 2);
    EXPECT_EQ(facts.value(QStringLiteral("availableMemoryMb")).toLongLong(), 4096);
    // No fixture file supplies the kernel, so its value depends on the machine and can only be
    // checked for being present.
    EXPECT_FALSE(facts.value(QStringLiteral("kernel")).toString().isEmpty());
}

TEST(LinuxSystemInfoTest, RunCommandGivesTrimmedOutputOrEmpty) {
    LinuxSystemInfo info;
    // The quotes keep the spaces through the shell, so it is runCommand that strips both ends.
    EXPECT_EQ(awaitFuture(info.runCommand(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo '  hi  '")})), QStringLiteral("hi"));
    // The tool has already printed "out" when it exits with 3; a non-zero exit code discards that
    // output.
    EXPECT_EQ(awaitFuture(info.runCommand(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo out; exit 3")})), QString());
    // A program that cannot be started gives the same empty result as one that fails, so callers
    // cannot tell the two apart.
    EXPECT_EQ(awaitFuture(info.runCommand(QStringLiteral("/nonexistent/tool"), {})), QString());
}

TEST(LinuxFontsTest, FindsDejaVuWithCyrillicAndFallsBackInOrder) {
    LinuxFonts fonts;
    const auto regular = fonts.findCyrillicFont(false);
    ASSERT_TRUE(regular.has_value()) << "DejaVu Sans is expected on this system (fonts-dejavu-core)";
    // The length 4 is needed because the literal begins with a zero byte. Without it the prefix
    // would be empty and every file would match.
    EXPECT_TRUE(regular->startsWith(QByteArray("\x00\x01\x00\x00", 4)));  // a TrueType file
    ASSERT_TRUE(fonts.findCyrillicFont(true).has_value());

    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("b.ttf")), "regular-font");
    // Regular and bold candidates are separate lists, tried from the front. The missing first path
    // is skipped and the second one is read.
    LinuxFonts onlyRegular({dir.filePath(QStringLiteral("missing.ttf")), dir.filePath(QStringLiteral("b.ttf"))},
                           {dir.filePath(QStringLiteral("missing-bold.ttf"))});
    // The result is the file's content, not its path, and this text is no real font, so the
    // content is passed on unparsed.
    EXPECT_EQ(onlyRegular.findCyrillicFont(true), QByteArray("regular-font"));  // bold falls back to regular
    LinuxFonts none({dir.filePath(QStringLiteral("x.ttf"))}, {});
    EXPECT_EQ(none.findCyrillicFont(false), std::nullopt);
}

TEST(PermissionsChannelTest, RepliesMapToStatusesAndFailuresToUnknown) {
    // Only the exact names of the statuses are recognised. Another word, an invalid variant or a
    // boolean becomes unknown instead of being taken for a grant.
    const std::pair<QVariant, PermissionStatus> cases[] = {
        {QStringLiteral("granted"), PermissionStatus::granted},
        {QStringLiteral("denied"), PermissionStatus::denied},
        {QStringLiteral("notDetermined"), PermissionStatus::notDetermined},
        {QStringLiteral("unknown"), PermissionStatus::unknown},
        {QStringLiteral("restricted"), PermissionStatus::unknown},
        {QVariant(), PermissionStatus::unknown},
        {QVariant(true), PermissionStatus::unknown},
    };
    for (const auto& [reply, status] : cases) {
        EXPECT_EQ(LinuxPermissionsChannel::parseStatus(reply), status) << reply.toString().toStdString();
    }

    const QString name = QString::fromLatin1(LinuxPermissionsChannel::kChannelName);
    QStringList calls;
    // The handler answers in place of the platform side and records method names, so the test sees
    // both what was sent and how the reply was read.
    MethodChannel::setPlatformHandler(name, [&calls](const QString& method, const QVariant&) -> QFuture<QVariant> {
        calls << method;
        if (method == QLatin1String("checkAccessibility")) {
            // The error travels inside the future, as it would from an asynchronous call, and the
            // port has to turn it into a status.
            return failedFuture<QVariant>(std::make_exception_ptr(std::runtime_error("boom")));
        }
        return readyFuture(QVariant(QStringLiteral("granted")));
    });
    LinuxPermissionsChannel port;
    EXPECT_EQ(awaitFuture(port.checkMicrophone(), 2000), PermissionStatus::granted);
    EXPECT_EQ(awaitFuture(port.checkAccessibility(), 2000), PermissionStatus::unknown);
    awaitFuture(port.openSettingsAccessibility(), 2000);
    // Opening the settings returns no status, so this list is the only proof that the request
    // reached the channel.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("checkMicrophone"), QStringLiteral("checkAccessibility"),
                                  QStringLiteral("openSettingsAccessibility")}));

    // Clearing the handler also drops its reference to the local list of calls.
    MethodChannel::setPlatformHandler(name, nullptr);  // nobody answers the channel
    EXPECT_EQ(awaitFuture(port.requestMicrophone(), 2000), PermissionStatus::unknown);
}

}  // namespace

// The recognition subsystem's start-up pieces on real files: the VAD model
// install and the clean-up of stale long-dictation spills.
#include "core/Async.h"
#include "runtime/FileDigest.h"
#include "stt/SessionSpillCleaner.h"
#include "stt/SileroVadInstaller.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace varnel;
using namespace varnel::test;

namespace {

QString sileroModel() { return test::sourcePath(".deps/models/stt/silero-vad-v5.onnx"); }

// Each test gets its own sandbox, so no installed file carries over between tests. Only the path
// strings are set up here; whether a bundled model exists, and whether it is intact, is up to each
// test.
class VadInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(sileroModel())) << "scripts/setup puts the Silero model into .deps";
        // The trailing slash matters: source is made by appending "vad/..." straight to assets,
        // while appData has no slash and target adds its own.
        assets = sandbox.path(QStringLiteral("assets/"));
        appData = sandbox.path(QStringLiteral("data"));
        target = appData + QStringLiteral("/models/stt/silero-vad-v5.onnx");
        source = assets + QStringLiteral("vad/silero-vad-v5.onnx");
    }
    void bundleRealModel() {
        // QFile::copy does not create folders, so the vad folder has to exist first.
        QDir().mkpath(assets + QStringLiteral("vad"));
        ASSERT_TRUE(QFile::copy(sileroModel(), source));
    }
    void install() { awaitFuture(SileroVadInstaller::installSileroVad(appData, assets), 5000); }
    // QDir gives an empty list for a folder that does not exist, so this is also empty when an
    // install stopped before creating the models folder.
    QStringList leftovers() const {
        return QDir(QFileInfo(target).absolutePath()).entryList({QStringLiteral("*.partial*")}, QDir::Files);
    }
    UserDirsSandbox sandbox;
    QString assets, appData, target, source;
};

TEST_F(VadInstallTest, AMissingBundledModelPrintsItsLineAndInstallsNothing) {
    // The capture has to exist before install() runs, or the line under test would be missed.
    LogCapture log;
    install();
    EXPECT_TRUE(log.hasLine(QStringLiteral("[vad-installer] ВНИМАНИЕ: bundled VAD asset не найден: ") + source));
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(VadInstallTest, ADamagedBundledModelIsRefused) {
    ASSERT_TRUE(writeFile(source, "not an onnx model"));
    LogCapture log;
    install();
    EXPECT_TRUE(log.has(QStringLiteral("[vad-installer] ОШИБКА установки VAD (best-effort): bundled VAD model damaged")));
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(VadInstallTest, TheBundledModelIsInstalledOnceAndADifferingTargetIsKept) {
    bundleRealModel();
    {
        LogCapture log;
        install();
        EXPECT_TRUE(log.hasLine(QStringLiteral("[vad-installer] Silero VAD установлена: ") + target));
    }
    // Comparing with the installer's own constant checks the copied bytes in full, and also that
    // the model in .deps is the one the installer expects.
    EXPECT_EQ(sha256OfFile(target), QString::fromLatin1(SileroVadInstaller::kSha256));
    EXPECT_TRUE(leftovers().isEmpty());
    // A model the user (or an update) put there stays, even if it differs.
    ASSERT_TRUE(writeFile(target, "the user's own model"));
    {
        // A second capture starts with no lines, so the message of the first install cannot hide
        // whether this run was silent.
        LogCapture log;
        install();
        EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
    }
    EXPECT_EQ(readTextFile(target), QStringLiteral("the user's own model"));
}

class SpillCleanupTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(folder)); }
    // Ages a file with touch -d, as an old crash would have left it.
    void make(const QString& name, const QString& age) {
        // The file is written before it is aged, because a later write would set its modification
        // time back to now.
        ASSERT_TRUE(writeFile(folder + u'/' + name, "pcm"));
        ASSERT_EQ(QProcess::execute(QStringLiteral("touch"), {QStringLiteral("-d"), age, folder + u'/' + name}), 0);
    }
    // QFileInfo::exists() follows links, so a link whose target is gone would count as missing.
    // The isSymLink() check makes this answer for the entry itself.
    bool exists(const QString& name) const { return QFileInfo(folder + u'/' + name).exists() || QFileInfo(folder + u'/' + name).isSymLink(); }
    // Has to stay above folder: members are initialized in declaration order, and folder's
    // initializer uses the sandbox.
    UserDirsSandbox sandbox;
    QString folder = sandbox.path(QStringLiteral("cache/varnel/sessions"));
};

TEST_F(SpillCleanupTest, OnlySessionSpillsOlderThanADayGo) {
    // 25 and 23 hours lie an hour to either side of the one-day limit, so the time the test itself
    // takes cannot tip either file over.
    make(QStringLiteral("session-1700000000-abc.pcm"), QStringLiteral("25 hours ago"));
    make(QStringLiteral("session-1700000001-abd.pcm"), QStringLiteral("23 hours ago"));
    // These three are well past the limit, so only their names can keep them: one lacks the
    // "session-" prefix, one does not end in ".pcm", and one has neither.
    make(QStringLiteral("x.pcm"), QStringLiteral("3 days ago"));
    make(QStringLiteral("session-a.pcm.bak"), QStringLiteral("3 days ago"));
    make(QStringLiteral("dictation-1700000000.spill"), QStringLiteral("3 days ago"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/session-dir.pcm")));
    // A link under a spill name is not a spill: neither it nor its target goes.
    const QString outside = sandbox.path(QStringLiteral("outside.txt"));
    ASSERT_TRUE(writeFile(outside, "keep"));
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/session-link.pcm")));

    // The result is the number of files removed, here just the 25-hour-old spill.
    EXPECT_EQ(awaitFuture(SessionSpillCleaner::cleanupStaleSessionSpills(folder), 5000), 1);
    EXPECT_FALSE(exists(QStringLiteral("session-1700000000-abc.pcm")));
    for (const char* kept : {"session-1700000001-abd.pcm", "x.pcm", "session-a.pcm.bak", "dictation-1700000000.spill",
                             "session-dir.pcm", "session-link.pcm"}) {
        EXPECT_TRUE(exists(QString::fromLatin1(kept))) << kept;
    }
    // Checked through the real path, because a cleaner that followed the link would leave the link
    // and lose this file.
    EXPECT_EQ(readTextFile(outside), QStringLiteral("keep"));
}

TEST_F(SpillCleanupTest, AMissingFolderGivesZero) {
    // Calls the synchronous form directly, so there is no future to wait for.
    EXPECT_EQ(SessionSpillCleaner::cleanupNow(sandbox.path(QStringLiteral("nowhere"))), 0);
}

}  // namespace

// Opening a folder in the file manager through a stand-in xdg-open first on
// PATH: the one argument, the folder made first, and the failures.
#include "core/Async.h"
#include "dictation/ExternalLink.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Each test gets a fresh folder as its whole PATH, so the xdg-open of the machine is never found.
// Until standIn writes one, there is none to start.
class ExternalLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bin.isValid());
        env.set("PATH", bin.path());
    }
    void standIn(const QByteArray& script) {
        const QString path = bin.filePath(QStringLiteral("xdg-open"));
        ASSERT_TRUE(writeFile(path, script));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool open(const QString& path) {
        // Waits for the future, so messages already holds what the call reported when the result
        // is checked.
        return awaitFuture(ExternalLink::openFolder(&context, path, [this](const QString& m) { messages << m; }));
    }

    QTemporaryDir bin;
    QTemporaryDir data;
    EnvGuard env;
    QObject context;
    QStringList messages;
};

TEST_F(ExternalLinkTest, StartsXdgOpenWithThePathAloneAfterMakingTheFolder) {
    const QString args = data.filePath(QStringLiteral("args.txt"));
    standIn(QStringLiteral("#!/bin/sh\nprintf '%s|' \"$@\" > '%1.part' && /bin/mv '%1.part' '%1'\n").arg(args).toUtf8());
    const QString folder = data.filePath(QStringLiteral("deep/recordings with space; $(x)"));
    EXPECT_TRUE(open(folder));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // The call may return before the started script has written anything, hence the wait.
    ASSERT_TRUE(pumpUntil([&] { return QFile::exists(args); }));
    EXPECT_EQ(readTextFile(args), folder + QStringLiteral("|")) << "no shell: the path arrives as one argument";
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ExternalLinkTest, FailuresGiveFalseAndTheMessage) {
    EXPECT_FALSE(open(QString())) << "an empty path";
    // An empty path fails silently, unlike the failures below, which each give one message.
    EXPECT_TRUE(messages.isEmpty());

    const QString folder = data.filePath(QStringLiteral("recordings"));
    EXPECT_FALSE(open(folder)) << "no xdg-open on PATH";
    EXPECT_EQ(messages, QStringList{QStringLiteral("Не удалось открыть папку: ") + folder});

    // The file exists and is executable, but the kernel cannot run it without its interpreter.
    standIn(QByteArrayLiteral("#!/nonexistent/interpreter\n"));
    messages.clear();
    EXPECT_FALSE(open(folder)) << "one that cannot start";
    EXPECT_EQ(messages.size(), 1);

    // A file where the folder should be cannot become a folder.
    const QString blocked = data.filePath(QStringLiteral("file"));
    ASSERT_TRUE(writeFile(blocked, QByteArrayLiteral("x")));
    messages.clear();
    // A regular file cannot have a folder below it, so creating this path must fail.
    EXPECT_FALSE(open(blocked + QStringLiteral("/sub")));
    EXPECT_EQ(messages.size(), 1);
}

}  // namespace

/*
 * Checks how LinuxInputAccess works out whether the user can use the uinput device: first the
 * device file, then the groups of the session, then the group database. A test writes its programs
 * with program(), builds a LinuxInputAccess on a path in a temporary directory, awaits the answer
 * and compares it with what was expected. The captured log and the shared call file show as well
 * which programs ran and in what order, so a needless launch fails a test even when the result is
 * right. The parser of a group line is static and is tested apart from the fixture.
 */
#include "platform/linux/LinuxInputAccess.h"

#include "core/Async.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Small "id" and "getent" programs first (and alone) on PATH: each prints
// what the test gives it, exits with the given code and notes its call.
class InputAccessTest : public ::testing::Test {
protected:
    // PATH holds nothing but the temporary directory, so the system's own id and getent can't
    // answer by accident. The scripts still run because they name /bin/sh by its full path and use
    // only what the shell has built in. An empty ordinary file is enough to count as the device.
    InputAccessTest() {
        env.set("PATH", bin.path());
        env.set("USER", QStringLiteral("bob"));
        writeFile(uinput, "");
    }
    // Writes or replaces one program. The output is placed between single quotes in the script, so
    // it must hold no single quote, and no "%" followed by a digit, because the second arg() also
    // searches the text that the first one inserted. A failed ASSERT_TRUE leaves only this helper;
    // the calling test goes on.
    void program(const QString& name, const QString& output, int exitCode = 0) {
        const QString path = bin.filePath(name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // With name "id" and a call "id -nG" the script appends the line "id -nG" to the call
        // file, prints the output as it is, without adding a newline, and exits with the code.
        const QString script = QStringLiteral("#!/bin/sh\necho \"%1 $*\" >> '%2'\nprintf '%s' '%3'\nexit %4\n")
                                   .arg(name, calls.fileName(), output)
                                   .arg(exitCode);
        f.write(script.toUtf8());
        // Closing writes out the buffered text, and Linux can refuse to run a file that is still
        // open for writing.
        f.close();
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // One entry per launch, oldest first. Skipping empty parts drops the piece after the last
    // newline, and a test in which nothing ran expects an empty list.
    QStringList called() const {
        return readTextFile(calls.fileName()).split(u'\n', Qt::SkipEmptyParts);
    }

    EnvGuard env;
    QTemporaryDir bin;
    // Must stay above calls and uinput: members are initialised in order of declaration, and both
    // take their paths from data.
    QTemporaryDir data;
    QFile calls{data.filePath(QStringLiteral("calls.txt"))};
    QString uinput = data.filePath(QStringLiteral("uinput"));
    LogCapture logs;
};

TEST_F(InputAccessTest, CheckReadsTheDeviceTheSessionAndTheGroupDatabase) {
    struct Row {
        const char* name;
        const char* groups;  // id -nG output
        int idExit;
        const char* groupLine;  // getent group input output
        InputAccessStatus status;
        const char* line;
        QStringList programs;
    };
    // getent is expected only when id gave no "input". In the fourth row both "inputs" and "bobby"
    // contain the wanted text, so a substring search would wrongly match; names must be equal as a
    // whole. In the last row id prints "input" but exits with 1, so its output doesn't count and
    // the group database decides: bob is listed there, hence reloginPending.
    const Row rows[] = {
        {"input in the session", "bob wheel input\n", 0, "input:x:104:bob\n", InputAccessStatus::ok,
         "[LinuxInputAccess] группа input активна в сессии → ok", {QStringLiteral("id -nG")}},
        {"listed by getent only", "bob wheel\n", 0, "input:x:104:alice,bob,carol\n", InputAccessStatus::reloginPending,
         "[LinuxInputAccess] input в getent, но не в сессии → reloginPending",
         {QStringLiteral("id -nG"), QStringLiteral("getent group input")}},
        {"empty member field", "bob wheel\n", 0, "input:x:104:\n", InputAccessStatus::needsInputGroup,
         "[LinuxInputAccess] пользователь не в группе input → needsInputGroup",
         {QStringLiteral("id -nG"), QStringLiteral("getent group input")}},
        {"a group name that only contains input", "bob inputs\n", 0, "input:x:104:bobby\n",
         InputAccessStatus::needsInputGroup, "[LinuxInputAccess] пользователь не в группе input → needsInputGroup",
         {QStringLiteral("id -nG"), QStringLiteral("getent group input")}},
        {"failing id", "input\n", 1, "input:x:104:bob\n", InputAccessStatus::reloginPending,
         "[LinuxInputAccess] input в getent, но не в сессии → reloginPending",
         {QStringLiteral("id -nG"), QStringLiteral("getent group input")}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The scripts append, so the launches of the row before would otherwise be counted again.
        QFile::remove(calls.fileName());
        program(QStringLiteral("id"), QString::fromUtf8(r.groups), r.idExit);
        // Installed even for the row that must not use it, so that an unneeded launch would show
        // up in called().
        program(QStringLiteral("getent"), QString::fromUtf8(r.groupLine));
        logs.clear();
        LinuxInputAccess access(uinput);
        EXPECT_EQ(awaitFuture(access.check(), 10000), r.status);
        // Compares the whole list: one check writes exactly one line.
        EXPECT_EQ(logs.lines, QStringList{QString::fromUtf8(r.line)});
        EXPECT_EQ(called(), r.programs);
    }
}

TEST_F(InputAccessTest, WithoutTheDeviceNothingRuns) {
    // This id would lead to ok if it were asked, so the result below also shows that the missing
    // device ends the check before any launch.
    program(QStringLiteral("id"), QStringLiteral("input"));
    LinuxInputAccess access(data.filePath(QStringLiteral("no-uinput")));
    EXPECT_EQ(awaitFuture(access.check(), 10000), InputAccessStatus::unavailable);
    // The text names /dev/uinput whatever path was given; here the path ends in "no-uinput".
    EXPECT_EQ(logs.lines, QStringList{QStringLiteral("[LinuxInputAccess] /dev/uinput отсутствует → unavailable")});
    EXPECT_TRUE(called().isEmpty());
}

TEST_F(InputAccessTest, ProgramsThatFailGiveEmptyAnswers) {
    LinuxInputAccess access(uinput);
    // Both outputs would be good answers, with bob in the group, if the exit code were ignored.
    program(QStringLiteral("id"), QStringLiteral("bob input"), 1);
    program(QStringLiteral("getent"), QStringLiteral("input:x:104:bob"), 2);
    EXPECT_TRUE(awaitFuture(access.sessionGroups(), 10000).isEmpty());
    EXPECT_FALSE(awaitFuture(access.isListedInInputGroup(), 10000));
    EXPECT_EQ(awaitFuture(access.currentUserName(), 10000), std::nullopt);
    EXPECT_TRUE(logs.lines.isEmpty()) << "a non-zero exit is an answer, not an error";

    // With the scripts gone and nothing else on PATH, the programs can't be started at all. The
    // answers stay the same, but this kind of failure is logged.
    QFile::remove(bin.filePath(QStringLiteral("id")));
    QFile::remove(bin.filePath(QStringLiteral("getent")));
    EXPECT_TRUE(awaitFuture(access.sessionGroups(), 10000).isEmpty());
    EXPECT_FALSE(awaitFuture(access.isListedInInputGroup(), 10000));
    EXPECT_EQ(awaitFuture(access.currentUserName(), 10000), std::nullopt);
    // Three calls but two lines: currentUserName() reports a failed start only through its
    // nullopt.
    ASSERT_EQ(logs.lines.size(), 2) << logs.text().toStdString();
    EXPECT_TRUE(logs.lines[0].startsWith(QStringLiteral("[LinuxInputAccess] id -nG ошибка: "))) << logs.lines[0].toStdString();
    EXPECT_TRUE(logs.lines[1].startsWith(QStringLiteral("[LinuxInputAccess] getent group input ошибка: ")))
        << logs.lines[1].toStdString();
}

TEST_F(InputAccessTest, SessionGroupsAndUserNameAreTrimmedAndSplitAtWhiteSpace) {
    program(QStringLiteral("id"), QStringLiteral("  bob\t wheel  audio\n\n"));
    LinuxInputAccess access(uinput);
    EXPECT_EQ(awaitFuture(access.sessionGroups(), 10000),
              (QSet<QString>{QStringLiteral("bob"), QStringLiteral("wheel"), QStringLiteral("audio")}));
    // The same object gives the new answer, so a result isn't kept from one call to the next. The
    // call file isn't cleared here and therefore lists both launches.
    program(QStringLiteral("id"), QStringLiteral("  carol\n"));
    EXPECT_EQ(awaitFuture(access.currentUserName(), 10000), QStringLiteral("carol"));
    EXPECT_EQ(called(), (QStringList{QStringLiteral("id -nG"), QStringLiteral("id -un")}));
}

TEST_F(InputAccessTest, TheUserNameComesFromUserThenLognameAtConstruction) {
    struct Row {
        const char* user;     // nullptr: unset
        const char* logname;  // nullptr: unset
        const char* name;
    };
    // An empty USER counts as unset: {"", "alice"} gives "alice". With neither variable the name
    // is empty.
    const Row rows[] = {
        {"bob", "alice", "bob"}, {nullptr, "alice", "alice"}, {"", "alice", "alice"}, {nullptr, nullptr, ""},
    };
    for (const Row& r : rows) {
        r.user ? env.set("USER", QString::fromUtf8(r.user)) : env.unset("USER");
        r.logname ? env.set("LOGNAME", QString::fromUtf8(r.logname)) : env.unset("LOGNAME");
        LinuxInputAccess access(uinput);
        // Changed after construction: the name must still be the one read by the constructor. The
        // next row sets or unsets USER again, so "later" doesn't carry over.
        env.set("USER", QStringLiteral("later"));
        EXPECT_EQ(access.userName(), QString::fromUtf8(r.name)) << (r.user ? r.user : "(unset)");
    }
}

// With both variables unset there is no name to look for, so the answer is false without starting
// getent.
TEST_F(InputAccessTest, WithoutAUserNameTheGroupDatabaseIsNotAsked) {
    env.unset("USER");
    env.unset("LOGNAME");
    program(QStringLiteral("getent"), QStringLiteral("input:x:104:"));
    LinuxInputAccess access(uinput);
    EXPECT_FALSE(awaitFuture(access.isListedInInputGroup(), 10000));
    EXPECT_TRUE(called().isEmpty());
}

TEST(InputAccessGroupLineTest, MembersAreTheFourthFieldsNonEmptyNames) {
    struct Row {
        const char* line;
        QSet<QString> members;
    };
    // Fields are parted by ":" and names by ",". "alice,,bob" gives two names because the empty
    // one is dropped, and the newline after "bob" doesn't become part of the name. A line with
    // three fields gives an empty set, and in "alice:extra" the fifth field is left out.
    const Row rows[] = {
        {"input:x:104:alice,bob", {QStringLiteral("alice"), QStringLiteral("bob")}},
        {"  input:x:104:alice,,bob\n", {QStringLiteral("alice"), QStringLiteral("bob")}},
        {"input:x:104:", {}},
        {"input:x:104", {}},  // three fields
        {"", {}},
        {"input:x:104:alice:extra", {QStringLiteral("alice")}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(LinuxInputAccess::parseGroupLine(QString::fromUtf8(r.line)), r.members) << r.line;
    }
}

}  // namespace

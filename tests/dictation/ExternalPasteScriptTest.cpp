// The external paste script, run for real: small shell scripts written by
// the test show what the program receives and what happens past the limit.
#include "core/Async.h"
#include "dictation/ExternalPasteScript.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Scripts and the notes they write share one temporary folder per test, while the log capture
// collects the lines that the cases compare. Loops over several cases must clear the capture
// themselves.
struct ExternalPasteScriptTest : ::testing::Test {
    QTemporaryDir dir;
    LogCapture log;

    QString script(const QString& name, const QByteArray& body) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeFile(path, "#!/bin/sh\n" + body));
        ::chmod(QFile::encodeName(path).constData(), 0755);
        return path;
    }
    QString file(const QString& name) const { return dir.filePath(name); }
    // Waits until the script has written its note, then reads it.
    qint64 pidFrom(const QString& name) {
        // The script creates its note before filling it, so the wait is for content and not for
        // the file. If nothing comes within ten seconds, the expectation fails and the number read
        // is 0.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !readTextFile(file(name)).trimmed().isEmpty(); }, 10000));
        return readTextFile(file(name)).trimmed().toLongLong();
    }
};

// A process counts as gone once it has no entry or only a zombie's.
bool alive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    // The state letter follows the program name in parentheses, and that name may contain a
    // parenthesis itself, so the last one is searched. In "42 (sh) Z" it stands at index 6 and the
    // state at index 8. An empty read finds none and counts as gone.
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() && line.at(close + 2) != 'Z';
}

TEST_F(ExternalPasteScriptTest, ExitStatusDecidesAndTheExitLineCarriesTrimmedStandardError) {
    struct Case {
        QByteArray body;
        bool ok;
        QString line;
    };
    const QList<Case> cases = {
        {"exit 0\n", true, QStringLiteral("[hotkey-linux] externalScript exit=0 stderr=")},
        {"printf '  xdotool: no display \\n\\n' >&2\nexit 1\n", false,
         QStringLiteral("[hotkey-linux] externalScript exit=1 stderr=xdotool: no display")},
        {"echo noise on stdout\necho 'warn' >&2\nexit 0\n", true, QStringLiteral("[hotkey-linux] externalScript exit=0 stderr=warn")},
        {"exit 7\n", false, QStringLiteral("[hotkey-linux] externalScript exit=7 stderr=")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        log.clear();
        const QString path = script(QStringLiteral("s%1.sh").arg(n++), c.body);
        EXPECT_EQ(awaitFuture(ExternalPasteScript::run(path, QStringLiteral("text"))), c.ok);
        // Comparing the whole list also proves that nothing else was logged, so output on stdout
        // leaves no trace.
        EXPECT_EQ(log.lines, QStringList{c.line});
    }
}

TEST_F(ExternalPasteScriptTest, TheTextArrivesAsTheOnlyArgumentByteForByte) {
    // The text is full of things a shell would act on: quotes, a command substitution, backticks,
    // a variable and wildcards. If a shell ever evaluated it, touch would create the file
    // "injected", which is checked at the end.
    const QString text = QStringLiteral("say \"hi\" 'there' $(touch %1) `id`; rm -rf x && echo $HOME\nвторая строка\t* ?")
                             .arg(file(QStringLiteral("injected")));
    // printf '%s' adds no line break, so both notes hold exactly what the script received.
    const QString path = script(QStringLiteral("echo.sh"),
                                QByteArray("printf '%s' \"$#\" > '") + QFile::encodeName(file("argc")) + "'\n" +
                                    "printf '%s' \"$1\" > '" + QFile::encodeName(file("arg")) + "'\n");
    ASSERT_TRUE(awaitFuture(ExternalPasteScript::run(path, text)));
    EXPECT_EQ(readTextFile(file(QStringLiteral("argc"))), QStringLiteral("1"));
    QFile arg(file(QStringLiteral("arg")));
    ASSERT_TRUE(arg.open(QIODevice::ReadOnly));
    // Bytes are compared instead of decoded text, so a changed encoding or line end would show.
    EXPECT_EQ(arg.readAll(), text.toUtf8());
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("injected"))));
}

TEST_F(ExternalPasteScriptTest, ProgramsThatDoNotStartGiveTheErrorLine) {
    // Linux allows 128 KiB for a single argument with 4 KiB pages; these 204,800 bytes make the
    // start fail although the script itself is fine.
    const QString tooLong(200 * 1024, u'x');  // over the kernel's limit for one argument
    const QString notExecutable = dir.filePath(QStringLiteral("plain.sh"));
    ASSERT_TRUE(writeFile(notExecutable, "#!/bin/sh\nexit 0\n"));
    const struct {
        QString path;
        QString text;
    } cases[] = {
        {dir.filePath(QStringLiteral("missing.sh")), QStringLiteral("text")},
        {notExecutable, QStringLiteral("text")},
        {script(QStringLiteral("ok.sh"), "exit 0\n"), tooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        log.clear();
        EXPECT_FALSE(awaitFuture(ExternalPasteScript::run(c.path, c.text)));
        // Must be an ASSERT, since first() on an empty list is not allowed.
        ASSERT_EQ(log.lines.size(), 1) << log.text().toStdString();
        EXPECT_TRUE(log.lines.first().startsWith(QStringLiteral("[hotkey-linux] externalScript error: ")));
    }
}

TEST_F(ExternalPasteScriptTest, PastTheLimitTheScriptAndWhatItStartedAreEnded) {
    // One that ends on the terminate, one that ignores it until the kill; both
    // leave a child behind that would paste late.
    const struct {
        // An ignored signal stays ignored in the processes a shell starts, so in the second case
        // the sleeps do not react to the terminate either.
        QByteArray trap;
    } cases[] = {{""}, {"trap '' TERM\n"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trap.toStdString());
        log.clear();
        const QString pidFile = QStringLiteral("pid%1").arg(n);
        const QString childFile = QStringLiteral("child%1").arg(n);
        const QString late = file(QStringLiteral("late%1").arg(n));
        // The script notes its own process id, starts a background child that would write the late
        // file after three seconds, notes the child's id and then loops for ever. Only being ended
        // from outside stops it.
        const QString path = script(QStringLiteral("slow%1.sh").arg(n++),
                                    c.trap + "echo $$ > '" + QFile::encodeName(file(pidFile)) + "'\n" +
                                        "(" + c.trap + "sleep 3; echo late > '" + QFile::encodeName(late) + "') &\n" +
                                        "echo $! > '" + QFile::encodeName(file(childFile)) + "'\n" +
                                        "while :; do sleep 0.05; done\n");
        // The limit is 300 ms; the longer wait leaves room for a script that has to be killed.
        // With the kill one second after the terminate, the child ends at about 1.3 s, well before
        // its three seconds are up.
        EXPECT_FALSE(awaitFuture(ExternalPasteScript::run(path, QStringLiteral("text"), 300), 20000));
        const qint64 pid = pidFrom(pidFile);
        const qint64 child = pidFrom(childFile);
        // No waiting here: the script itself must be gone by the time the future has finished,
        // while the child is given time below.
        EXPECT_FALSE(alive(pid));
        EXPECT_EQ(log.lines, QStringList{QStringLiteral("[hotkey-linux] externalScript timeout 300ms")});
        // The group's kill follows one second after the terminate.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !alive(child); }, 10000));
        // Checked only after the child is gone, when nothing is left that could still write the
        // file.
        EXPECT_FALSE(QFile::exists(late));
    }
}

}  // namespace

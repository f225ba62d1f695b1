// The spell check over the real hunspell with Debian's Russian and English
// dictionaries, and over small fake hunspell programs put first on PATH
// (counting, malformed, not UTF-8, hanging, deaf to SIGTERM).
#include "core/Async.h"
#include "storage/HunspellPipeText.h"
#include "storage/SpellCheckService.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

using namespace varnel;
using namespace varnel::test;

namespace {

// The 20 s limit lies well above the service's own limits of 5 s for output and 2 s for exit, so a
// slow hunspell ends in the service before the wait here gives up.
QList<SpellError> checkNow(SpellCheckService& service, const QString& text, const QSet<QString>& ignore = {}) {
    return awaitFuture(service.check(text, ignore), 20000);
}

// What the test expects of one flagged word.
struct Mark {
    QString word;
    // Counted in QString units from the start of the whole text, not from the start of the line or
    // in bytes.
    int offset;
    QString firstSuggestion;  // empty: none expected
};

// One text for the real hunspell, with the words to ignore and the marks expected in text order.
struct RealCase {
    const char* name;
    QString text;
    QSet<QString> ignore;
    QList<Mark> marks;
};

QList<RealCase> realCases() {
    // 1500 times six characters puts the last word at 9000. The line is 9006 characters long, so
    // the word after the line break stands at 9007.
    const QString longLine = QStringLiteral("слово ").repeated(1500) + QStringLiteral("превед");
    // Offsets count UTF-16 units, so an emoji takes two. In "😀😀\n🙂 и превед" the first line takes
    // 4, the break 1, the third emoji 2, and " и " 3, which puts the word at 10. A line such as "&
    // превед" is 8 long plus its break, hence 2, 11 and 20 for the three lines.
    return {
        {"a misspelled first word", QStringLiteral("Превед мир"), {}, {{QStringLiteral("Превед"), 0, QStringLiteral("Пред")}}},
        {"the second line counts the first and its break", QStringLiteral("Всё хорошо\nпревед тут"), {},
         {{QStringLiteral("превед"), 11, QStringLiteral("пред")}}},
        {"after an emoji the mark covers the word", QStringLiteral("😀 превед"), {}, {{QStringLiteral("превед"), 3, {}}}},
        {"two emoji and a line of them before", QStringLiteral("😀😀\n🙂 и превед"), {}, {{QStringLiteral("превед"), 10, {}}}},
        {"English in a Russian sentence", QStringLiteral("Я сказал hello wrold вчера"), {},
         {{QStringLiteral("wrold"), 15, QStringLiteral("world")}}},
        {"lines that begin with command characters", QStringLiteral("& превед\n* превед\n# превед"), {},
         {{QStringLiteral("превед"), 2, {}}, {QStringLiteral("превед"), 11, {}}, {QStringLiteral("превед"), 20, {}}}},
        {"one letter, a number and an ignored word", QStringLiteral("г 2024 Kubernetes превед"), {QStringLiteral("Kubernetes")},
         {{QStringLiteral("превед"), 18, {}}}},
        {"a word hunspell has no suggestion for", QStringLiteral("Kubernetes"), {}, {{QStringLiteral("Kubernetes"), 0, {}}}},
        {"a line longer than hunspell's buffer", longLine + QStringLiteral("\nпревед"), {},
         {{QStringLiteral("превед"), static_cast<int>(longLine.size()) - 6, {}}, {QStringLiteral("превед"), static_cast<int>(longLine.size()) + 1, {}}}},
        {"correct text", QStringLiteral("Привет, мир! Hello world."), {}, {}},
    };
}

void expectMarks(const RealCase& c, const QList<SpellError>& errors) {
    SCOPED_TRACE(c.name);
    // Guards the indexing below. A failure returns from this helper alone, so the caller goes on
    // with the next case.
    ASSERT_EQ(errors.size(), c.marks.size());
    for (int i = 0; i < errors.size(); ++i) {
        const SpellError& e = errors[i];
        EXPECT_EQ(e.word, c.marks[i].word);
        EXPECT_EQ(e.offset, c.marks[i].offset);
        EXPECT_EQ(e.length, c.marks[i].word.size());
        // Cuts the word out of the original text again, which catches an offset and a length that
        // are wrong together.
        EXPECT_EQ(c.text.mid(e.offset, e.length), e.word) << "the mark covers exactly the word";
        EXPECT_LE(e.suggestions.size(), 7);
        // With an empty firstSuggestion the suggestions are not looked at, so a case may leave it
        // empty even when hunspell offers some.
        if (!c.marks[i].firstSuggestion.isEmpty()) {
            ASSERT_FALSE(e.suggestions.isEmpty());
            EXPECT_EQ(e.suggestions.first(), c.marks[i].firstSuggestion);
        }
    }
}

TEST(SpellCheckReal, FindsTheWordsWhereTheyStandUnderAUtf8AndACLocale) {
    // Fails early with a hint. Without the program a check gives an empty list, which would look
    // like many wrong marks.
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("hunspell")).isEmpty())
        << "hunspell is missing (scripts/setup installs it with its dictionaries)";
    // Under the plain C locale a program may not treat its input as UTF-8 by default, so the marks
    // must come out the same in both.
    for (const char* lang : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(lang);
        EnvGuard env;
        env.set("LANG", QString::fromLatin1(lang));
        // LC_ALL and LC_CTYPE take precedence over LANG, so a value from the developer's shell
        // would defeat the setting above.
        env.unset("LC_ALL");
        env.unset("LC_CTYPE");
        SpellCheckService service;
        for (const RealCase& c : realCases()) expectMarks(c, checkNow(service, c.text, c.ignore));
    }
    // hunspell's suggestions, in its order.
    SpellCheckService service;
    const QList<SpellError> one = checkNow(service, QStringLiteral("Превед мир"));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].suggestions, QStringList{QStringLiteral("Пред")});
    const QList<SpellError> english = checkNow(service, QStringLiteral("hello wrold"));
    ASSERT_EQ(english.size(), 1);
    // The order matters: the list is shown as hunspell ranks it, with the likelier word first.
    EXPECT_EQ(english[0].suggestions, (QStringList{QStringLiteral("world"), QStringLiteral("wold")}));
    EXPECT_EQ(one[0].toString(), QStringLiteral("SpellError(\"Превед\" @0, suggestions: [Пред])"));
}

TEST(SpellCheckReal, ARussianDictionaryAloneWhenTheEnglishOneIsMissing) {
    SpellCheckService::Options options;
    // Names one real dictionary and one that does not exist. The check must go on with the Russian
    // one and not fail as a whole.
    options.arguments = {QStringLiteral("-i"), QStringLiteral("utf-8"), QStringLiteral("-d"), QStringLiteral("ru_RU,xx_XX"),
                         QStringLiteral("-a")};
    SpellCheckService service(options);
    const QList<SpellError> errors = checkNow(service, QStringLiteral("превед world"));
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0].word, QStringLiteral("превед"));
    EXPECT_EQ(errors[1].word, QStringLiteral("world")) << "English is now a misspelling";
}

// A folder first on PATH with fake programs.
class SpellCheckFake : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The folder goes in front and the old PATH stays behind it, so a fake hides the real
        // program while the scripts still find cat and sleep.
        env.set("PATH", dir.path() + QStringLiteral(":") + qEnvironmentVariable("PATH"));
    }
    // A shell script named name in the folder.
    void script(const QString& name, const QString& body) {
        const QString path = dir.filePath(name);
        ASSERT_TRUE(writeFile(path, ("#!/bin/sh\n" + body + "\n").toUtf8()));
        // Without the execute bit the script would not be taken for a program at all.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // A fake hunspell that reads its input, notes its run and pid, and
    // prints the given lines.
    void fakeHunspell(const QString& output) {
        // The output is pasted into a single-quoted printf format, so \n and octal bytes such as
        // \377 are turned into real bytes by the shell's printf, and a quote or percent sign would
        // break it. Reading all input first lets the service finish writing before the fake
        // answers.
        script(QStringLiteral("hunspell"), QStringLiteral("echo run >> '%1/hunspell-runs'\ncat > /dev/null\nprintf '%2'")
                                               .arg(dir.path(), output));
    }
    // A program that never ran leaves no file, which reads as empty text and counts as 0.
    int runs(const QString& name) {
        return static_cast<int>(readTextFile(dir.filePath(name)).count(QStringLiteral("run")));
    }
    // Gives 0 while the file is absent or empty, so a caller can wait for a positive number.
    qint64 pid() { return readTextFile(dir.filePath(QStringLiteral("pid"))).trimmed().toLongLong(); }

    QTemporaryDir dir;
    EnvGuard env;
    LogCapture log;
};

TEST_F(SpellCheckFake, WithoutHunspellOneProbeThenNoProcessAtAll) {
    env.set("PATH", dir.path());  // nothing but the counting which
    // Notes the call and then hands over to the real which by its full path. With exec the exit
    // status and output reach the service unchanged.
    script(QStringLiteral("which"), QStringLiteral("echo run >> '%1/which-runs'\nexec /usr/bin/which \"$@\"").arg(dir.path()));
    SpellCheckService service;
    EXPECT_TRUE(checkNow(service, QStringLiteral("превед")).isEmpty());
    EXPECT_EQ(runs(QStringLiteral("which-runs")), 1);
    EXPECT_TRUE(log.hasLine(QStringLiteral("[spell] hunspell доступен: false")));
    // A hunspell that turns up later is never started: the answer is kept.
    fakeHunspell(QStringLiteral("@(#) fake\\n& превед 1 1: привет\\n\\n"));
    EXPECT_FALSE(awaitFuture(service.isAvailable()));
    EXPECT_TRUE(checkNow(service, QStringLiteral("превед")).isEmpty());
    EXPECT_TRUE(checkNow(service, QStringLiteral("превед\nпревед")).isEmpty());
    // Three more calls later the count is still 1, so the negative answer was kept and not looked
    // up again.
    EXPECT_EQ(runs(QStringLiteral("which-runs")), 1);
    EXPECT_EQ(runs(QStringLiteral("hunspell-runs")), 0);
    EXPECT_EQ(log.count(QStringLiteral("hunspell доступен")), 1);
}

TEST_F(SpellCheckFake, BlankTextStartsNoProcess) {
    fakeHunspell(QStringLiteral("@(#) fake\\n"));
    // Also counts the probe, since blank text must return before the service even asks whether
    // hunspell exists.
    script(QStringLiteral("which"), QStringLiteral("echo run >> '%1/which-runs'\nexec /usr/bin/which \"$@\"").arg(dir.path()));
    SpellCheckService service;
    // Covers a null string, spaces alone, and blank lines with a tab.
    for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral(" \n\t\n ")}) {
        EXPECT_TRUE(checkNow(service, blank).isEmpty());
    }
    EXPECT_EQ(runs(QStringLiteral("which-runs")), 0);
    EXPECT_EQ(runs(QStringLiteral("hunspell-runs")), 0);
}

TEST_F(SpellCheckFake, ReadsWhatItCanOfTheOutput) {
    struct Case {
        const char* name;
        // Backslashes are doubled so that they reach the shell's printf, which expands them.
        QString output;  // printf format
        QString text;
        QList<SpellError> expected;
        QString line;  // a console line the check prints
    };
    // Each input line is sent with a leading ^, so reported offsets are one too high: "#
    // Kubernetes 8" means 7. An empty output line ends the answer for one input line, so in the
    // third case "слово" at 1 belongs to the second line, which starts at 7, and lands at 7. The
    // 40 there lies beyond a line of six characters and is dropped. Among the malformed lines one
    // lacks its count, one its word, one has a letter for a number, and one has no offset.
    const QList<Case> cases{
        {"nine suggestions keep seven", QStringLiteral("@(#) fake\\n& превед 9 1: a, b, c, d, e, f, g, h, i\\n\\n"),
         QStringLiteral("превед"),
         {{0, 6, QStringLiteral("превед"), {"a", "b", "c", "d", "e", "f", "g"}}},
         QStringLiteral("[spell] Найдено 1 ошибок")},
        {"malformed lines are skipped",
         QStringLiteral("@(#) fake\\n& broken\\n#  2\\ngarbage here\\n& превед x 1: a\\n& превед 2 1: привет, пред\\n"
                        "+ affix\\n- compound\\n*\\n# Kubernetes 8\\n# tail\\n\\n"),
         QStringLiteral("превед Kubernetes"),
         {{0, 6, QStringLiteral("превед"), {QStringLiteral("привет"), QStringLiteral("пред")}},
          {7, 10, QStringLiteral("Kubernetes"), {}}},
         QStringLiteral("[spell] Найдено 2 ошибок")},
        {"an offset past its line is dropped", QStringLiteral("@(#) fake\\n# превед 40\\n\\n& слово 1 1: сова\\n\\n\\n"),
         QStringLiteral("превед\nслово"),
         {{7, 5, QStringLiteral("слово"), {QStringLiteral("сова")}}},
         QStringLiteral("[spell] Найдено 1 ошибок")},
        {"output that is not UTF-8", QStringLiteral("@(#) fake\\n& \\377\\376 1 1: x\\n\\n"), QStringLiteral("превед"), {},
         QStringLiteral("[spell] Ошибка hunspell: вывод не в UTF-8")},
    };
    // One service serves all cases. The script is rewritten before each check, which works because
    // each check starts the program again.
    SpellCheckService service;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakeHunspell(c.output);
        log.clear();
        EXPECT_EQ(checkNow(service, c.text), c.expected);
        EXPECT_TRUE(log.hasLine(c.line)) << log.text().toStdString();
    }
}

TEST_F(SpellCheckFake, AHangingProcessIsEndedAndTheCheckGivesNothing) {
    // The fakes sleep 60 s: a check back well within that proves the run
    // ended its process, on a machine however busy. Timers never fire early,
    // so the lower bounds prove each limit was waited out.
    constexpr qint64 endedWithinMs = 30000;
    struct Case {
        const char* name;
        QString body;
        qint64 atLeastMs;
        QString line;
    };
    // $$ is the shell's own pid. The exec that follows keeps that pid for sleep, so the file names
    // the very process the service started.
    const QString notePid = QStringLiteral("echo $$ > '%1/pid'\n").arg(dir.path());
    // An ignored signal stays ignored across exec, so the second fake cannot be ended by SIGTERM
    // and needs 5000 + 500 ms. The third closes its standard output when it starts sleeping, so
    // the output ends normally and the 2000 ms limit on exiting applies.
    const QList<Case> cases{
        {"silent: SIGTERM after the output's 5 s", notePid + QStringLiteral("exec sleep 60"), 5000,
         QStringLiteral("[spell] Ошибка hunspell: нет вывода за 5000 мс")},
        {"deaf to SIGTERM: SIGKILL 500 ms later", notePid + QStringLiteral("trap '' TERM\nexec sleep 60"), 5500,
         QStringLiteral("[spell] Ошибка hunspell: нет вывода за 5000 мс")},
        {"answers, then does not exit within 2 s",
         notePid + QStringLiteral("cat > /dev/null\nprintf '@(#) fake\\n& превед 1 1: пред\\n\\n'\nexec sleep 60 >&-"), 2000,
         QStringLiteral("[spell] Ошибка hunspell: процесс не завершился за 2000 мс")},
    };
    SpellCheckService service;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script(QStringLiteral("hunspell"), c.body);
        log.clear();
        QElapsedTimer t;
        t.start();
        // Waits up to 60 s, longer than checkNow would, so that a slow end is reported by the time
        // check below.
        EXPECT_TRUE(awaitFuture(service.check(QStringLiteral("превед"), {}), 2 * endedWithinMs).isEmpty());
        const qint64 took = t.elapsed();
        EXPECT_GE(took, c.atLeastMs);
        EXPECT_LE(took, endedWithinMs);
        const qint64 child = pid();
        ASSERT_GT(child, 0);
        errno = 0;
        // Signal 0 delivers nothing and just asks whether the pid exists. An exited child that
        // nobody has waited for still counts as existing, so ESRCH also proves that the service
        // collected it.
        EXPECT_EQ(::kill(static_cast<pid_t>(child), 0), -1) << "the process is gone";
        EXPECT_EQ(errno, ESRCH);
        EXPECT_TRUE(log.hasLine(c.line)) << log.text().toStdString();
    }
}

TEST(HunspellPipeText, SendsEveryLineAsTextInPiecesThatFitTheBuffer) {
    // The ^ makes hunspell take "&b" as text and not as a command. The break at the end opens a
    // third, empty line, which is sent as a lone ^.
    EXPECT_EQ(HunspellPipeText(QStringLiteral("a\n&b\n")).input(), QByteArray("^a\n^&b\n^\n"));
    // A long line is cut after white space; every piece fits the limit.
    const QString line = QStringLiteral("слово ").repeated(20);
    // "слово " is 11 bytes in UTF-8. With the ^ three words make 34 bytes and four would make 45,
    // so a piece of at most 40 holds three at the most.
    const HunspellPipeText pieces(line, 40);
    EXPECT_GT(pieces.lineCount(), 1);
    for (const QByteArray& sent : pieces.input().split('\n')) {
        EXPECT_LE(sent.size(), 40);
        // The input ends with a line break, so the split leaves an empty last part that has no
        // ending to check.
        if (!sent.isEmpty()) {
            EXPECT_TRUE(sent.endsWith(' ') || sent.endsWith("слово")) << sent.toStdString();
        }
    }
    // Without white space the cut falls between code points.
    const HunspellPipeText solid(QStringLiteral("😀").repeated(30), 40);
    // Each emoji is four bytes. A cut inside one would decode to replacement characters, so
    // getting the same text back proves that no character was split or lost.
    EXPECT_EQ(QString::fromUtf8(solid.input()).remove(QLatin1Char('^')).remove(QLatin1Char('\n')), QStringLiteral("😀").repeated(30));
}

}  // namespace

namespace {

// True once the process is gone (or only its exit status is left).
bool processGone(qint64 pid) {
    // The program name stands in parentheses and may itself contain one, so the state letter is
    // looked up after the last closing parenthesis, past the space.
    const QString stat = readTextFile(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.isEmpty()) return true;
    const qsizetype close = stat.lastIndexOf(u')');
    // Z marks a process that has ended but was not yet collected. Here that counts as gone,
    // because after the program's death another process has to collect it.
    return close > 0 && stat.mid(close + 2, 1) == QLatin1String("Z");
}

}  // namespace

// A hunspell that never answers and is deaf to SIGTERM ends with the
// program, however the program ends, before the check's own limit.
TEST_F(SpellCheckFake, AHangingHunspellEndsWithTheProgram) {
    ASSERT_TRUE(QFileInfo::exists(buildPath(VARNEL_SPELL_CHILD))) << "the child program is not built";
    // The pid is written to a second file and then renamed, so the waiting test sees either no
    // file or the complete number.
    script(QStringLiteral("hunspell"), QStringLiteral("echo $$ > '%1/pid.new'\nmv '%1/pid.new' '%1/pid'\ntrap '' TERM\nexec sleep 60")
                                           .arg(dir.path()));
    struct Case {
        const char* name;
        int signal;  // 0: the program quits the normal way
    };
    const Case cases[] = {{"SIGTERM", SIGTERM}, {"a crash (SIGKILL)", SIGKILL}, {"a normal quit", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file left by the case before would satisfy the wait below with an old pid.
        QFile::remove(dir.filePath(QStringLiteral("pid")));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(buildPath(VARNEL_SPELL_CHILD), {QStringLiteral("превед")});
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_TRUE(pumpUntil([&] { return pid() > 0; }, 20000)) << "hunspell was not started";
        const qint64 helper = pid();
        // Shows that hunspell was alive before the program ended, so its later absence means
        // something.
        EXPECT_FALSE(processGone(helper));
        if (c.signal != 0) {
            ::kill(static_cast<pid_t>(child.processId()), c.signal);
        } else {
            // Any input makes the child leave its event loop and return from main, unlike the two
            // signals.
            child.write("quit\n");
        }
        ASSERT_TRUE(child.waitForFinished(20000));
        EXPECT_TRUE(pumpUntil([&] { return processGone(helper); }, 20000)) << "hunspell " << helper << " outlived the program";
        // Cleans up after a failed check, so a fake that ignores SIGTERM does not sleep on beside
        // the next cases.
        if (!processGone(helper)) ::kill(static_cast<pid_t>(helper), SIGKILL);
    }
}

/*
 * Follows a log line from the text AppLog builds, through the replaceable print function and the
 * console filter, to the files FileLogger writes. The fixture freezes the logger's clock, which
 * makes time stamps and file names predictable. Tests that write files do so in sandboxed user
 * folders. Written lines wait in a buffer, so a test flushes, destroys the logger or lets the
 * event loop run before it reads a file. The two capture classes replace process-wide outputs and
 * put them back when they go out of scope.
 */
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/FileLogger.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <thread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace varnel;
using varnel::test::EnvGuard;
using varnel::test::UserDirsSandbox;

namespace {

// Captures console lines and restores the previous print function.
class PrintCapture {
public:
    // The old function is saved in the initializer, before the body replaces it. The new one holds
    // a pointer to this object, so the capture has to stay where it is until its destructor has
    // run.
    PrintCapture() : previous_(AppLog::debugPrintFunction()) {
        AppLog::setDebugPrintFunction([this](const QString& m) { lines.push_back(m); });
    }
    ~PrintCapture() { AppLog::setDebugPrintFunction(previous_); }
    std::vector<QString> lines;

private:
    DebugPrintFn previous_;
};

// The one-digit fields show the zero padding: 7:05:03 and 9 ms must come out as 07:05:03.009, and
// the date as 2026-03-04.
QDateTime fixedTime() { return QDateTime(QDate(2026, 3, 4), QTime(7, 5, 3, 9)); }

class LoggingTest : public ::testing::Test {
protected:
    // The clock is static and shared by all loggers, so TearDown replaces it with an empty
    // function to keep the frozen time from leaking into later tests.
    void SetUp() override { FileLogger::setClockForTesting(&fixedTime); }
    void TearDown() override { FileLogger::setClockForTesting({}); }
};

TEST_F(LoggingTest, ConsoleTextForms) {
    struct Case {
        QString message, tag, error, stack, expected;
    };
    // An empty tag prints as dev. The error stays on the message's line and the stack starts a new
    // one; an empty part leaves no separator behind.
    const std::vector<Case> cases = {
        {"hello", "settings", "", "", "[settings] hello"},
        {"hello", "", "", "", "[dev] hello"},
        {"failed", "orchestrator", "boom", "", "[orchestrator] failed | error: boom"},
        {"failed", "x", "", "#0 main", "[x] failed\n#0 main"},
        {"failed", "x", "boom", "#0 main", "[x] failed | error: boom\n#0 main"},
    };
    for (const auto& c : cases) {
        PrintCapture cap;
        AppLog::log(c.message, c.tag, c.error, c.stack, kLogWarn);
        // Exactly one print per call, even when a stack makes the text span two lines.
        ASSERT_EQ(cap.lines.size(), 1u);
        EXPECT_EQ(cap.lines[0], c.expected);
    }
}

TEST_F(LoggingTest, LineFormatPadsTagsAndTimeFields) {
    const QTime t(7, 5, 3, 9);
    // Tags are padded to 14 characters: stream-ctrl has 11 and gets three spaces. The 20-character
    // tag further down is kept whole and pushes the message to the right instead of being cut.
    EXPECT_EQ(FileLogger::formatLine(t, "stream-ctrl", "m"), QStringLiteral("[07:05:03.009] [stream-ctrl   ] m\n"));
    EXPECT_EQ(FileLogger::formatLine(t, "exactly14chars", "m"), QStringLiteral("[07:05:03.009] [exactly14chars] m\n"));
    EXPECT_EQ(FileLogger::formatLine(t, "a-twenty-char-tag-xx", "m"),
              QStringLiteral("[07:05:03.009] [a-twenty-char-tag-xx] m\n"));
    EXPECT_EQ(FileLogger::formatLine(QTime(23, 59, 59, 999), "debugPrint", "[x] y"),
              QStringLiteral("[23:59:59.999] [debugPrint    ] [x] y\n"));
    EXPECT_EQ(FileLogger::fileStamp(fixedTime()), QStringLiteral("2026-03-04_07-05-03"));
}

TEST_F(LoggingTest, AppLogGoesToSupportLogsFolderWithStartLinesAndOwnerOnlyModes) {
    UserDirsSandbox sandbox;
    auto log = FileLogger::createAppLog();
    ASSERT_TRUE(log->hasSink());
    const QString expected = AppPaths::logsDir() + QStringLiteral("/2026-03-04_07-05-03_app.log");
    EXPECT_EQ(log->path(), expected);
    // Without the flush the start lines could still be in the writer's buffer when the file is
    // read.
    log->flush();
    const QString text = varnel::test::readTextFile(expected);
    EXPECT_TRUE(text.startsWith(QStringLiteral("[07:05:03.009] [app-logger    ] === App logging started ===\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("[app-logger    ] Log file: ") + expected + u'\n'));
    EXPECT_TRUE(text.contains(QStringLiteral("[app-logger    ] PID: ")));
    EXPECT_EQ(varnel::test::fileMode(expected), 0600);
    EXPECT_EQ(varnel::test::fileMode(AppPaths::logsDir()), 0700);
}

TEST_F(LoggingTest, ReopeningTheSameNameAppendsInsteadOfReplacing) {
    UserDirsSandbox sandbox;
    // The inner scope destroys the first logger without an explicit flush, so its destructor has
    // to write the line out. The frozen clock then gives the second logger the same file name.
    QString path;
    {
        auto first = FileLogger::createAppLog();
        first->log("t", "first run line");
        path = first->path();
    }
    auto second = FileLogger::createAppLog();
    second->flush();
    const QString text = varnel::test::readTextFile(path);
    EXPECT_TRUE(text.contains("first run line"));
    // One start line per logger: a count of 1 would mean the second open had truncated the file.
    EXPECT_EQ(text.count("=== App logging started ==="), 2);
}

TEST_F(LoggingTest, SttLogDirMovesOnlyTheAppLogAndEmptyCountsAsUnset) {
    UserDirsSandbox sandbox;
    EnvGuard env;
    const QString custom = sandbox.path("custom-logs");
    QDir().mkpath(custom);
    // Mode 0750 has group bits that the logger's own folders lack, so a forced 0700 would be
    // noticed.
    QFile::setPermissions(custom, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                      QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    env.set("STT_LOG_DIR", custom);
    auto app = FileLogger::createAppLog();
    EXPECT_EQ(QFileInfo(app->path()).absolutePath(), custom);
    EXPECT_EQ(varnel::test::fileMode(custom), 0750) << "an existing STT_LOG_DIR keeps its mode";
    // The debug log stays in the standard logs folder although STT_LOG_DIR is still set.
    auto debug = FileLogger::createDebugLog(true);
    EXPECT_EQ(QFileInfo(debug->path()).absolutePath(), AppPaths::logsDir());
    EXPECT_EQ(QFileInfo(debug->path()).fileName(), QStringLiteral("debug_2026-03-04_07-05-03.log"));

    env.set("STT_LOG_DIR", QString());
    auto fallback = FileLogger::createAppLog();
    EXPECT_EQ(QFileInfo(fallback->path()).absolutePath(), AppPaths::logsDir());
}

TEST_F(LoggingTest, DisabledDebugLogWritesNothingAndNeverThrows) {
    UserDirsSandbox sandbox;
    EnvGuard env;
    env.unset("STT_DEBUG");
    EXPECT_FALSE(isSttDebugEnabled());
    auto debug = FileLogger::createDebugLog(isSttDebugEnabled());
    EXPECT_FALSE(debug->hasSink());
    EXPECT_NO_THROW(debug->log("whisper", "dropped"));
    // A disabled logger does not even create the logs folder, let alone a file.
    EXPECT_FALSE(QFileInfo::exists(AppPaths::logsDir()));
    // Set but empty counts as off, like unset; the value 1 turns it on.
    env.set("STT_DEBUG", QString());
    EXPECT_FALSE(isSttDebugEnabled());
    env.set("STT_DEBUG", "1");
    EXPECT_TRUE(isSttDebugEnabled());
}

TEST_F(LoggingTest, DebugPrintHookMirrorsConsoleLinesIntoTheAppLog) {
    UserDirsSandbox sandbox;
    // The capture is in place before the hook and still receives both lines afterwards: the hook
    // adds the file and keeps the console output.
    PrintCapture console;
    auto log = FileLogger::createAppLog();
    log->hookDebugPrint();
    AppLog::log("initialized", "SettingsService");
    AppLog::debugPrint(QString());
    log->flush();
    EXPECT_EQ(console.lines, (std::vector<QString>{"[SettingsService] initialized", ""}));
    const QString text = varnel::test::readTextFile(log->path());
    EXPECT_TRUE(text.contains("[07:05:03.009] [debugPrint    ] [SettingsService] initialized\n"));
    EXPECT_EQ(text.count("debugPrint"), 1) << "an empty message stays on the console";
}

// Lines reach the file through the timed flush, from the main thread and
// from a worker, and once they are there no timer is left running: an idle
// program is not woken by its own log.
TEST_F(LoggingTest, TheTimedFlushWritesPendingLinesAndThenNothingStaysScheduled) {
    UserDirsSandbox sandbox;
    const QString path = sandbox.path("flush.log");
    auto log = FileLogger::openPath(path);
    ASSERT_TRUE(log->hasSink());
    // An idle wait with the event loop running, so that a timer started by merely opening the file
    // would have its chance to show.
    varnel::test::settleFor(700);
    EXPECT_FALSE(log->isFlushScheduled()) << "nothing written, nothing to flush";

    log->log("main", "first line");
    log->log("main", "second line");
    EXPECT_TRUE(log->isFlushScheduled());
    EXPECT_FALSE(varnel::test::readTextFile(path).contains("first line")) << "still in the writer's buffer";
    // pumpUntil turns the event loop, which the timed flush needs; there is no explicit flush in
    // this test. One flush carries both pending lines.
    ASSERT_TRUE(varnel::test::pumpUntil([&] { return varnel::test::readTextFile(path).contains("second line"); }, 5000));
    EXPECT_TRUE(varnel::test::readTextFile(path).contains("first line"));
    EXPECT_FALSE(log->isFlushScheduled());

    // After the join the flush must already count as scheduled, before the main loop has turned
    // once.
    std::thread worker([&log] { log->log("worker", "from a worker"); });
    worker.join();
    EXPECT_TRUE(log->isFlushScheduled());
    ASSERT_TRUE(varnel::test::pumpUntil([&] { return varnel::test::readTextFile(path).contains("from a worker"); }, 5000));
    ASSERT_TRUE(varnel::test::pumpUntil([&] { return !log->isFlushScheduled(); }, 5000));
    varnel::test::settleFor(700);
    EXPECT_FALSE(log->isFlushScheduled());

    // A writer destroyed with a worker's flush still queued leaves nothing behind.
    auto shortLived = FileLogger::openPath(sandbox.path("short.log"));
    std::thread late([&shortLived] { shortLived->log("worker", "last words"); });
    late.join();
    // The event loop does not turn between the join and this reset, so the worker's request is
    // still queued when the writer goes. The wait that follows lets anything left over be
    // delivered, and the line must have reached the file all the same.
    shortLived.reset();
    varnel::test::settleFor(700);
    EXPECT_TRUE(varnel::test::readTextFile(sandbox.path("short.log")).contains("last words"));
}

TEST_F(LoggingTest, UncreatableLogFolderThrows) {
    UserDirsSandbox sandbox;
    EnvGuard env;
    // A regular file stands where the parent folder would have to be, so creating the subfolder
    // fails whatever the user's rights. Unlike a log file that cannot be opened, this is an
    // exception.
    varnel::test::writeFile(sandbox.path("file"), "x");
    env.set("STT_LOG_DIR", sandbox.path("file/sub"));
    EXPECT_THROW(FileLogger::createAppLog(), std::runtime_error);
}

// Collects what is written to standard error while it lives.
class StderrCapture {
public:
    // Redirects descriptor 2 itself, so output is caught whichever way it is written. The file
    // must be open before its handle is used, and the flush sends earlier output to the old
    // target.
    StderrCapture() : file_(QDir::tempPath() + "/varnel-stderr-XXXXXX") {
        file_.open();
        std::fflush(stderr);
        saved_ = ::dup(2);
        ::dup2(file_.handle(), 2);
    }
    ~StderrCapture() { restore(); }
    // Ends the capture before reading: anything written to standard error after this call goes to
    // the real one again.
    QString text() {
        restore();
        file_.seek(0);
        return QString::fromUtf8(file_.readAll());
    }

private:
    // Runs at most once, since saved_ turns to -1; the destructor may therefore call it after
    // text() already has. The flush comes before the switch so that buffered output still lands in
    // the file.
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    QTemporaryFile file_;
    int saved_ = -1;
};

TEST_F(LoggingTest, UnopenableLogFileSaysSoOnStderrAndLogsToTheConsoleOnly) {
    UserDirsSandbox sandbox;
    EnvGuard env;
    // The file name of this launch is taken by a folder: the open fails
    // even for root.
    const QString folder = sandbox.path("logs-here");
    QDir().mkpath(folder + "/2026-03-04_07-05-03_app.log");
    env.set("STT_LOG_DIR", folder);
    PrintCapture console;
    StderrCapture err;
    std::shared_ptr<FileLogger> log;
    ASSERT_NO_THROW(log = FileLogger::createAppLog());
    // Reading the text also gives standard error back for the rest of the test.
    const QString stderrText = err.text();
    EXPECT_FALSE(log->hasSink());
    EXPECT_TRUE(log->path().isEmpty());
    // The reason kept is the system's own text for opening a folder as a file.
    EXPECT_EQ(log->openError(), QString::fromLocal8Bit(std::strerror(EISDIR)));
    EXPECT_TRUE(stderrText.contains("[app-logger] ERROR cannot open log file " + folder + "/2026-03-04_07-05-03_app.log: " +
                                    log->openError() + " — logging to the console only"))
        << stderrText.toStdString();
    // Logging goes on, on the console.
    log->hookDebugPrint();
    // With no file behind it, a direct log call is dropped and does not appear on the console;
    // only the debugPrint line below does.
    EXPECT_NO_THROW(log->log("t", "dropped"));
    AppLog::debugPrint("still printed");
    EXPECT_EQ(console.lines, std::vector<QString>{"still printed"});
}

// A quiet console (the program's, without STT_DEBUG): warnings and errors
// only. The lines are a first start's, as the program prints them.
TEST_F(LoggingTest, AQuietConsoleShowsOnlyWarningsAndErrors) {
    struct Row {
        const char* line;
        bool shown;
    };
    // The hidden rows include near misses: failed=0 in a summary, error inside a tag and the
    // Russian word for errors in a success message must not count as trouble. The shown rows carry
    // their markers in Russian, in English or as a warning sign.
    const Row rows[] = {
        {"[main] Приложение запускается...", false},
        {"[main] build mode: launcher (runtime download required)", false},
        {"[runtime] [RuntimePathResolver] libwren.so не найдено в runtime ни в bundle — fallback на system search (dlopen без full path)", false},
        {"[FfiLoader] integrity prewarm summary: verified=0 skipped=11 failed=0", false},
        {"[LinuxNativeLoader] нет в этой сборке: libsnipe.so", false},
        {"[error-intercept] Перехватчики ошибок установлены", false},
        {"[SystemRequirementsChecker] Проверка GPU...", false},
        {"[LinuxNativeLoader] ошибка загрузки /opt/x/libosprey.so: libportaudio.so.2: cannot open shared object file", true},
        {"[main] ВНИМАНИЕ: TrayService.init() не удался: no tray", true},
        {"[FfiLoader] WARN: не удалось загрузить libonnxruntime.so", true},
        {"[setup] [DependencyInstaller] isPackageInstalled(libfoo, apt) error: no dpkg", true},
        {"[stt] decode | error: out of memory", true},
        {"⚠ HOTKEY НЕ ЗАРЕГИСТРИРОВАН!", true},
        {"[FileTranscription] Ошибка транскрипции файла: bad header", true},
    };
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "every line" : "quiet");
        AppLog::setConsoleQuiet(!verbose);
        QStringList want;
        StderrCapture err;
        for (const Row& r : rows) {
            // consoleShows takes the mode as an argument while consolePrint goes by the stored
            // setting, so both routes are held to the same table.
            EXPECT_EQ(AppLog::consoleShows(QString::fromUtf8(r.line), verbose), verbose || r.shown) << r.line;
            AppLog::consolePrint(QString::fromUtf8(r.line));
            if (verbose || r.shown) want << QString::fromUtf8(r.line);
        }
        // The shown lines must arrive on standard error once each, in order, each ended by a
        // newline.
        EXPECT_EQ(err.text(), want.join(u'\n') + u'\n');
    }
    // The setting is process-wide, so the console is left showing every line for later tests.
    AppLog::setConsoleQuiet(false);
}

}  // namespace

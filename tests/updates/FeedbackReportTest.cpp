// Feedback reports and their ZIP bundles over real log files (ages set with
// touch -d), the real system information and a real preferences file; every
// bundle is read back with unzip and Python's zipfile.

#include "FeedbackBundleReading.h"
#include "support/TestSupport.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "core/settings/PreferencesStore.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "updates/FeedbackArchiveBuilder.h"
#include "updates/FeedbackLogCollector.h"
#include "updates/FeedbackReportBuilder.h"
#include "updates/FeedbackSystemInfoCollector.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace varnel {
namespace {

using test::ReadBundle;

// One log for a case to put on disk. The age is a phrase relative to now, such as "8 days ago",
// because the collector chooses logs by how recent they are and a fixed time would go stale.
struct LogFile {
    QString name;
    QByteArray text;
    QString age;  // touch -d
};

// The entries of the suite below fill these fields by position, so a new field belongs at the end,
// or every entry has to be changed. The name becomes part of the GoogleTest name: keep it unique
// and made of letters and digits.
struct Case {
    const char* name;
    QList<LogFile> logs;
    bool diagnostics = true;
    QString message = QStringLiteral("Привет");
    std::optional<QString> errorDetails;
    std::optional<QString> stackTrace;
    // Stored settings before the report.
    std::function<void(PreferencesStore&)> prefs;
    // withEdits(edited logs) before the bundle.
    std::optional<QString> editedLogs;
    // Gets the report as created and the one that went into the ZIP. They are the same unless
    // editedLogs is set.
    std::function<void(const FeedbackReport& made, const FeedbackReport& bundled, const ReadBundle&)> check;
};

// A case prints as its name (the test's name holds it).
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// QByteArray takes the size first, so the arguments change places here.
QByteArray repeated(char c, int n) { return QByteArray(n, c); }

// Keys in the order of iteration. Comparing the result with a list checks key order only because
// OrderedJson keeps the order of the document instead of sorting.
QStringList keysOf(const OrderedJson& j) {
    QStringList keys;
    for (const auto& [k, v] : j.items()) keys << QString::fromStdString(k);
    return keys;
}

// Names of the log entries in archive order, with the five characters of "logs/" cut off. Keeping
// the order lets a case check that the newest log comes first.
QStringList logEntries(const ReadBundle& b) {
    QStringList names;
    for (const QString& n : b.order) {
        if (n.startsWith(QStringLiteral("logs/"))) names << n.mid(5);
    }
    return names;
}

// GoogleTest makes a new fixture for each test, so logs, settings and the builder's own log file
// start afresh every time.
class FeedbackReportTest : public ::testing::TestWithParam<Case> {
protected:
    // Wires the builder to the sandbox. The logs folder is named here but not created: the
    // parameterized test creates it, and the log-line test needs it absent. The builder's own
    // app.log lies outside that folder, so it isn't collected into the reports.
    void SetUp() override {
        logsDir = sandbox.path(QStringLiteral("logs"));
        prefs = std::make_shared<PreferencesStore>(sandbox.path(QStringLiteral("config/preferences.json")));
        log = FileLogger::openPath(sandbox.path(QStringLiteral("app.log")));
        builder = std::make_shared<FeedbackReportBuilder>(
            std::make_shared<FeedbackSystemInfoCollector>(std::make_shared<LinuxSystemInfo>()),
            std::make_shared<FeedbackLogCollector>(logsDir), prefs, log);
    }

    // Writes first and sets the time afterwards, since writing would bring the modification time
    // back to now. A failed ASSERT leaves only this helper; the test that called it goes on.
    void writeLog(const LogFile& f) {
        const QString path = logsDir + QLatin1Char('/') + f.name;
        ASSERT_TRUE(test::writeFile(path, f.text));
        ASSERT_EQ(QProcess::execute(QStringLiteral("touch"), {QStringLiteral("-d"), f.age, path}), 0);
    }

    // Declared first and so destroyed last, after the store, the logger and the builder that use
    // paths inside it.
    test::UserDirsSandbox sandbox;
    QString logsDir;
    std::shared_ptr<PreferencesStore> prefs;
    std::shared_ptr<FileLogger> log;
    std::shared_ptr<FeedbackReportBuilder> builder;
};

// Runs one case from files to finished ZIP: logs and settings are put in place, the report is
// created, optionally edited, bundled and read back. The checks that hold for every bundle come
// first, then the case's own.
TEST_P(FeedbackReportTest, BundleHoldsTheReport) {
    const Case& c = GetParam();
    // Made even for a case without logs, which therefore meets an empty folder and not a missing
    // one.
    QDir().mkpath(logsDir);
    for (const LogFile& f : c.logs) writeLog(f);
    // Settings have to be stored before createReport, because the archive builder gets only the
    // report and never sees the store.
    if (c.prefs) c.prefs(*prefs);

    const FeedbackReport made = awaitFuture(
        builder->createReport(FeedbackType::bugReport, c.message, c.errorDetails, c.stackTrace, c.diagnostics));
    // An edit also changes the type from bug report to feature request, so a case can tell that
    // the bundle came from the edited report. The message stays the same.
    const FeedbackReport bundled =
        c.editedLogs ? made.withEdits(c.editedLogs, FeedbackType::featureRequest, c.message) : made;
    const ReadBundle b = test::readBundle(FeedbackArchiveBuilder(log).buildZip(bundled));

    // The entries of every bundle, in order, each deflated.
    QStringList expected{QStringLiteral("report.json"), QStringLiteral("system_info.txt")};
    // The optional entries are worked out from the report itself. One log with an error line and a
    // message gives report.json, system_info.txt, logs/app.log, error_summary.txt,
    // user_message.txt, config.json.
    for (const auto& [name, text] : bundled.logs()) expected << QStringLiteral("logs/") + name;
    if (!bundled.errors().isEmpty()) expected << QStringLiteral("error_summary.txt");
    if (!bundled.userMessage().isEmpty()) expected << QStringLiteral("user_message.txt");
    expected << QStringLiteral("config.json");
    EXPECT_EQ(b.order, expected);
    // 8 is the ZIP method number for deflate; an entry stored without compression would have 0.
    for (const auto& [name, method] : b.methods) EXPECT_EQ(method, 8) << name.toStdString();
    for (const auto& [name, text] : bundled.logs()) EXPECT_EQ(b.file(QStringLiteral("logs/") + name), text);
    // Compared with the report as first made: editing must not move the creation time.
    EXPECT_EQ(QString::fromStdString(b.json(QStringLiteral("report.json"))["created_at"].get<std::string>()),
              made.createdAt().toIso());
    // Local time without a zone, with three or six digits of fraction: seconds of 05.123 and
    // 05.123456 match, 05.1234 does not.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?$"))
                    .match(made.createdAt().toIso())
                    .hasMatch())
        << made.createdAt().toIso().toStdString();
    // A failed ASSERT inside the lambda ends only the lambda, which is why it is the last step.
    c.check(made, bundled, b);
}

// The marker stands on a line of its own before the kept tail, so its line break is part of the
// expected text.
const QString kTruncated = QStringLiteral("...(truncated)\n");

// Each entry is listed in field order: name, logs, diagnostics, message, error details, stack
// trace, settings, edited text, check. The last argument turns the case's name into the test's
// name.
INSTANTIATE_TEST_SUITE_P(
    Cases, FeedbackReportTest,
    ::testing::Values(
        Case{"LongLogsKeepTheirLast102400Characters",
             {{QStringLiteral("whole.log"), repeated('a', 102400), QStringLiteral("1 hour ago")},
              {QStringLiteral("cut.log"), "HEAD" + repeated('b', 102397), QStringLiteral("2 hours ago")}},
             true, QStringLiteral("Привет"), std::nullopt, std::nullopt, nullptr, std::nullopt,
             [](const FeedbackReport&, const FeedbackReport&, const ReadBundle& b) {
                 // Exactly 102400 characters is still within the limit: nothing is cut and no
                 // marker is added.
                 EXPECT_EQ(b.file(QStringLiteral("logs/whole.log")), QString(102400, QLatin1Char('a')));
                 // "HEAD" and 102397 letters make 102401 characters, one too many. Only the "H"
                 // goes, leaving 3 + 102397 = 102400; the marker comes on top of that count.
                 EXPECT_EQ(b.file(QStringLiteral("logs/cut.log")), kTruncated + "EAD" + QString(102397, QLatin1Char('b')));
             }},
        Case{"FiveNewestRecentLogsOnly",
             {{QStringLiteral("r7.log"), "7", QStringLiteral("7 hours ago")},
              {QStringLiteral("r2.log"), "2", QStringLiteral("2 hours ago")},
              {QStringLiteral("old.log"), "old", QStringLiteral("8 days ago")},
              {QStringLiteral("r5.log"), "5", QStringLiteral("5 hours ago")},
              {QStringLiteral("r1.log"), "1", QStringLiteral("1 hour ago")},
              {QStringLiteral("notes.txt"), "txt", QStringLiteral("1 minute ago")},
              {QStringLiteral("r6.log"), "6", QStringLiteral("6 hours ago")},
              {QStringLiteral("r3.log"), "3", QStringLiteral("3 hours ago")},
              {QStringLiteral("r4.log"), "4", QStringLiteral("4 hours ago")}},
             true, QStringLiteral("Привет"), std::nullopt, std::nullopt, nullptr, std::nullopt,
             [](const FeedbackReport& made, const FeedbackReport&, const ReadBundle& b) {
                 // The files are written in mixed order, so this order can come only from their
                 // times. r6 and r7 fall behind the fifth place, and notes.txt is left out
                 // although it is the newest file of all.
                 const QStringList newest{QStringLiteral("r1.log"), QStringLiteral("r2.log"), QStringLiteral("r3.log"),
                                          QStringLiteral("r4.log"), QStringLiteral("r5.log")};
                 EXPECT_EQ(logEntries(b), newest);
                 // The report already holds just five logs, so the choice is made while collecting
                 // and not while zipping.
                 EXPECT_EQ(made.logs().size(), 5);
             }},
        Case{"ErrorLinesWhateverTheirCase",
             {{QStringLiteral("app.log"), "all fine\nan error in lower case\nok\nсбой: ошибка записи\nnothing", QStringLiteral("1 hour ago")}},
             true, QStringLiteral("Привет"), std::nullopt, std::nullopt, nullptr, std::nullopt,
             [](const FeedbackReport& made, const FeedbackReport&, const ReadBundle& b) {
                 // Both the English and the Russian word for error count. Each hit keeps its place
                 // in the log and gets the file name in brackets in front.
                 const QStringList lines{QStringLiteral("[app.log] an error in lower case"),
                                         QStringLiteral("[app.log] сбой: ошибка записи")};
                 EXPECT_EQ(made.errors(), lines);
                 // Lines are joined without a final line break.
                 EXPECT_EQ(b.file(QStringLiteral("error_summary.txt")), lines.join(QLatin1Char('\n')));
                 const OrderedJson errors = b.json(QStringLiteral("report.json"))["errors"];
                 // Fatal on purpose, because the next line indexes into the array.
                 ASSERT_EQ(errors.size(), 2u);
                 EXPECT_EQ(errors[0].get<std::string>(), "[app.log] an error in lower case");
             }},
        Case{"FiftyErrorLinesInTheReportAllInTheSummary",
             {{QStringLiteral("app.log"),
               [] {
                   // Sixty matching lines, ten more than report.json takes.
                   QByteArray t;
                   for (int i = 1; i <= 60; ++i) t += "ERROR " + QByteArray::number(i) + "\n";
                   return t;
               }(),
               QStringLiteral("1 hour ago")}},
             true, QStringLiteral("Привет"), std::nullopt, std::nullopt, nullptr, std::nullopt,
             [](const FeedbackReport&, const FeedbackReport&, const ReadBundle& b) {
                 const OrderedJson errors = b.json(QStringLiteral("report.json"))["errors"];
                 ASSERT_EQ(errors.size(), 50u);
                 // The JSON list keeps the first fifty: index 49 holds "ERROR 50", and 51 to 60
                 // are missing.
                 EXPECT_EQ(errors[49].get<std::string>(), "[app.log] ERROR 50");
                 const QStringList summary = b.file(QStringLiteral("error_summary.txt")).split(QLatin1Char('\n'));
                 // The summary has no such limit. A line break after the last line would give 61
                 // parts here.
                 ASSERT_EQ(summary.size(), 60);
                 EXPECT_EQ(summary.last(), QStringLiteral("[app.log] ERROR 60"));
             }},
        Case{"WithoutDiagnostics",
             {{QStringLiteral("app.log"), "ERROR here", QStringLiteral("1 hour ago")}},
             false, QStringLiteral("Привет"), std::nullopt, std::nullopt,
             [](PreferencesStore& p) { p.setString(QStringLiteral("whisper_model"), QStringLiteral("base")); },
             std::nullopt,
             [](const FeedbackReport&, const FeedbackReport&, const ReadBundle& b) {
                 // The entry stays in the bundle but is empty, whereas error_summary.txt is left
                 // out altogether.
                 EXPECT_EQ(b.file(QStringLiteral("system_info.txt")), QString());
                 EXPECT_EQ(logEntries(b), QStringList());
                 EXPECT_EQ(b.files.count(QStringLiteral("error_summary.txt")), 0u);
                 // whisper_model was stored before the report, so an empty object shows that
                 // settings are skipped, not merely unset.
                 EXPECT_EQ(b.file(QStringLiteral("config.json")), QStringLiteral("{}"));
                 EXPECT_EQ(b.file(QStringLiteral("user_message.txt")), QStringLiteral("Привет"));
                 // Keys for diagnostics are absent, not null or empty.
                 EXPECT_EQ(keysOf(b.json(QStringLiteral("report.json"))),
                           (QStringList{QStringLiteral("type"), QStringLiteral("user_message"),
                                        QStringLiteral("app_version"), QStringLiteral("created_at")}));
             }},
        Case{"ReviewedTextReplacesTheLogs",
             {{QStringLiteral("app.log"), "ERROR first", QStringLiteral("1 hour ago")}},
             true, QStringLiteral("Привет"), QStringLiteral("boom"), QStringLiteral("at main()"), nullptr,
             QStringLiteral("edited by hand\npanic: again\nfine"),
             [](const FeedbackReport& made, const FeedbackReport& bundled, const ReadBundle& b) {
                 // The text given for review joins the logs, the error details and the stack trace
                 // as titled sections with a blank line between them and none at the end.
                 EXPECT_EQ(made.reviewText(), QStringLiteral("=== app.log ===\nERROR first\n\n=== error_details ===\nboom\n\n"
                                                             "=== stack_trace ===\nat main()"));
                 EXPECT_EQ(logEntries(b), QStringList{QStringLiteral("edited_logs.txt")});
                 // Errors are searched again in the edited text: "ERROR first" is gone with the
                 // old log, and "panic" counts as an error word too.
                 EXPECT_EQ(bundled.errors(), QStringList{QStringLiteral("[edited_logs.txt] panic: again")});
                 const OrderedJson json = b.json(QStringLiteral("report.json"));
                 // Both were part of the text for review, so the edited text stands in for them
                 // and the separate keys are dropped.
                 EXPECT_FALSE(json.contains("error_details"));
                 EXPECT_FALSE(json.contains("stack_trace"));
                 EXPECT_EQ(json["type"], "feature_request");
                 EXPECT_TRUE(bundled.createdAt() == made.createdAt());
                 EXPECT_EQ(bundled.systemInfo(), made.systemInfo());
             }},
        Case{"EmptyMessageGivesNoMessageEntry", {}, true, QString(), std::nullopt, std::nullopt, nullptr, std::nullopt,
             [](const FeedbackReport&, const FeedbackReport&, const ReadBundle& b) {
                 // An empty message drops the file, yet report.json keeps its key with an empty
                 // string.
                 EXPECT_EQ(b.files.count(QStringLiteral("user_message.txt")), 0u);
                 EXPECT_EQ(b.json(QStringLiteral("report.json"))["user_message"], "");
             }},
        Case{"ReportAndSettingsKeysInTheirOrder",
             {{QStringLiteral("app.log"), "Exception: x", QStringLiteral("1 hour ago")}},
             true, QStringLiteral("Привет"), QStringLiteral("details"), QStringLiteral("trace"),
             [](PreferencesStore& p) {
                 // Stored in another order than config.json lists them, together with a key that
                 // must not appear there.
                 p.setString(QStringLiteral("stt_engine_type"), QStringLiteral("whisper"));
                 p.setBool(QStringLiteral("llm_enabled"), false);
                 p.setString(QStringLiteral("hotkey.activation_mode"), QStringLiteral("toggle"));
                 p.setBool(QStringLiteral("engine_auto_switch"), true);
                 p.setInt(QStringLiteral("unrelated"), 3);
             },
             std::nullopt,
             [](const FeedbackReport& made, const FeedbackReport&, const ReadBundle& b) {
                 const OrderedJson json = b.json(QStringLiteral("report.json"));
                 EXPECT_EQ(keysOf(json),
                           (QStringList{QStringLiteral("type"), QStringLiteral("user_message"), QStringLiteral("app_version"),
                                        QStringLiteral("created_at"), QStringLiteral("system_info"), QStringLiteral("errors"),
                                        QStringLiteral("error_details"), QStringLiteral("stack_trace")}));
                 EXPECT_EQ(json["type"], "bug_report");
                 // These ten keys are the ten fields counted by the log lines in
                 // LogLinesOfAReportAndItsBundle; a new field changes both tests.
                 EXPECT_EQ(keysOf(json["system_info"]),
                           (QStringList{QStringLiteral("os"), QStringLiteral("os_version"), QStringLiteral("qt_version"),
                                        QStringLiteral("locale"), QStringLiteral("os_details"), QStringLiteral("gpu"),
                                        QStringLiteral("memory"), QStringLiteral("disk"), QStringLiteral("desktop"),
                                        QStringLiteral("session_type")}));
                 QString info;
                 // Every section ends with a blank line, the last one included, unlike the text
                 // for review.
                 for (const auto& [k, v] : made.systemInfo()) info += "=== " + k + " ===\n" + v + "\n\n";
                 EXPECT_EQ(b.file(QStringLiteral("system_info.txt")), info);
                 const OrderedJson config = b.json(QStringLiteral("config.json"));
                 // The list of settings is fixed: unset ones appear as null, "unrelated" is left
                 // out, and names with a dot stay flat keys instead of becoming nested objects.
                 EXPECT_EQ(QString::fromStdString(config.dump()),
                           QStringLiteral("{\"stt_engine_type\":\"whisper\",\"whisper_model\":null,\"llm_enabled\":false,"
                                          "\"denoise_enabled\":null,\"auto_paste_enabled\":null,\"hotkey_combination\":null,"
                                          "\"hotkey.activation_mode\":\"toggle\",\"hotkey.combination_push_to_talk\":null,"
                                          "\"engine_auto_switch\":true}"));
             }},
        Case{"SettingOfAnotherKindGivesTheErrorEntry", {}, true, QStringLiteral("Привет"), std::nullopt, std::nullopt,
             [](PreferencesStore& p) {
                 // A good value beside the bad one shows that a single setting of the wrong kind
                 // replaces the whole config with the error entry.
                 p.setString(QStringLiteral("stt_engine_type"), QStringLiteral("whisper"));
                 p.setString(QStringLiteral("llm_enabled"), QStringLiteral("yes"));
             },
             std::nullopt,
             [](const FeedbackReport&, const FeedbackReport&, const ReadBundle& b) {
                 const OrderedJson config = b.json(QStringLiteral("config.json"));
                 EXPECT_EQ(keysOf(config), QStringList{QStringLiteral("error")});
                 // Only the key's name is looked for, so the rest of the wording may change.
                 EXPECT_NE(config["error"].get<std::string>().find("llm_enabled"), std::string::npos);
             }}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Uses the parameterized fixture without a parameter, so GetParam() must not be called here.
TEST_F(FeedbackReportTest, LogLinesOfAReportAndItsBundle) {
    QStringList console;
    const DebugPrintFn before = AppLog::debugPrintFunction();
    // The print function is shared by the whole process and this one refers to a local list, so
    // the old one has to be back before the test returns.
    AppLog::setDebugPrintFunction([&console](const QString& line) { console << line; });
    // A number under a setting read as a bool makes collecting the settings fail, which yields the
    // line about the settings error checked below.
    prefs->setInt(QStringLiteral("denoise_enabled"), 1);
    const FeedbackReport report = awaitFuture(builder->createReport(FeedbackType::crashReport, QStringLiteral("x")));
    FeedbackArchiveBuilder(log).buildZip(report);
    AppLog::setDebugPrintFunction(before);
    // Lines may still be waiting in the logger; they must be on disk before the file is read.
    log->flush();
    const QString text = test::readTextFile(log->path());
    // Lines of the log file. Those with a changing remainder, such as a size or an error text, are
    // given only up to that point. logs=0 comes from the missing logs folder.
    for (const char* line : {"createReport: type=crash_report, diag=true", "Ошибка сбора настроек: ",
                             "Отчёт сформирован: sysInfo=10, logs=0, errors=0", "Создание ZIP-архива для crash_report",
                             "ZIP создан: "}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line;
    }
    // The console gets its own wording with a tag in front, so it is checked apart from the file.
    for (const char* line : {"[feedback] Формирование отчёта: Crash Report", "[feedback-logs] Директория логов не найдена",
                             "[feedback-sysinfo] Системная информация собрана (10 полей)", "[feedback] Отчёт готов",
                             "[feedback-zip] ZIP готов: "}) {
        EXPECT_TRUE(console.join(QLatin1Char('\n')).contains(QString::fromUtf8(line))) << line;
    }
}

}  // namespace
}  // namespace varnel

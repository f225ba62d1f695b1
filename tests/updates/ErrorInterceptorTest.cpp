// The error interceptor on a clock the test moves, writing to a real log
// file: what is shown, what is only logged, and what it remembers.

#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include "core/FileLogger.h"
#include "core/GuardedApplication.h"
#include "core/Errors.h"
#include "updates/ErrorInterceptor.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace varnel {
namespace {

// The interceptor reads its time from nowMs and hands what it displays to shown, as "error|stack".
// A test therefore moves time by setting nowMs and compares shown with the log to tell displayed
// errors from those only logged.
class ErrorInterceptorTest : public ::testing::Test {
protected:
    void SetUp() override {
        log = FileLogger::openPath(dir.filePath(QStringLiteral("app.log")));
        interceptor = std::make_unique<ErrorInterceptor>(log, [this] { return nowMs; });
        interceptor->setDisplay([this](const QString& error, const QString& stack) { shown << error + u'|' + stack; });
    }
    QString logText() {
        // Lines the logger still holds must reach the file before it is read.
        log->flush();
        return test::readTextFile(log->path());
    }
    // The time is absolute, counted from the test's zero, not a step from the previous report.
    void at(qint64 seconds, const QString& error) {
        nowMs = seconds * 1000;
        interceptor->report(error, QStringLiteral("stack"));
    }

    // Declared first and so destroyed last, after the log that writes into it.
    QTemporaryDir dir;
    std::shared_ptr<FileLogger> log;
    std::unique_ptr<ErrorInterceptor> interceptor;
    qint64 nowMs = 0;
    QStringList shown;
};

TEST_F(ErrorInterceptorTest, TheSameErrorEveryHundredSecondsIsShownAgainAfterFiveMinutes) {
    // The report at 0 is shown; those at 100 and 200 are under 300 seconds old and only logged; at
    // 300 the limit is reached and the error is shown again. Suppressed reports do not restart the
    // wait, or the last one would count as only 100 seconds old.
    for (qint64 s : {0, 100, 200, 300}) at(s, QStringLiteral("Engine failed\nat step 3"));
    EXPECT_EQ(shown, QStringList({QStringLiteral("Engine failed\nat step 3|stack"),
                                  QStringLiteral("Engine failed\nat step 3|stack")}));
    const QString text = logText();
    EXPECT_TRUE(text.contains(QStringLiteral("Дедупликация: Engine failed (100с < 300с)"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Дедупликация: Engine failed (200с < 300с)"))) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("Дедупликация")), 2);
}

TEST_F(ErrorInterceptorTest, NumbersInTheFirstLineShareAKeyOtherLinesDoNot) {
    EXPECT_EQ(ErrorInterceptor::deduplicationKey(QStringLiteral("timeout 12 ms\nline 7")),
              QStringLiteral("timeout # ms"));
    at(0, QStringLiteral("timeout 12 ms"));
    at(5, QStringLiteral("timeout 345 ms"));
    at(6, QStringLiteral("socket closed"));
    EXPECT_EQ(shown, QStringList({QStringLiteral("timeout 12 ms|stack"), QStringLiteral("socket closed|stack")}));
    EXPECT_TRUE(logText().contains(QStringLiteral("Дедупликация: timeout # ms (5с < 300с)")));
}

TEST_F(ErrorInterceptorTest, KeyboardStateNoiseIsOnlyLogged) {
    for (const QString& noise : ErrorInterceptor::skipList()) {
        // The text around the noise shows that an entry is matched anywhere in the error. The
        // count of 3 below also fixes the size of the list.
        at(0, QStringLiteral("Assertion: ") + noise + QStringLiteral("\nmore"));
    }
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_TRUE(interceptor->seenKeys().isEmpty());
    const QString text = logText();
    EXPECT_EQ(text.count(QStringLiteral("Пропуск framework-ошибки: Assertion: ")), 3) << text.toStdString();
}

TEST_F(ErrorInterceptorTest, WithoutADisplayAnErrorIsRememberedAndNothingShown) {
    interceptor->setDisplay({});
    at(0, QStringLiteral("early failure"));
    EXPECT_EQ(interceptor->seenKeys(), QStringList{QStringLiteral("early failure")});
    interceptor->setDisplay([this](const QString& error, const QString&) { shown << error; });
    // Ten seconds after the first report the key still suppresses the error, although nobody has
    // seen it.
    at(10, QStringLiteral("early failure"));
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(ErrorInterceptorTest, EntriesOlderThanHalfAnHourAreForgotten) {
    at(0, QStringLiteral("first"));
    at(1000, QStringLiteral("second"));
    EXPECT_EQ(interceptor->seenKeys().size(), 2);
    // "first" is now 1801 seconds old, past the 1800 of half an hour, while "second" is 801
    // seconds old and stays.
    at(1801, QStringLiteral("third"));
    QStringList keys = interceptor->seenKeys();
    // Sorted so that the check does not depend on the order in which keys are returned.
    keys.sort();
    EXPECT_EQ(keys, QStringList({QStringLiteral("second"), QStringLiteral("third")}));
}

// The framework handler: the one before it still runs, then the report;
// the interceptor's end gives the earlier one back.
TEST_F(ErrorInterceptorTest, InstallTakesOverTheFrameworkHandlerAndChainsTheEarlierOne) {
    QStringList earlier;
    // Has to be in place before install(), which takes over the handler it finds.
    GuardedApplication::setErrorHandler([&earlier](const QString& error, const QString&) { earlier << error; });
    test::LogCapture console;
    interceptor->install();
    EXPECT_TRUE(console.hasLine(QStringLiteral("[error-intercept] Перехватчики ошибок установлены")));
    GuardedApplication::handleError(std::make_exception_ptr(StateError(QStringLiteral("slot failed"))));
    EXPECT_EQ(earlier, QStringList{QStringLiteral("slot failed")});
    EXPECT_EQ(shown, QStringList{QStringLiteral("slot failed|(stack trace unavailable)")});
    EXPECT_TRUE(console.hasLine(QStringLiteral("[error-intercept] slot failed")));
    const QString text = logText();
    EXPECT_TRUE(text.contains(QStringLiteral("Установка перехватчиков ошибок")));
    EXPECT_TRUE(text.contains(QStringLiteral("] slot failed")));

    // Destroying the interceptor restores the earlier handler, so "after" still reaches it.
    interceptor.reset();
    GuardedApplication::handleError(std::make_exception_ptr(StateError(QStringLiteral("after"))));
    EXPECT_EQ(earlier, QStringList({QStringLiteral("slot failed"), QStringLiteral("after")}));
    // The handler refers to a local list and would outlive it if it stayed set after the test.
    GuardedApplication::setErrorHandler({});
}

}  // namespace
}  // namespace varnel

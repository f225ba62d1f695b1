// The error report road and the contact masking with the real program: an
// exception thrown in a slot (the development build's hook) opens one
// report dialog over the home page, in English and Russian; the app log of
// a real run with one dictation masks to itself, and with planted contacts
// exactly those are replaced.
#include "E2eCase.h"
#include "ScreenBands.h"

#include "updates/ContactMasker.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <optional>
#include <string>
#include <vector>

using namespace varnel::e2e;

namespace {

using ErrorReports = E2eCase;

const QString kRaised = QStringLiteral("Dev hook: failure 7 in a slot");

TEST_F(ErrorReports, AnExceptionInASlotOpensOneReportDialogInBothLanguages) {
    for (const bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "ru" : "en");
        QString error;
        ASSERT_TRUE(session->writeDictationPreferences(true, &error)) << error.toStdString();
        ASSERT_TRUE(session->writePreferences({russian ? QStringLiteral("ui.locale=string:ru")
                                                       : QStringLiteral("ui.locale=string:en")},
                                              &error))
            << error.toStdString();
        session->setProgramVariable(QStringLiteral("VARNEL_DEV_RAISE_IN_SLOT"), kRaised);
        session->startProgram();
        QRect window;
        ASSERT_TRUE(session->waitForMainWindow(&window)) << session->console().toStdString();
        ASSERT_GE(session->waitForLine(QStringLiteral("[AppShell] error report dialog shown"), 0, 60000), 0)
            << session->console().toStdString();
        // The second, identical one a second later is a repeat.
        ASSERT_GE(session->waitForLine(QStringLiteral("[error-intercept] ") + kRaised,
                                       session->findLine(QStringLiteral("[AppShell] error report dialog shown")) + 1,
                                       30000),
                  0)
            << session->console().toStdString();
        session->idle(1500);
        const QImage shot =
            session->screenshot(QStringLiteral("e2e-error-report-") + (russian ? QStringLiteral("ru") : QStringLiteral("en")));
        EXPECT_FALSE(shot.isNull());
        EXPECT_EQ(session->countLines(QStringLiteral("[AppShell] error report dialog shown")), 1);
        EXPECT_EQ(session->countLines(QStringLiteral("[error-intercept] ") + kRaised), 2);
        ASSERT_EQ(session->terminateProgram(), 0);
        // The interceptor writes to the debug log of the run.
        const QDir logs(QFileInfo(session->appLogPath()).path());
        const QStringList debugLogs = logs.entryList({QStringLiteral("debug_*.log")}, QDir::Files, QDir::Time);
        ASSERT_FALSE(debugLogs.isEmpty()) << logs.path().toStdString();
        const QString debugLog = varnel::test::readTextFile(logs.filePath(debugLogs.first()));
        // The repeat comes about a second later; how late depends on the load.
        static const QRegularExpression repeat(QStringLiteral(R"(Дедупликация: Dev hook: failure # in a slot \([0-9]+с < 300с\))"));
        EXPECT_TRUE(repeat.match(debugLog).hasMatch()) << debugLog.toStdString();
        EXPECT_TRUE(debugLog.contains(QStringLiteral("Установка перехватчиков ошибок")));
        for (const QString& name : logs.entryList(QDir::Files)) QFile::remove(logs.filePath(name));
    }
}

TEST_F(ErrorReports, TheAppLogOfARealRunMasksToItselfAndPlantedContactsAreReplaced) {
    session->startTarget();
    startDictationReadyProgram();
    const QString wav = session->renderSpeech(QStringLiteral("mask"), E2eSession::referenceSentences().first());
    ASSERT_TRUE(dictateWavOverTarget(wav).has_value());
    ASSERT_EQ(session->terminateProgram(), 0);
    const QString log = session->appLog();
    ASSERT_GT(log.size(), 1000);

    const varnel::ContactMaskResult clean = varnel::ContactMasker::mask(log);
    EXPECT_EQ(clean.emailCount, 0);
    EXPECT_EQ(clean.phoneCount, 0);
    EXPECT_EQ(clean.text, log);

    // Contacts at the ends of a few lines: exactly those go.
    const QStringList lines = log.split(u'\n');
    const QString planted[] = {QStringLiteral(" ivan.petrov@mail.ru"), QStringLiteral(" +7 (495) 123-45-67"),
                               QStringLiteral(" (495-123-4567)"), QStringLiteral(" Support@Example.COM.")};
    const QString placeholders[] = {QStringLiteral(" [email]"), QStringLiteral(" [phone]"),
                                    QStringLiteral(" ([phone])"), QStringLiteral(" [email].")};
    QStringList withContacts = lines;
    QStringList expected = lines;
    for (int i = 0; i < 4; ++i) {
        const qsizetype at = (i + 1) * lines.size() / 6;
        withContacts[at] += planted[i];
        expected[at] += placeholders[i];
    }
    const varnel::ContactMaskResult masked = varnel::ContactMasker::mask(withContacts.join(u'\n'));
    EXPECT_EQ(masked.emailCount, 2);
    EXPECT_EQ(masked.phoneCount, 2);
    EXPECT_EQ(masked.text, expected.join(u'\n'));
}

}  // namespace

namespace {

class FeedbackFromSettings : public E2eCase {
protected:
    QImage screenshot(const QString& name) {
        session->idle(700);
        const QImage shot = session->screenshot(QStringLiteral("e2e-feedback-") + name);
        EXPECT_FALSE(shot.isNull()) << name.toStdString();
        return shot;
    }
    int xdotool(const std::vector<std::string>& args) { return session->desktop().xdotool(args); }
    bool key(const char* name) { return xdotool({"key", name}) == 0; }
    // The sidebar scrolled to its end; "Feedback" is the fourth entry from it
    // (the pane cannot bring it to its top, so the highlight may stay above).
    void openFeedbackSection(const QString& lang) {
        ASSERT_EQ(xdotool({"mousemove", std::to_string(window.x() + 140), std::to_string(window.y() + window.height() / 2)}), 0);
        ASSERT_EQ(xdotool({"click", "--repeat", "10", "--delay", "30", "5"}), 0);
        const QImage shot = screenshot(QStringLiteral("sidebar-") + lang);
        const QRect titles(window.x() + 56, window.y() + 60, 200, window.height() - 80);
        const auto entries = textBands(shot, titles, [](const QColor& c) { return c.lightness() > 120; });
        ASSERT_GE(entries.size(), 4) << describeBands(entries).toStdString();
        ASSERT_TRUE(session->clickAt({window.x() + 96, bandMiddle(entries.at(entries.size() - 4))}));
    }
    std::optional<QPoint> accentPill(const QImage& shot) const { return accentPillRightOfSidebar(shot, window); }

    QRect window;
    QString windowId;
};

// Settings → FEEDBACK → "Report a bug / feedback" → the form; the message
// typed; Tab to "Review logs"; in the review Tab to "Find and mask
// contacts": the app log of this run has none.
TEST_F(FeedbackFromSettings, TheFormAndTheLogReviewInBothLanguages) {
    for (const bool russian : {false, true}) {
        const QString lang = russian ? QStringLiteral("ru") : QStringLiteral("en");
        SCOPED_TRACE(lang.toStdString());
        openSettingsFromHome(&window, &windowId, russian);
        if (HasFatalFailure()) return;
        openFeedbackSection(lang);
        if (HasFatalFailure()) return;
        std::optional<QPoint> pill;
        ASSERT_TRUE(session->waitUntil([&] { return (pill = accentPill(screenshot(QStringLiteral("section-") + lang))).has_value(); },
                                       15000));
        qsizetype at = session->consoleSize();
        ASSERT_TRUE(session->clickAt(*pill));
        ASSERT_GE(session->waitForLine(QStringLiteral("[settings] feedback form opened"), at, 15000), 0)
            << session->console().mid(at).toStdString();
        screenshot(QStringLiteral("form-") + lang);
        // Three chips, the message field.
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(key("Tab"));
        ASSERT_EQ(xdotool({"type", "--delay", "20", "Paste does not work"}), 0);
        // The e-mail field, the attach box, "Review logs".
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(key("Tab"));
        screenshot(QStringLiteral("form-typed-") + lang);
        at = session->consoleSize();
        ASSERT_TRUE(key("space"));
        ASSERT_GE(session->waitForLine(QStringLiteral("[feedback] log review opened ("), at, 30000), 0)
            << session->console().mid(at).toStdString();
        screenshot(QStringLiteral("review-") + lang);
        // The text field, then "Find and mask contacts".
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(key("Tab"));
        at = session->consoleSize();
        ASSERT_TRUE(key("space"));
        ASSERT_GE(session->waitForLine(QStringLiteral("[feedback] contacts masked: email 0, phone 0"), at, 30000), 0)
            << session->console().mid(at).toStdString();
        screenshot(QStringLiteral("masked-") + lang);
        ASSERT_EQ(session->terminateProgram(), 0);
        QFile::remove(session->appLogPath());
    }
}

}  // namespace

// The error report road and the contact masking with the real program: an
// exception thrown in a slot (the development build's hook) opens one
// report dialog over the home page, in English and Russian; the app log of
// a real run with one dictation masks to itself, and with planted contacts
// exactly those are replaced.
#include "E2eCase.h"

#include "updates/ContactMasker.h"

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
        const QString log = session->appLog();
        EXPECT_TRUE(log.contains(QStringLiteral("Дедупликация: Dev hook: failure # in a slot (1с < 300с)")))
            << log.toStdString();
        QFile::remove(session->appLogPath());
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

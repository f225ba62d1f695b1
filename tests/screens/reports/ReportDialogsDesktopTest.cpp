// The error report dialog, the feedback form and the log review in real
// windows over the application frame, on the program's own application
// class, against the feedback server on loopback (feedback_peer.py): what
// they show in English and Russian (pictures in build/artifacts/screens/),
// what they send, and when they close.

#include "DesktopSession.h"
#include "FeedbackBundleReading.h"
#include "FeedbackPeer.h"
#include "ManualUiClock.h"
#include "ReportDialogsDesktop.h"
#include "support/TestSupport.h"

#include "core/FileLogger.h"
#include "core/ServiceLocator.h"
#include "platform/linux/LinuxClipboard.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "screens/AppShell.h"
#include "screens/ErrorReportDialog.h"
#include "screens/FeedbackForm.h"
#include "screens/LogsReviewDialog.h"
#include "screens/NavigationAdapter.h"
#include "screens/NavigationPage.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/PrimaryPillButton.h"
#include "screens/kit/SecondaryPillButton.h"
#include "updates/ErrorInterceptor.h"
#include "updates/FeedbackArchiveBuilder.h"
#include "updates/FeedbackLogCollector.h"
#include "updates/FeedbackReportBuilder.h"
#include "updates/FeedbackSender.h"
#include "updates/FeedbackSystemInfoCollector.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWindow>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace varnel {
namespace {

using test::FeedbackPeer;

// SetUp() writes this with a newline after it to the key file, whose path goes to both the peer
// and the sender. The letters are lower case in the first half and upper case in the second.
const QByteArray kKey = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
// Holds exactly one email address and one phone number, both on the second line. The expected
// counts "1 and 1" and the masked sentence in the tests depend on this wording.
const QString kLog = QStringLiteral(
    "[10:00:00.000] [main          ] старт\n"
    "[10:00:01.000] [feedback      ] ERROR письмо от ivan.petrov@mail.ru, тел. +7 (495) 123-45-67\n");

// One scripted reply of the peer. The body is passed as text, not as nested JSON, so a test
// decides exactly what the sender has to parse.
Json answer(int status, const std::string& body) { return Json{{"status", status}, {"body", body}}; }

// Gives a port with no listener: the system picks a free one for port 0, and closing the server
// releases it. Connecting to it then fails at once, which plays the part of a server out of reach.
int closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const int port = server.serverPort();
    server.close();
    return port;
}

// Searches all widgets of the application by type, object name and visibility. Visibility matters
// because a closed dialog may exist for a while before it is deleted. Null means "not open yet",
// so the call can serve directly as the condition of pumpUntil().
template <typename T>
T* findOpen(const QString& name) {
    for (QWidget* w : QApplication::allWidgets()) {
        if (auto* t = qobject_cast<T*>(w); t && t->objectName() == name && t->isVisible()) return t;
    }
    return nullptr;
}

// Each test gets its own temporary folder with a log and a key, a shown shell, and a manual clock
// shared by the shell and the dialogs. A test builds the services over a peer or a closed port,
// opens a dialog on the shell's page and reads back what the peer received.
class ReportDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        logsDir = dir.filePath(QStringLiteral("logs"));
        QDir().mkpath(logsDir);
        ASSERT_TRUE(test::writeFile(logsDir + QStringLiteral("/app_2026-12-27.log"), kLog.toUtf8()));
        keyFile = dir.filePath(QStringLiteral("feedback_signing_key"));
        ASSERT_TRUE(test::writeFile(keyFile, kKey + "\n"));
        // Mode 0600 lets only the owner read and write the key file.
        ASSERT_EQ(::chmod(QFile::encodeName(keyFile).constData(), 0600), 0);
        log = FileLogger::openPath(dir.filePath(QStringLiteral("debug.log")));

        AppShell::Inputs inputs;
        // Without onboarding the shell opens straight on its pages, which the dialogs need as
        // their parent.
        inputs.needsOnboarding = [] { return false; };
        inputs.clock = &clock;
        shell = std::make_unique<AppShell>(inputs);
        shell->resize(900, 760);
        shell->show();
        shell->activateWindow();
        // Pictures are taken from the screen, so the window must really be on it before a test
        // begins.
        ASSERT_TRUE(test::pumpUntil([&] { return shell->windowHandle() && shell->windowHandle()->isExposed(); }));
        test::settleFor(200);
    }
    void TearDown() override {
        // The shell goes first, and its dialogs with it, while the registered services still
        // exist. Clearing the locator afterwards keeps one test's services out of the next.
        shell.reset();
        ServiceLocator::resetForTesting();
    }

    // The services over the peer (or a port nobody listens on).
    FeedbackDialogServices services(const QString& endpoint) {
        FeedbackDialogServices s;
        s.reports = std::make_shared<FeedbackReportBuilder>(
            std::make_shared<FeedbackSystemInfoCollector>(std::make_shared<LinuxSystemInfo>()),
            std::make_shared<FeedbackLogCollector>(logsDir), nullptr, log);
        s.archives = std::make_shared<FeedbackArchiveBuilder>(log);
        FeedbackSender::Options o;
        o.endpoint = endpoint;
        // Reports that could not be sent are kept here. The offline test compares the path shown
        // to the user with this folder.
        o.folder = dir.filePath(QStringLiteral("data/feedback"));
        o.keyFile = keyFile;
        o.clipboard = std::make_shared<LinuxClipboard>();
        // A wait requested by the sender is over at once, so a failing send does not slow the test
        // by real time.
        o.delay = [](int) { return readyFuture(); };
        s.sender = std::make_shared<FeedbackSender>(log, std::move(o));
        // The dialogs close by this clock, so the tests step through the 2 s delay instead of
        // waiting for it.
        s.clock = &clock;
        return s;
    }
    // Needed only on the road through the shell, where attachErrorDialog() takes no arguments. The
    // other tests hand the services straight to show().
    void registerServices(const FeedbackDialogServices& s) {
        ServiceLocator::registerInstance<FeedbackReportBuilder>(s.reports);
        ServiceLocator::registerInstance<FeedbackArchiveBuilder>(s.archives);
        ServiceLocator::registerInstance<FeedbackSender>(s.sender);
    }

    // Grabs the screen rather than rendering the widget, so the picture shows the dialog as it
    // lies over the shell. A failed save ends only this helper: the failure is recorded and the
    // calling test goes on.
    void picture(const QString& name) {
        test::settleFor(250);
        const QImage image = shell->screen()->grabWindow(shell->winId()).toImage();
        ASSERT_TRUE(image.save(test::screensArtifactsDir() + u'/' + name + QStringLiteral(".png")));
    }
    // Called before a dialog is opened, so the dialog is built with the Russian texts from the
    // start.
    void russian() {
        shell->setLocale(QLocale(QLocale::Russian));
        test::settleFor(100);
    }
    QWidget* page() const { return shell->navigator()->currentWidget(); }

    // Takes the last field of the request as the file, so it relies on the bundle being sent after
    // the text fields. The peer passes the file on as base64, which is decoded before the archive
    // is read.
    static test::ReadBundle bundleOf(const Json& request) {
        const Json& file = request["fields"].back();
        return test::readBundle(QByteArray::fromBase64(QByteArray::fromStdString(file["base64"].get<std::string>())));
    }
    // Returns the text of the first field with this name. A field that was not sent gives an empty
    // string, the same as one sent empty.
    static QString field(const Json& request, const char* name) {
        for (const Json& f : request["fields"]) {
            if (f["name"] == name) return QString::fromStdString(f["text"].get<std::string>());
        }
        return {};
    }

    QTemporaryDir dir;
    QString logsDir;
    QString keyFile;
    std::shared_ptr<FileLogger> log;
    // Declared before the shell, which keeps its address. Members are destroyed in reverse order,
    // so the clock outlives the shell.
    test::ManualUiClock clock;
    std::unique_ptr<AppShell> shell;
};

// The shell's road: the interceptor's display opens one dialog from the
// loop; a second error while it is open is not shown; the long error is
// cut in the box and whole in the bundle; "Send report" sends a crash
// report, thanks the user and closes 2 s later.
TEST_F(ReportDialogsTest, AnInterceptedErrorOpensOneDialogThatSendsTheWholeError) {
    FeedbackPeer peer(dir.path(), keyFile, Json::array({answer(201, R"({"reference":"CR-1"})")}));
    registerServices(services(peer.url()));
    auto interceptor = std::make_shared<ErrorInterceptor>(log);
    ServiceLocator::registerInstance<ErrorInterceptor>(interceptor);
    // The services and the interceptor are registered before this call, so the shell can find them
    // when an error arrives.
    shell->attachErrorDialog();

    QString error = QStringLiteral("Engine failed: ");
    while (error.size() < 250) error += QStringLiteral("0123456789 ");
    // The text starts with 15 characters and grows by 11 until it has 257, then is cut to 250.
    // That is 50 more than the preview keeps, so the cut and the whole text can be told apart.
    error = error.left(250);
    interceptor->report(error, QStringLiteral("#0 main"));
    EXPECT_FALSE(shell->errorDialogOpen());  // not from inside the error path
    ASSERT_TRUE(test::pumpUntil([] { return findOpen<ErrorReportDialog>(QStringLiteral("error-report-dialog")); }));
    auto* dialog = findOpen<ErrorReportDialog>(QStringLiteral("error-report-dialog"));
    EXPECT_TRUE(shell->errorDialogOpen());
    // The preview is the first 200 characters plus three dots, 203 in all.
    EXPECT_EQ(ErrorReportDialog::preview(error), error.left(200) + QStringLiteral("..."));
    EXPECT_LE(dialog->parentWidget()->width(), ErrorReportDialog::kMaxWidth);
    const QString shown = dialog->shownError();
    // Three line breaks mean at most four lines in the box.
    EXPECT_LE(shown.count(u'\n'), 3);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Engine failed: 0123456789")));
    // The end may be the preview's three dots or the single ellipsis character, depending on where
    // the box cuts the text.
    EXPECT_TRUE(shown.endsWith(QStringLiteral("...")) || shown.endsWith(QChar(0x2026)));

    interceptor->report(QStringLiteral("Another failure"), QString());
    // Gives a wrongly opened second dialog time to appear, since the first one also opened only
    // from the event loop.
    test::settleFor(200);
    int open = 0;
    for (QWidget* w : QApplication::allWidgets()) open += w->objectName() == u"error-report-dialog" && w->isVisible();
    EXPECT_EQ(open, 1);
    picture(QStringLiteral("error-report-en"));

    // The spaces around the word must be gone in the request, which is checked below as plain
    // "dictating".
    dialog->messageField()->setPlainText(QStringLiteral("  dictating  "));
    dialog->sendReport();
    ASSERT_TRUE(test::pumpUntil([&] { return !dialog->statusText().isEmpty(); }, 60000));
    EXPECT_EQ(dialog->statusText(), QStringLiteral("Thanks! Report sent."));
    picture(QStringLiteral("error-report-sent-en"));
    const std::vector<Json> requests = peer.requests();
    // One request only: a successful send is not repeated.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(field(requests[0], "type"), QStringLiteral("crash_report"));
    EXPECT_EQ(field(requests[0], "message"), QStringLiteral("dictating"));
    const test::ReadBundle bundle = bundleOf(requests[0]);
    // The bundle carries all 250 characters, although the dialog showed a shortened text.
    EXPECT_EQ(QString::fromStdString(bundle.json(QStringLiteral("report.json"))["error_details"].get<std::string>()), error);
    EXPECT_TRUE(bundle.files.count(QStringLiteral("logs/app_2026-12-27.log")));

    // The pointer turns null when the dialog is deleted, so the checks after closing do not touch
    // a destroyed object.
    QPointer<ErrorReportDialog> alive(dialog);
    // 1999 ms is one short of the delay and the dialog must still be there; the next millisecond
    // makes 2000.
    clock.advanceBy(1999);
    EXPECT_TRUE(alive);
    clock.advanceBy(1);
    ASSERT_TRUE(test::pumpUntil([&] { return !alive || !alive->isVisible(); }));
    // The shell has its own record of an open dialog, and that must be cleared as well as the
    // dialog closed.
    EXPECT_TRUE(test::pumpUntil([&] { return !shell->errorDialogOpen(); }));
}

TEST_F(ReportDialogsTest, TheErrorDialogInRussianAndAFailedSendKeepsItOpen) {
    russian();
    // Nothing listens at this address, so the send ends with no HTTP answer at all.
    const FeedbackDialogServices s = services(QStringLiteral("http://127.0.0.1:%1/api/feedback").arg(closedPort()));
    (void)ErrorReportDialog::show(page(), QStringLiteral("Ошибка движка: сегмент 12 не декодирован"), QString(), s);
    ASSERT_TRUE(test::pumpUntil([] { return findOpen<ErrorReportDialog>(QStringLiteral("error-report-dialog")); }));
    auto* dialog = findOpen<ErrorReportDialog>(QStringLiteral("error-report-dialog"));
    picture(QStringLiteral("error-report-ru"));
    dialog->sendReport();
    ASSERT_TRUE(test::pumpUntil([&] { return !dialog->statusText().isEmpty(); }, 60000));
    EXPECT_TRUE(dialog->statusText().startsWith(QStringLiteral("Нет связи. Отчёт сохранён локально:\n")))
        << dialog->statusText().toStdString();
    // The sending state must end with the failure, not only with a success.
    EXPECT_FALSE(dialog->isSending());
    picture(QStringLiteral("error-report-offline-ru"));
}

// Review, mask, edit, attach off, send: only the message goes; the send
// fails; attach on again: the diagnostics are back, and the reviewed text
// with them.
TEST_F(ReportDialogsTest, TheFormSendsWhatTheUserChose) {
    // The two answers match the two sends below in order: first a refusal with status 400, then an
    // acceptance.
    FeedbackPeer peer(dir.path(), keyFile,
                      Json::array({answer(400, R"({"message":"bad bundle"})"), answer(201, R"({"reference":"FB-42"})")}));
    (void)FeedbackForm::show(page(), services(peer.url()));
    ASSERT_TRUE(test::pumpUntil([] { return findOpen<FeedbackForm>(QStringLiteral("feedback-form")); }));
    auto* form = findOpen<FeedbackForm>(QStringLiteral("feedback-form"));
    EXPECT_EQ(form->attachNote()->text().left(26), QStringLiteral("Data goes to the developer"));
    picture(QStringLiteral("feedback-form-en"));

    // Spaces at the ends do not count: " ab " has two characters and is too short, while "abc" is
    // enough.
    form->messageField()->setPlainText(QStringLiteral(" ab "));
    EXPECT_FALSE(form->sendButton()->isActionEnabled());
    form->messageField()->setPlainText(QStringLiteral("abc"));
    EXPECT_TRUE(form->sendButton()->isActionEnabled());
    // The message is already long enough here, so the disabled button is due to the address alone.
    // "a@b" is refused for having no dot in its domain part.
    form->emailField()->setText(QStringLiteral("a@b"));
    EXPECT_TRUE(form->emailHint()->isVisible());
    EXPECT_FALSE(form->sendButton()->isActionEnabled());
    picture(QStringLiteral("feedback-form-typo-en"));
    // Spaces around a valid address are accepted, and the request below must carry it without
    // them.
    form->emailField()->setText(QStringLiteral(" user@example.com "));
    EXPECT_FALSE(form->emailHint()->isVisible());
    EXPECT_TRUE(form->sendButton()->isActionEnabled());

    form->reviewLogs();
    ASSERT_TRUE(test::pumpUntil([] { return findOpen<LogsReviewDialog>(QStringLiteral("logs-review-dialog")); }));
    auto* review = findOpen<LogsReviewDialog>(QStringLiteral("logs-review-dialog"));
    // The review opens on the raw log. Masking happens only when the user asks for it.
    EXPECT_TRUE(review->field()->toPlainText().contains(QStringLiteral("ivan.petrov@mail.ru")));
    picture(QStringLiteral("logs-review-en"));
    review->maskContacts();
    EXPECT_EQ(review->statusText(), QStringLiteral("Masked: email — 1, phone — 1"));
    // Kept as the base for the later comparisons: the edited text, the second review and the sent
    // file must all match it to the letter.
    const QString masked = review->field()->toPlainText();
    EXPECT_TRUE(masked.contains(QStringLiteral("письмо от [email], тел. [phone]"))) << masked.toStdString();
    picture(QStringLiteral("logs-review-masked-en"));
    // The placeholders must not be taken for contacts themselves, so a second pass finds nothing.
    review->maskContacts();
    EXPECT_EQ(review->statusText(), QStringLiteral("No contacts found"));
    review->field()->setPlainText(masked + QStringLiteral("edited by the user\n"));
    review->done();
    // The accepted text reaches the form through the event loop, so it is waited for.
    ASSERT_TRUE(test::pumpUntil([&] { return form->editedLogs().has_value(); }));

    // The second review starts from the accepted text.
    form->reviewLogs();
    ASSERT_TRUE(test::pumpUntil([] { return findOpen<LogsReviewDialog>(QStringLiteral("logs-review-dialog")); }));
    review = findOpen<LogsReviewDialog>(QStringLiteral("logs-review-dialog"));
    EXPECT_EQ(review->field()->toPlainText(), masked + QStringLiteral("edited by the user\n"));
    // Cancelling must leave the text accepted earlier untouched, which the file in the second
    // bundle confirms.
    review->cancel();
    ASSERT_TRUE(test::pumpUntil([] { return !findOpen<LogsReviewDialog>(QStringLiteral("logs-review-dialog")); }));

    form->attachBox()->click();
    EXPECT_FALSE(form->attach());
    EXPECT_FALSE(form->reviewButton()->isVisible());
    EXPECT_TRUE(form->attachNote()->text().startsWith(QStringLiteral("Only your message will be sent")));
    form->send();
    ASSERT_TRUE(test::pumpUntil([&] { return !form->statusText().isEmpty(); }, 60000));
    EXPECT_TRUE(form->statusText().startsWith(QStringLiteral("HTTP 400: bad bundle\nReport saved locally: "))) << form->statusText().toStdString();
    // A refusal by the server is shown in the danger colour, while a missing answer is amber in
    // the next test.
    EXPECT_EQ(form->statusColor(), kit::danger());
    std::vector<Json> requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    test::ReadBundle bundle = bundleOf(requests[0]);
    EXPECT_EQ(field(requests[0], "reporter_email"), QStringLiteral("user@example.com"));
    // With attaching off the bundle must hold no log, not even the reviewed one, and its
    // configuration is an empty object.
    for (const QString& name : bundle.order) EXPECT_FALSE(name.startsWith(QStringLiteral("logs/"))) << name.toStdString();
    EXPECT_EQ(bundle.file(QStringLiteral("system_info.txt")), QString());
    EXPECT_EQ(bundle.file(QStringLiteral("config.json")), QStringLiteral("{}"));

    // The second click turns attaching on again. The reviewed text was kept by the form meanwhile,
    // so no new review is needed.
    form->attachBox()->click();
    EXPECT_TRUE(form->attach());
    form->send();
    // Waits for the words of success rather than for any text, because the status of the failed
    // send may still be standing there.
    ASSERT_TRUE(test::pumpUntil([&] { return form->statusText().startsWith(QStringLiteral("Thanks")); }, 60000));
    EXPECT_EQ(form->statusText(), QStringLiteral("Thanks! Feedback sent.\nReference number: FB-42"));
    requests = peer.requests();
    // The peer keeps both requests, so the new one is at index 1.
    ASSERT_EQ(requests.size(), 2u);
    bundle = bundleOf(requests[1]);
    EXPECT_TRUE(bundle.file(QStringLiteral("system_info.txt")).contains(QStringLiteral("===")));
    EXPECT_NE(bundle.file(QStringLiteral("config.json")), QStringLiteral("{}"));
    ASSERT_TRUE(bundle.files.count(QStringLiteral("logs/edited_logs.txt")));
    EXPECT_EQ(bundle.file(QStringLiteral("logs/edited_logs.txt")), masked + QStringLiteral("edited by the user\n"));
    picture(QStringLiteral("feedback-form-sent-en"));
}

TEST_F(ReportDialogsTest, TheFormClosesGivingTrueAfterASendAndShowsTheOfflinePath) {
    russian();
    FeedbackPeer peer(dir.path(), keyFile, Json::array({answer(201, R"({"reference":"FB-7"})")}));
    // The future stands for the form's result and finishes only when the form closes, so it is
    // kept while the form is used.
    QFuture<QVariant> closed = FeedbackForm::show(page(), services(peer.url()));
    ASSERT_TRUE(test::pumpUntil([] { return findOpen<FeedbackForm>(QStringLiteral("feedback-form")); }));
    auto* form = findOpen<FeedbackForm>(QStringLiteral("feedback-form"));
    form->messageField()->setPlainText(QStringLiteral("Не работает вставка"));
    picture(QStringLiteral("feedback-form-ru"));
    form->reviewLogs();
    ASSERT_TRUE(test::pumpUntil([] { return findOpen<LogsReviewDialog>(QStringLiteral("logs-review-dialog")); }));
    auto* review = findOpen<LogsReviewDialog>(QStringLiteral("logs-review-dialog"));
    review->maskContacts();
    EXPECT_EQ(review->statusText(), QStringLiteral("Замаскировано: email — 1, телефон — 1"));
    picture(QStringLiteral("logs-review-masked-ru"));
    review->done();
    ASSERT_TRUE(test::pumpUntil([&] { return form->editedLogs().has_value(); }));
    form->send();
    ASSERT_TRUE(test::pumpUntil([&] { return !form->statusText().isEmpty(); }, 60000));
    EXPECT_EQ(form->statusText(), QStringLiteral("Спасибо! Отзыв отправлен.\nНомер обращения: FB-7"));
    // A successful send does not close the form at once: the thanks stay readable until the clock
    // has moved 2000 ms.
    EXPECT_FALSE(closed.isFinished());
    clock.advanceBy(2000);
    ASSERT_TRUE(test::pumpUntil([&] { return closed.isFinished(); }));
    EXPECT_EQ(closed.result(), QVariant(true));

    // No answer at all: amber, with the kept bundle's path.
    QFuture<QVariant> second =
        FeedbackForm::show(page(), services(QStringLiteral("http://127.0.0.1:%1/api/feedback").arg(closedPort())));
    // The first form is no longer visible, so the search can only give the new one.
    ASSERT_TRUE(test::pumpUntil([] { return findOpen<FeedbackForm>(QStringLiteral("feedback-form")); }));
    form = findOpen<FeedbackForm>(QStringLiteral("feedback-form"));
    form->messageField()->setPlainText(QStringLiteral("Нет связи?"));
    form->send();
    ASSERT_TRUE(test::pumpUntil([&] { return !form->statusText().isEmpty(); }, 60000));
    // Only the start of the file name is compared, because the rest of it is not fixed by the
    // test.
    EXPECT_TRUE(form->statusText().startsWith(QStringLiteral("Нет связи с сервером. Отчёт сохранён локально:\n") +
                                              dir.filePath(QStringLiteral("data/feedback/feedback_"))))
        << form->statusText().toStdString();
    EXPECT_EQ(form->statusColor(), kit::amber());
    picture(QStringLiteral("feedback-form-offline-ru"));
    form->cancel();
    ASSERT_TRUE(test::pumpUntil([&] { return second.isFinished(); }));
    // Cancelling gives false even though a copy of the report was kept on disk: true is reserved
    // for a report that was sent.
    EXPECT_EQ(second.result(), QVariant(false));
}

}  // namespace
}  // namespace varnel

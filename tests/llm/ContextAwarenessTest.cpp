// The free-form modes' context on a desktop of its own: the target window's
// title, the clipboard and the primary selection through xclip, the waits.
#include "ChildProcess.h"
#include "DesktopSession.h"
#include "DesktopTarget.h"

#include "core/Async.h"
#include "llm/ContextAwareness.h"
#include "platform/linux/LinuxActiveWindow.h"
#include "platform/linux/LinuxClipboard.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace varnel;

namespace {

// Our own child processes of one name (from /proc).
int childrenNamed(const QString& name) {
    // Counts through /proc, where a killed child keeps its entry until its parent reaps it, so a
    // zombie is counted too. Entries without a stat file are skipped.
    int n = 0;
    const QString self = QString::number(::getpid());
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f("/proc/" + pid + "/stat");
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QString stat = QString::fromUtf8(f.readAll());
        // The name in brackets may itself hold spaces or brackets, so the last ')' ends it. In
        // "123 (xclip) S 77 ..." the rest splits into "S", "77" and so on, and rest[1] is the
        // parent's pid.
        const qsizetype close = stat.lastIndexOf(u')');
        const QString comm = stat.mid(stat.indexOf(u'(') + 1, close - stat.indexOf(u'(') - 1);
        const QStringList rest = stat.mid(close + 2).split(u' ');
        if (comm == name && rest.size() > 1 && rest[1] == self) ++n;
    }
    return n;
}

// Each test calls start first, with or without a window manager; the other helpers use the desktop
// it makes. DISPLAY then points at that desktop, so programs started from here reach its
// selections and not the user's.
struct ContextOnDesktop : ::testing::Test {
    std::unique_ptr<test::DesktopSession> desktop;
    test::EnvGuard env;
    test::LogCapture log;

    void start(bool windowManager) {
        test::DesktopSession::Options o;
        o.windowManager = windowManager;
        desktop = std::make_unique<test::DesktopSession>(o);
        env.set("DISPLAY", QString::fromStdString(desktop->display()));
    }
    void own(const char* selection, const QString& text) {
        const std::string file = desktop->scratchDir() + "/" + selection + ".txt";
        QFile f(QString::fromStdString(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        // Closed before xclip runs, so that the buffered text is in the file it reads. xclip then
        // stays in the background to serve the selection.
        f.close();
        ASSERT_EQ(desktop->run({"xclip", "-selection", selection, "-i", file}), 0);
    }
    void TearDown() override {
        // The ended xclip runs delete themselves later; let that happen now.
        QCoreApplication::processEvents();
        // processEvents leaves deferred deletions alone, so they are sent explicitly, while the
        // desktop and the environment still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ContextAwareness awareness() {
        return ContextAwareness(std::make_shared<LinuxClipboard>(),
                                std::make_shared<LinuxActiveWindow>(QString::fromStdString(desktop->display())));
    }
};

}  // namespace

TEST_F(ContextOnDesktop, TheTitleTheClipboardCutAt500AndTheSelection) {
    start(true);
    // Passed whole, never shortened (the fixture names its log file after it,
    // which bounds the length here).
    const QString title = "Черновик письма — " + QString(60, u'ж');
    test::DesktopTarget target(*desktop, title.toStdString());
    // The two lengths sit on either side of the limit: 501 characters lose the X and gain "...",
    // while the selection's 500 pass unchanged.
    own("clipboard", QString(500, u'к') + "X");
    own("primary", QString(500, u'в'));

    const ContextSnapshot s = awaitFuture(awareness().gather(), 15000);
    ASSERT_TRUE(s.activeWindowTitle.has_value());
    EXPECT_EQ(*s.activeWindowTitle, title);
    EXPECT_EQ(s.format(), "Активное окно: " + title + "\nБуфер обмена: " + QString(500, u'к') +
                              "...\nВыделенный текст: " + QString(500, u'в'));
    EXPECT_TRUE(log.hasLine("[ContextAwareness] gather()"));
    EXPECT_TRUE(log.hasLine("[LinuxClipboard] getText: 501 символов"));
    // The application log gets the title's length, never the title.
    EXPECT_TRUE(log.hasLine(QStringLiteral("[LinuxActiveWindow] _NET_ACTIVE_WINDOW: заголовок %1 символов").arg(title.size())));
    EXPECT_FALSE(log.text().contains(title)) << log.text().toStdString();
}

TEST_F(ContextOnDesktop, NoOwnerAndNoWindowGiveNoContextBlock) {
    // Without a window manager nothing names an active window, and no one owns a selection.
    // format() then gives no value at all, not an empty block.
    start(false);
    const ContextSnapshot s = awaitFuture(awareness().gather(), 15000);
    EXPECT_EQ(s.clipboardText, std::nullopt);
    EXPECT_EQ(s.selectedText, std::nullopt);
    EXPECT_EQ(s.activeWindowTitle, std::nullopt);
    EXPECT_EQ(s.format(), std::nullopt);
}

TEST_F(ContextOnDesktop, AnOwnerThatNeverAnswersCostsTheClipboardLineOnly) {
    start(true);
    test::DesktopTarget target(*desktop, "Редактор");
    const std::string ownerLog = desktop->scratchDir() + "/owner.log";
    test::ChildProcess owner = desktop->start({test::buildPath(VARNEL_HUNG_OWNER).toStdString()}, ownerLog);
    QElapsedTimer wait;
    wait.start();
    // Gathering before the owner holds the clipboard would find no owner and end early, without
    // the wait under test.
    while (!test::readTextFile(QString::fromStdString(ownerLog)).contains("owner ready") && wait.elapsed() < 15000) {
        QThread::msleep(20);
    }
    ASSERT_TRUE(test::readTextFile(QString::fromStdString(ownerLog)).contains("owner ready"));

    QElapsedTimer clock;
    clock.start();
    const ContextSnapshot s = awaitFuture(awareness().gather(), 15000);
    // The lower bound shows that the clipboard read ran into its 2000 ms limit; the title still
    // arrives.
    EXPECT_GE(clock.elapsed(), 2000);
    EXPECT_EQ(s.clipboardText, std::nullopt);
    EXPECT_EQ(s.format(), "Активное окно: Редактор");
    EXPECT_TRUE(log.has("[LinuxClipboard] xclip ошибка: нет ответа за 2000 мс"));
    // The killed xclip is reaped: none is left behind.
    while (childrenNamed("xclip") > 0 && clock.elapsed() < 15000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The loop above pumps events so that the ended process can be collected, within 15 s counted
    // from before gather().
    EXPECT_EQ(childrenNamed("xclip"), 0);
}

// The master-password screens in real windows on a desktop of their own
// (Xvfb + openbox), over the real services on a temporary data folder and
// the manual UI clock: the lock screen's answers and waits, the
// migration-error screen's three ways on (an interrupted move made by a real
// child process killed after its history stage), and the settings card's
// flows with their dialogs and messages. Every state keeps a picture in
// build/artifacts/screens/, in English and Russian.
#include "ManualUiClock.h"
#include "ScreensDesktop.h"
#include "core/Errors.h"
#include "screens/AppShell.h"
#include "screens/NavigationAdapter.h"
#include "screens/NavigationPage.h"
#include "screens/settings/SettingsScreen.h"
#include "core/ServiceLocator.h"
#include "screens/kit/DsSwitch.h"
#include "screens/kit/PrimaryPillButton.h"
#include "screens/kit/ProgressRing.h"
#include "screens/kit/SecondaryPillButton.h"
#include "screens/kit/SnackBarHost.h"
#include "storage/security/SecuredDataFolder.h"
#include "storage/security/SecurityTestSupport.h"
#include "storage/security/screens/LockScreen.h"
#include "storage/security/screens/MasterPasswordSection.h"
#include "storage/security/screens/MigrationErrorScreen.h"
#include "storage/security/screens/PasswordDialog.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Drives each screen through a common base fixture that owns the window, the sandboxed folders and
// a hand-moved clock, while three derived fixtures prepare the stored state their screen needs.
// SetUp builds that state, a show method puts the widget into an exposed and active window, and
// the test then acts through real X input or direct calls on the widget. Answers arrive
// asynchronously, so a step pumps the event loop until a condition holds before it compares texts,
// service state or the marker. Waits measured on the manual clock end when the test advances it,
// apart from the real-time limits of the pumping.
const QString kSevenCharacters = QStringLiteral("short12");

// A real window on the test desktop that the screen fills.
class SecurityScreensDesktop : public ::testing::Test {
protected:
    // Puts the screen into a layout of the host, which makes the host its parent: resetting the
    // host deletes the screen too. The locale is set on the host first, so the screen takes it
    // over as a child.
    void showInWindow(QWidget* screen, bool russian = false) {
        host = std::make_unique<QWidget>();
        host->setLocale(QLocale(russian ? QLocale::Russian : QLocale::English));
        host->resize(1000, 720);
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(screen);
        host->show();
        // The window has to be mapped before the window manager can activate it, and xdotool keys
        // go to the active window. Qt learns of the activation through events, hence the second
        // pumped wait after the xdotool call.
        ASSERT_TRUE(pumpUntil([&] { return host->windowHandle() && host->windowHandle()->isExposed(); }));
        ASSERT_EQ(xdo({"windowactivate", "--sync", QString::number(host->winId()).toStdString()}), 0);
        ASSERT_TRUE(pumpUntil([&] { return host->isActiveWindow(); }));
        settleFor(200);
    }
    // Windows go here rather than in the destructor: members of a derived fixture, such as the
    // folder and the service, are destroyed before those of this base class, and the widgets still
    // use them.
    void TearDown() override {
        shell.reset();
        host.reset();
    }
    int xdo(const std::vector<std::string>& args) { return screensDesktop().xdotool(args); }
    void clickOn(QWidget* w) { clickOn(w, w->rect().center()); }
    // Turns a point inside the widget into desktop coordinates, because xdotool moves the real
    // pointer. The click is only sent, not awaited: the caller pumps until its effect shows, or
    // settles for a while when no effect is expected.
    void clickOn(QWidget* w, QPoint local) {
        const QPoint c = w->mapToGlobal(local);
        xdo({"mousemove", std::to_string(c.x()), std::to_string(c.y())});
        settleFor(50);
        xdo({"click", "1"});
    }
    // Grabs the whole top-level window, so whichever of its widgets is passed, the picture is the
    // same. The pause lets pending layout and painting finish, and a picture that cannot be saved
    // fails the test.
    void keep(QWidget* w, const QString& name) {
        settleFor(150);
        ASSERT_TRUE(w->window()->grab().save(screensArtifactsDir() + u'/' + name + QStringLiteral(".png")));
    }
    // The dialog open over the window (a closed one is hidden at once and
    // deleted later).
    static PasswordDialog* shownDialog(QWidget* in) {
        for (PasswordDialog* d : in->window()->findChildren<PasswordDialog*>()) {
            // When one flow opens two dialogs in a row, the first may still exist as a child while
            // the second is up, so visibility decides which one counts.
            if (d->isVisible()) return d;
        }
        return nullptr;
    }
    // Waits up to 10 s and returns null if no dialog came. Fatal assertions need a void method, so
    // each caller has to check the pointer itself before using it.
    PasswordDialog* openDialog(QWidget* in) {
        PasswordDialog* dialog = nullptr;
        pumpUntil([&] { return (dialog = shownDialog(in)) != nullptr; }, 10000);
        settleFor(100);
        return dialog;
    }
    // True means hidden, not yet destroyed. Waiting for it keeps the next openDialog from picking
    // up the dialog that was just answered.
    bool dialogGone(QWidget* in) {
        return pumpUntil([&] { return shownDialog(in) == nullptr; }, 10000);
    }
    QString dialogTitle(PasswordDialog* d) { return d->findChild<QLabel*>(QStringLiteral("password-dialog-title"))->text(); }

    // Comes first so that it is built before, and destroyed after, the clock, the windows and
    // whatever a derived fixture creates in SetUp.
    UserDirsSandbox sandbox;
    // Screens and shell are handed this very object, so it is declared ahead of both window
    // pointers and outlives them.
    ManualUiClock clock;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<AppShell> shell;
};

// ---------------------------------------------------------------- lock screen

class LockScreenDesktop : public SecurityScreensDesktop {
protected:
    // Sets the password through the folder's own services, then builds a second service over the
    // same configuration to stand for a restarted program. A fatal failure in here keeps the test
    // body from running.
    void SetUp() override {
        folder = std::make_unique<SecuredDataFolder>();
        folder->open();
        folder->fill();
        ASSERT_EQ(awaitFuture(folder->migration->enable(kFirstPassword), 120000), SetupResult::success());
        // The next start: a fresh service reads the configuration, locked.
        service = std::make_shared<MasterPasswordService>(folder->audit);
        // Reading the configuration is a step of its own: without it the service answers with an
        // error instead of checking a password, as the corrupted-config test shows.
        awaitFuture(service->init());
        ASSERT_EQ(service->state(), MasterPasswordState::locked);
    }
    // Takes the service member as it is at the time of the call, so a test may replace it
    // beforehand. The host owns the screen, and the raw pointer stays valid until TearDown.
    LockScreen* showLock(bool russian = false) {
        screen = new LockScreen(service, [this] { ++unlocked; }, clock);
        showInWindow(screen, russian);
        return screen;
    }
    // Types into the field and presses Enter, as a user would (xdotool
    // types no Cyrillic into Qt here: such a text is put in by the test).
    void typeAndEnter(const QString& password) {
        // Typed keys land in the focused widget, so the field must have the focus before xdotool
        // starts.
        screen->passwordField()->setFocus();
        settleFor(50);
        bool ascii = true;
        for (QChar c : password) ascii = ascii && c.unicode() < 128;
        if (ascii) xdo({"type", "--delay", "5", password.toStdString()});
        else screen->passwordField()->setText(password);
        // Key events arrive one by one; pressing Enter before the text is complete would submit a
        // part of the password.
        ASSERT_TRUE(pumpUntil([&] { return screen->passwordField()->text() == password; }, 5000))
            << screen->passwordField()->text().toStdString();
        xdo({"key", "Return"});
        // An accepted submission shows as busy. An empty field is refused without becoming busy,
        // so that case cannot go through this helper and presses Return directly.
        ASSERT_TRUE(pumpUntil([&] { return screen->isBusy() || unlocked > 0; }, 5000)) << "Enter did not submit";
    }
    // Needs both the count and an idle screen, because the field is usable again only after the
    // busy state ends. During a wait on the manual clock the screen stays busy, so this can
    // succeed only once the test has advanced the clock far enough.
    bool answered(int failures) {
        return pumpUntil([&] { return screen->failedAttempts() == failures && !screen->isBusy(); }, 30000);
    }

    std::unique_ptr<SecuredDataFolder> folder;
    std::shared_ptr<MasterPasswordService> service;
    LockScreen* screen = nullptr;
    // A counter rather than a flag, so that a second call of the callback would be noticed.
    int unlocked = 0;
};

TEST_F(LockScreenDesktop, AnEmptyFieldAsksForThePasswordWithoutACallInEnglishAndRussian) {
    showLock();
    keep(screen, QStringLiteral("lock-screen-en"));
    EXPECT_TRUE(screen->passwordField()->hasFocus()) << "focused when the screen opens";
    EXPECT_EQ(host->window()->findChild<QLabel*>(QStringLiteral("lock-screen-title"))->text(), QStringLiteral("Unlock"));
    EXPECT_EQ(screen->unlockButton()->label(), QStringLiteral("Unlock"));
    // Return goes to the field only because it already has the focus, which was checked above.
    xdo({"key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return !screen->errorText().isEmpty(); }, 5000));
    EXPECT_EQ(screen->errorText(), QStringLiteral("Enter password"));
    EXPECT_EQ(screen->failedAttempts(), 0);
    EXPECT_EQ(service->failedUnlockCount(), 0) << "the service was not asked";
    EXPECT_FALSE(screen->isBusy());
    keep(screen, QStringLiteral("lock-screen-empty-en"));

    // Changing the locale while an error is showing checks that the visible error is translated
    // again, not just texts set later.
    host->setLocale(QLocale(QLocale::Russian));
    settleFor(100);
    EXPECT_EQ(screen->errorText(), QStringLiteral("Введите пароль"));
    EXPECT_EQ(host->findChild<QLabel*>(QStringLiteral("lock-screen-title"))->text(), QStringLiteral("Разблокировка"));
    EXPECT_EQ(host->findChild<QLabel*>(QStringLiteral("lock-screen-text"))->text(),
              QStringLiteral("Введите мастер-пароль для доступа к зашифрованным данным."));
    EXPECT_EQ(screen->unlockButton()->label(), QStringLiteral("Разблокировать"));
    typeAndEnter(QStringLiteral("wrong one"));
    ASSERT_TRUE(answered(1));
    // The number is 1 although this is the second submission: the empty one was not counted as an
    // attempt.
    EXPECT_EQ(screen->errorText(), QStringLiteral("Неверный пароль (попытка 1)"));
    keep(screen, QStringLiteral("lock-screen-wrong-ru"));
}

TEST_F(LockScreenDesktop, WrongPasswordsEmptyTheFieldAndAreAnsweredLaterAndLater) {
    showLock();
    // The first wrong password, typed.
    typeAndEnter(QStringLiteral("not the password"));
    // Checked straight after Enter, while the derivation is still running and the answer is
    // outstanding.
    EXPECT_TRUE(screen->isBusy());
    EXPECT_FALSE(screen->passwordField()->isEnabled()) << "busy: the field is disabled";
    EXPECT_FALSE(screen->unlockButton()->isActionEnabled()) << "busy: the button is disabled";
    keep(screen, QStringLiteral("lock-screen-busy-en"));
    ASSERT_TRUE(answered(1));
    EXPECT_EQ(screen->errorText(), QStringLiteral("Wrong password (attempt 1)"));
    EXPECT_TRUE(screen->passwordField()->text().isEmpty());
    EXPECT_TRUE(screen->passwordField()->isEnabled());
    // Disabling a focused widget takes its focus away, so the screen has to give it back once the
    // field is enabled again.
    EXPECT_TRUE(pumpUntil([&] { return screen->passwordField()->hasFocus(); }, 3000)) << "focused again";
    keep(screen, QStringLiteral("lock-screen-wrong-en"));

    // The attempt number n (1-based) waits after n - 1 failures.
    struct Case {
        int attempt;
        qint64 waitMs;
    };
    // Attempt 1 was typed above, so the table starts at 2. The wait grows after 3, 5 and 10
    // failures: attempt 4 follows 3 failures and waits 1000 ms, attempt 6 follows 5 and waits 3000
    // ms, attempt 11 follows 10 and waits 10000 ms.
    const Case cases[] = {{2, 0}, {3, 0}, {4, 1000}, {5, 1000}, {6, 3000}, {7, 3000}, {8, 3000},
                          {9, 3000}, {10, 3000}, {11, 10000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attempt);
        screen->passwordField()->setText(QStringLiteral("wrong %1").arg(c.attempt));
        screen->submit();
        // Attempts 2 and 3 have no wait, so they are answered without the clock moving.
        if (c.waitMs > 0) {
            // Stops one millisecond short to pin the exact length. For attempt 4 the clock moves
            // 999 ms and the service must still count 3 failures; the last millisecond makes 1000
            // and lets the check start. A shorter wait fails the count, a longer one fails the
            // answer below.
            clock.advanceBy(c.waitMs - 1);
            settleFor(400);  // more than a derivation takes, had it started
            EXPECT_EQ(service->failedUnlockCount(), c.attempt - 1) << "asked before the wait was over";
            EXPECT_TRUE(screen->isBusy());
            clock.advanceBy(1);
        }
        ASSERT_TRUE(answered(c.attempt));
        EXPECT_EQ(service->failedUnlockCount(), c.attempt);
        EXPECT_EQ(screen->errorText(), QStringLiteral("Wrong password (attempt %1)").arg(c.attempt));
        EXPECT_TRUE(screen->passwordField()->text().isEmpty());
    }
    EXPECT_EQ(unlocked, 0);
}

TEST_F(LockScreenDesktop, TheEyeButtonShowsAndHidesTheText) {
    showLock();
    screen->passwordField()->setText(kFirstPassword);
    EXPECT_EQ(screen->passwordField()->echoMode(), QLineEdit::Password);
    // displayText gives what is painted, so a hidden password must appear as one bullet for each
    // of its characters.
    EXPECT_EQ(screen->passwordField()->displayText(), QString(kFirstPassword.size(), QChar(0x2022)));
    keep(screen, QStringLiteral("lock-screen-hidden-en"));
    // The eye at the end of the field, clicked.
    QWidget* eye = nullptr;
    // QLineEdit shows an action added to it as a child tool button. The button is found by its
    // default action, since the field may hold others.
    for (QToolButton* b : screen->passwordField()->findChildren<QToolButton*>()) {
        if (b->isVisible() && b->defaultAction() == screen->eyeAction()) eye = b;
    }
    ASSERT_NE(eye, nullptr);
    clickOn(eye);
    ASSERT_TRUE(pumpUntil([&] { return !screen->isObscured(); }, 3000));
    EXPECT_EQ(screen->passwordField()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(screen->passwordField()->displayText(), kFirstPassword);
    keep(screen, QStringLiteral("lock-screen-shown-en"));
    clickOn(eye);
    ASSERT_TRUE(pumpUntil([&] { return screen->isObscured(); }, 3000));
    EXPECT_EQ(screen->passwordField()->echoMode(), QLineEdit::Password);
}

TEST_F(LockScreenDesktop, AnErrorOfTheServiceShowsTheConfigAsCorrupted) {
    // A service that never read its configuration answers with an error.
    service = std::make_shared<MasterPasswordService>(folder->audit);
    showLock();
    screen->passwordField()->setText(kFirstPassword);
    screen->submit();
    ASSERT_TRUE(pumpUntil([&] { return !screen->isBusy(); }, 10000));
    EXPECT_EQ(screen->errorText(), QStringLiteral("Master password config is corrupted: config not loaded"));
    // An error is not a wrong password: it leaves the attempt count alone and so adds nothing to
    // later waits.
    EXPECT_EQ(screen->failedAttempts(), 0);
    EXPECT_EQ(unlocked, 0);
    keep(screen, QStringLiteral("lock-screen-corrupted-en"));
    host->setLocale(QLocale(QLocale::Russian));
    settleFor(50);
    // Only the sentence around it is translated; the detail after the colon is the service's own
    // text and stays the same.
    EXPECT_EQ(screen->errorText(), QStringLiteral("Конфиг master password повреждён: config not loaded"));
}

TEST_F(LockScreenDesktop, TheRightPasswordUnlocksOnceAndStaysBusy) {
    showLock();
    typeAndEnter(kFirstPassword);
    ASSERT_TRUE(pumpUntil([&] { return unlocked > 0; }, 30000));
    // Leaves time for a second callback to arrive, so that the count of exactly one means
    // something.
    settleFor(200);
    EXPECT_EQ(unlocked, 1);
    EXPECT_EQ(service->state(), MasterPasswordState::unlocked);
    ASSERT_TRUE(service->derivedKey().has_value());
    EXPECT_TRUE(screen->isBusy()) << "busy until start-up replaces it";
    EXPECT_TRUE(screen->passwordField()->text().isEmpty());
    // The screen is still busy, so neither a direct submit nor the Return key may start another
    // unlock.
    screen->submit();
    xdo({"key", "Return"});
    settleFor(300);
    EXPECT_EQ(unlocked, 1);
    keep(screen, QStringLiteral("lock-screen-unlocked-en"));
}

// ------------------------------------------------------ migration-error screen

// A move interrupted after its history stage: a real child process sets the
// first password over the filled folder and is killed right after the
// marker says "history".
class MigrationErrorDesktop : public SecurityScreensDesktop {
protected:
    // Both children run to their end before the folder object is created, so it sees what the
    // killed process left on disk. The service is initialised before the marker is checked, and
    // the info from that check is what the screens are shown with.
    void SetUp() override {
        runChild({QStringLiteral("fill")});
        runChild({QStringLiteral("run"), QStringLiteral("setup"), QStringLiteral("history")}, true);
        folder = std::make_unique<SecuredDataFolder>();
        awaitFuture(folder->masterPassword->init());
        const MigrationCheckResult check = awaitFuture(folder->migration->checkStaleMarker());
        ASSERT_EQ(check.kind, MigrationCheckResult::Kind::partial);
        info = check.info;
        ASSERT_EQ(info.stage, QStringLiteral("history"));
    }
    // Blocks until the child ends. A child that cannot start and one that runs over two minutes
    // both fail at waitForFinished, and its error output is passed on to that of the test.
    void runChild(const QStringList& args, bool killed = false) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(buildPath(VARNEL_MASTER_PASSWORD_CHILD), args);
        ASSERT_TRUE(child.waitForFinished(120000));
        // A process ended by a signal is reported as CrashExit. A normal exit here would mean the
        // move ran to its end and left nothing interrupted to test.
        if (killed) ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the child was to die at its stage";
        else ASSERT_EQ(child.exitCode(), 0);
    }
    // The marker is a parameter so that a damaged one can be shown in place of the one read from
    // disk. Each way on gets its own counter, which lets a test prove that the other two were not
    // taken.
    MigrationErrorScreen* showScreen(const MigrationMarkerInfo& marker, bool russian = false) {
        MigrationErrorScreen::Actions actions;
        actions.onContinue = [this] { ++continued; };
        actions.onResumed = [this] { ++resumed; };
        actions.onClose = [this] { ++closed; };
        screen = new MigrationErrorScreen(marker, folder->migration, std::move(actions), clock);
        showInWindow(screen, russian);
        return screen;
    }
    // Fills in and accepts one password dialog, checking its title first. It returns once the
    // dialog is hidden, while the work it started may still be going on, so the caller waits for
    // the outcome.
    void answer(const QString& expectedTitle, const QString& password) {
        PasswordDialog* dialog = openDialog(screen);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialogTitle(dialog), expectedTitle);
        dialog->passwordField()->setText(password);
        dialog->accept();
        ASSERT_TRUE(dialogGone(screen));
    }

    std::unique_ptr<SecuredDataFolder> folder;
    MigrationMarkerInfo info;
    MigrationErrorScreen* screen = nullptr;
    int continued = 0;
    int resumed = 0;
    int closed = 0;
};

TEST_F(MigrationErrorDesktop, TheMarkerIsFilledInAndContinuingNeedsTheBoxInEnglishAndRussian) {
    showScreen(info);
    const QString text = screen->explanation()->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("The previous run was interrupted between data re-encryption stages.")));
    EXPECT_TRUE(text.contains(QStringLiteral("\n\nScenario: setup\nStopped at stage: history\nStarted: ") + info.startedAt))
        << text.toStdString();
    EXPECT_FALSE(info.startedAt.isEmpty());
    EXPECT_FALSE(screen->continueButton()->isEnabled()) << "not before the box is ticked";
    EXPECT_TRUE(screen->closeButton()->isEnabled());
    EXPECT_TRUE(screen->resumeButton()->isEnabled());
    keep(screen, QStringLiteral("migration-error-en"));
    // The button is still disabled, so a real click must neither call the action nor remove the
    // marker.
    clickOn(screen->continueButton());
    settleFor(200);
    EXPECT_EQ(continued, 0);
    EXPECT_TRUE(folder->marker->exists());

    host->setLocale(QLocale(QLocale::Russian));
    settleFor(100);
    // Labels are translated, but the scenario and stage values appear just as the marker holds
    // them.
    EXPECT_TRUE(screen->explanation()->text().contains(QStringLiteral("Сценарий: setup\nСтадия остановки: history\nНачато: ")));
    EXPECT_EQ(screen->continueButton()->text(), QStringLiteral("Продолжить с риском"));
    EXPECT_EQ(screen->resumeButton()->label(), QStringLiteral("Возобновить миграцию"));
    EXPECT_EQ(screen->closeButton()->label(), QStringLiteral("Закрыть приложение"));
    keep(screen, QStringLiteral("migration-error-ru"));
    host->setLocale(QLocale(QLocale::English));
    settleFor(100);  // the new layout (posted) is in place before the click

    // A check box reacts on its indicator and text, not on empty space the layout may give it, so
    // the click aims 10 pixels from the left edge instead of at the centre.
    clickOn(screen->confirmBox(), QPoint(10, screen->confirmBox()->height() / 2));  // the box itself
    ASSERT_TRUE(pumpUntil([&] { return screen->isConfirmed(); }, 3000));
    EXPECT_TRUE(screen->continueButton()->isEnabled());
    keep(screen, QStringLiteral("migration-error-confirmed-en"));
    clickOn(screen->continueButton());
    ASSERT_TRUE(pumpUntil([&] { return continued == 1; }, 10000));
    EXPECT_TRUE(screen->isBusy());
    EXPECT_FALSE(screen->confirmBox()->isEnabled()) << "the box cannot change once continuing has started";
    EXPECT_FALSE(screen->continueButton()->isEnabled());
    EXPECT_FALSE(screen->closeButton()->isEnabled());
    EXPECT_FALSE(screen->resumeButton()->isEnabled());
    EXPECT_TRUE(screen->continueRing()->isVisible()) << "the ring stands in the warning icon's place";
    keep(screen, QStringLiteral("migration-error-continuing-en"));
    // Clicks the box once more while the screen is busy: had it still reacted, the confirmation
    // would now be gone.
    clickOn(screen->confirmBox(), QPoint(10, screen->confirmBox()->height() / 2));  // the box itself
    settleFor(200);
    EXPECT_TRUE(screen->isConfirmed());
    EXPECT_FALSE(folder->marker->exists());
    // Going on at one's own risk removes the marker and leaves exactly one audit entry about it.
    EXPECT_EQ(auditEventsNamed(*folder->audit, "migrationCrashAcknowledged").size(), 1u);
    EXPECT_EQ(resumed + closed, 0);
}

TEST_F(MigrationErrorDesktop, AWrongPasswordKeepsTheScreenAndTheRightOneFinishesTheMove) {
    showScreen(info);
    clickOn(screen->resumeButton());
    // Resuming a setup asks for the password that was being set, hence this title and a single
    // dialog.
    answer(QStringLiteral("New password"), QStringLiteral("not the password"));
    ASSERT_TRUE(pumpUntil([&] { return !screen->isBusy(); }, 30000));
    EXPECT_EQ(screen->errorText(), QStringLiteral("Wrong password"));
    // The marker must survive a wrong password, or the move could not be resumed by the next try.
    EXPECT_TRUE(folder->marker->exists());
    EXPECT_EQ(resumed, 0);
    keep(screen, QStringLiteral("migration-error-wrong-en"));

    // A cancelled dialog ends the flow with nothing called.
    clickOn(screen->resumeButton());
    PasswordDialog* dialog = openDialog(screen);
    ASSERT_NE(dialog, nullptr);
    xdo({"key", "Escape"});
    ASSERT_TRUE(dialogGone(screen));
    // The flow ends a little after its dialog is hidden, and the resume button can be clicked
    // again only when the screen is idle.
    ASSERT_TRUE(pumpUntil([&] { return !screen->isBusy(); }, 5000));
    EXPECT_TRUE(folder->marker->exists());

    clickOn(screen->resumeButton());
    answer(QStringLiteral("New password"), kFirstPassword);
    ASSERT_TRUE(pumpUntil([&] { return resumed == 1; }, 60000)) << screen->errorText().toStdString();
    EXPECT_TRUE(screen->isBusy()) << "busy until start-up goes on";
    EXPECT_FALSE(folder->marker->exists());
    // Finishing the move also leaves the service unlocked, with no separate unlock needed.
    EXPECT_EQ(folder->masterPassword->state(), MasterPasswordState::unlocked);
    // The acknowledgement belongs to continuing with the risk; a resumed move must not record it.
    EXPECT_EQ(auditEventsNamed(*folder->audit, "migrationCrashAcknowledged").size(), 0u);
    // Every record opens under the new key, read by the independent reader.
    folder->store->flush();
    const OpenedFolder opened = openIndependently(test::sourceDir(), folder->dbPath(),
                                                  folder->masterPassword->configPath(), kFirstPassword);
    ASSERT_EQ(opened.exitCode, 0) << opened.error.toStdString();
    const QJsonArray rows = opened.data.value(QStringLiteral("rows")).toArray();
    ASSERT_EQ(rows.size(), kRecordCount);
    for (int i = 0; i < kRecordCount; ++i) {
        // Rows count from 0 and record texts from 1, so row 0 must hold recordText(1).
        EXPECT_EQ(rows[i].toObject().value(QStringLiteral("text")).toString(), recordText(i + 1)) << "row " << i + 1;
    }
}

TEST_F(MigrationErrorDesktop, OnlyAMarkerOfAKnownScenarioCanBeResumedAndCloseEndsTheProgram) {
    // The scenario is the first value, and it alone decides whether a move can be resumed.
    MigrationMarkerInfo damaged{QStringLiteral("corrupted"), QStringLiteral("corrupted"), QStringLiteral("unknown")};
    showScreen(damaged, true);
    EXPECT_FALSE(screen->resumeButton()->isEnabled());
    EXPECT_TRUE(screen->explanation()->text().contains(QStringLiteral("Сценарий: corrupted")));
    keep(screen, QStringLiteral("migration-error-corrupted-ru"));
    clickOn(screen->resumeButton());
    settleFor(200);
    EXPECT_EQ(shownDialog(screen), nullptr);
    // Stage and start time are left empty in these calls to show that they play no part in the
    // decision.
    EXPECT_FALSE(MigrationErrorScreen::canResume({QStringLiteral("unknown"), {}, {}}));
    for (const char* scenario : {"setup", "change", "disable"}) {
        EXPECT_TRUE(MigrationErrorScreen::canResume({QString::fromLatin1(scenario), {}, {}})) << scenario;
    }
    clickOn(screen->closeButton());
    ASSERT_TRUE(pumpUntil([&] { return closed == 1; }, 3000));
}

// ------------------------------------------------------------ settings card

class SectionDesktop : public SecurityScreensDesktop {
protected:
    // Leaves the data filled and the master password off; a test that needs it on enables it
    // before showing the section.
    void SetUp() override {
        folder = std::make_unique<SecuredDataFolder>();
        folder->open();
        folder->fill();
    }
    // Uses a full shell instead of the plain host because the section reports its results through
    // the shell's snack bars. The checks are non-fatal, since a method that returns a value cannot
    // use fatal ones.
    MasterPasswordSection* showSection(bool russian = false) {
        // The shell gets the same manual clock as the section, so a message stays up until the
        // test moves the time.
        shell = std::make_unique<AppShell>(AppShell::Inputs{[] { return false; }, nullptr, {}, nullptr, nullptr, &clock});
        shell->setLocale(QLocale(russian ? QLocale::Russian : QLocale::English));
        shell->resize(1000, 720);
        shell->show();
        EXPECT_TRUE(pumpUntil([&] { return shell->windowHandle() && shell->windowHandle()->isExposed(); }));
        auto* page = new NavigationPage;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(48, 48, 48, 48);
        section = new MasterPasswordSection(folder->masterPassword, folder->migration, clock);
        column->addWidget(section);
        // Takes up the spare height, so the card keeps its natural size at the top of the page.
        column->addStretch();
        NavigationAdapter::of(shell.get()).push(shell->navigator()->currentWidget(), page);
        xdo({"windowactivate", "--sync", QString::number(shell->winId()).toStdString()});
        pumpUntil([&] { return shell->isActiveWindow(); });
        settleFor(300);
        return section;
    }
    // A wrong title is only recorded and the dialog is still returned; null means that none
    // opened, which the caller must check.
    PasswordDialog* dialogTitled(const QString& title) {
        PasswordDialog* d = openDialog(section);
        if (d) {
            EXPECT_EQ(dialogTitle(d), title);
        }
        return d;
    }
    // Returns as soon as any message is up, even an earlier one, because messages do not expire
    // while the clock stands still. It therefore suits the first message of a test; later ones are
    // awaited by their text.
    QString messageShown() {
        pumpUntil([&] { return shell->snackBars()->isShowing(); }, 60000);
        return shell->snackBars()->currentText();
    }
    // A message can appear before the flow has ended, so tests wait for this as well before they
    // look at the switch or click again.
    bool idle() { return pumpUntil([&] { return !section->isBusy(); }, 60000); }

    std::unique_ptr<SecuredDataFolder> folder;
    MasterPasswordSection* section = nullptr;
};

TEST_F(SectionDesktop, SwitchingOnAsksTwiceRefusesAWeakPasswordAndReEncrypts) {
    showSection();
    EXPECT_FALSE(section->toggle()->value());
    EXPECT_FALSE(section->changeButton()->isVisible());
    EXPECT_TRUE(section->description()->text().startsWith(QStringLiteral("Data is protected by a machine key")));
    keep(section, QStringLiteral("master-password-section-off-en"));

    clickOn(section->toggle());
    PasswordDialog* dialog = dialogTitled(QStringLiteral("Enable master password"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->confirmField(), nullptr) << "with confirmation";
    EXPECT_TRUE(section->isBusy());
    EXPECT_TRUE(section->busyRing()->isVisible()) << "the ring stands in the switch";
    EXPECT_FALSE(section->toggle()->isVisible());
    // An outside click does not close it.
    xdo({"mousemove", "20", "20"});
    xdo({"click", "1"});
    settleFor(200);
    EXPECT_TRUE(dialog->isVisible());
    dialog->passwordField()->setText(QStringLiteral("one password"));
    dialog->confirmField()->setText(QStringLiteral("another one"));
    // Differing entries are refused inside the dialog, before the service is involved, so it must
    // stay open for a correction.
    dialog->accept();
    settleFor(100);
    EXPECT_TRUE(dialog->isVisible()) << "the dialog stays open";
    EXPECT_EQ(dialog->errorText(), QStringLiteral("Passwords don't match"));
    keep(section, QStringLiteral("master-password-dialog-mismatch-en"));
    // The two entries match, so the dialog accepts them. With seven characters the password is one
    // short of the minimum of eight, and that refusal comes back as a message.
    dialog->passwordField()->setText(kSevenCharacters);
    dialog->confirmField()->setText(kSevenCharacters);
    dialog->accept();
    EXPECT_EQ(messageShown(), QStringLiteral("Weak password: Минимум 8 символов"));
    ASSERT_TRUE(idle());
    EXPECT_FALSE(section->toggle()->value());
    EXPECT_EQ(folder->masterPassword->state(), MasterPasswordState::disabled);
    keep(section, QStringLiteral("master-password-weak-en"));

    clickOn(section->toggle());
    dialog = dialogTitled(QStringLiteral("Enable master password"));
    ASSERT_NE(dialog, nullptr);
    dialog->passwordField()->setText(kFirstPassword);
    dialog->confirmField()->setText(kFirstPassword);
    dialog->accept();
    // The message about the weak password is still up, so this waits for the new text instead of
    // for any message.
    EXPECT_TRUE(pumpUntil([&] { return shell->snackBars()->currentText().startsWith(QStringLiteral("Master password enabled")); }, 60000));
    EXPECT_EQ(shell->snackBars()->currentText(), QStringLiteral("Master password enabled. Data re-encrypted."));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(section->toggle()->value());
    EXPECT_TRUE(section->changeButton()->isVisible());
    EXPECT_TRUE(section->description()->text().startsWith(QStringLiteral("Data is encrypted with a key derived from your password.")));
    keep(section, QStringLiteral("master-password-enabled-en"));
    // Messages last 4 s.
    const qint64 shownAt = clock.nowMs();
    // The clock has not moved since the message appeared, so shownAt is its starting time: at 3999
    // ms it must still be there, at 4000 ms it must go.
    clock.advanceTo(shownAt + 3999);
    EXPECT_TRUE(shell->snackBars()->isShowing());
    clock.advanceTo(shownAt + 4000);
    EXPECT_TRUE(pumpUntil([&] { return !shell->snackBars()->isShowing(); }, 3000));
    EXPECT_EQ(readTextFile(folder->masterPassword->configPath()).isEmpty(), false);
}

TEST_F(SectionDesktop, CancellingTheSwitchOffCallsNothingAndTheChangeEndsInPasswordUpdated) {
    ASSERT_EQ(awaitFuture(folder->migration->enable(kFirstPassword), 120000), SetupResult::success());
    showSection(true);
    EXPECT_TRUE(section->toggle()->value());
    EXPECT_EQ(section->changeButton()->label(), QStringLiteral("Сменить пароль"));
    keep(section, QStringLiteral("master-password-section-on-ru"));
    // Kept to prove below that a cancelled dialog leaves the configuration file unchanged to the
    // byte.
    const QByteArray config = readTextFile(folder->masterPassword->configPath()).toUtf8();

    clickOn(section->toggle());
    PasswordDialog* dialog = dialogTitled(QStringLiteral("Отключить мастер-пароль"));
    ASSERT_NE(dialog, nullptr);
    // Switching off asks for the existing password once; a confirmation field comes only with a
    // new password.
    EXPECT_EQ(dialog->confirmField(), nullptr);
    keep(section, QStringLiteral("master-password-dialog-disable-ru"));
    clickOn(dialog->findChild<QWidget*>(QStringLiteral("password-dialog-cancel")));
    ASSERT_TRUE(dialogGone(section));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(section->toggle()->value()) << "the switch stays on";
    EXPECT_EQ(folder->masterPassword->state(), MasterPasswordState::unlocked);
    EXPECT_EQ(readTextFile(folder->masterPassword->configPath()).toUtf8(), config);
    EXPECT_FALSE(shell->snackBars()->isShowing()) << "nothing called, nothing said";

    clickOn(section->changeButton());
    dialog = dialogTitled(QStringLiteral("Текущий пароль"));
    ASSERT_NE(dialog, nullptr);
    dialog->passwordField()->setText(kFirstPassword);
    dialog->accept();
    // The change flow opens two dialogs in a row. The first must be gone before the second is
    // looked for, or the title check would meet the wrong one.
    ASSERT_TRUE(dialogGone(section));
    dialog = dialogTitled(QStringLiteral("Новый пароль"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->confirmField(), nullptr);
    // Accepts with both fields empty: the dialog refuses at once and stays open, so the same
    // object is filled in next.
    dialog->accept();
    EXPECT_EQ(dialog->errorText(), QStringLiteral("Введите пароль"));
    dialog->passwordField()->setText(kSecondPassword);
    dialog->confirmField()->setText(kSecondPassword);
    dialog->accept();
    EXPECT_EQ(messageShown(), QStringLiteral("Пароль обновлён"));
    ASSERT_TRUE(idle());
    keep(section, QStringLiteral("master-password-updated-ru"));
    // Opening the data with the second password alone shows that the records moved to the new key,
    // not just that the configuration changed.
    const OpenedFolder opened = openIndependently(test::sourceDir(), folder->dbPath(),
                                                  folder->masterPassword->configPath(), kSecondPassword);
    EXPECT_EQ(opened.exitCode, 0) << opened.error.toStdString();
    EXPECT_EQ(opened.data.value(QStringLiteral("rows")).toArray().size(), kRecordCount);

    // Switching off with a wrong password says so and changes nothing.
    clickOn(section->toggle());
    dialog = dialogTitled(QStringLiteral("Отключить мастер-пароль"));
    ASSERT_NE(dialog, nullptr);
    // After the change the first password is the wrong one.
    dialog->passwordField()->setText(kFirstPassword);
    dialog->accept();
    // The message about the update is still showing, so only the expected text tells that the new
    // answer has come.
    EXPECT_TRUE(pumpUntil([&] { return shell->snackBars()->currentText() == QStringLiteral("Неверный пароль"); }, 60000));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(section->toggle()->value());
}

TEST_F(SectionDesktop, BothFatalStatesShowTheirBoxesAndARaisedErrorIsShown) {
    showSection();
    EXPECT_FALSE(section->fatalBox()->isVisible());
    // A failure after the settings moved, before the key switch.
    struct Case {
        const char* failAtStage;
        MigrationFatalState state;
        const char* text;
        const char* picture;
    };
    // Stopping at "prefs" leaves the old key in use, while stopping at "encryptionSwitched" comes
    // after the key changed but before the configuration was saved. Each case has its own fatal
    // state and its own text in the box.
    const Case cases[] = {
        {"prefs", MigrationFatalState::encryptionInconsistent,
         "An error occurred during migration. Data may be in an inconsistent state. Restart the app for the recovery screen.",
         "master-password-fatal-inconsistent-en"},
        {"encryptionSwitched", MigrationFatalState::keySwitchedButConfigNotWritten,
         "Master password migration did not finish: the encryption key was switched but the config wasn't saved. Restart the app — a recovery screen will appear on startup.",
         "master-password-fatal-switched-en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failAtStage);
        const QString stage = QString::fromLatin1(c.failAtStage);
        // The hook runs once a stage is in the marker, so throwing there stops the move with that
        // stage recorded. Other stages pass through untouched.
        folder->marker->setStageWrittenHookForTesting([stage](const QString& written) {
            if (written == stage) throw VarnelError(QStringLiteral("stopped by the test at ") + written);
        });
        // The thrown error may come out of the future. It is swallowed because the outcome is
        // judged by the fatal state below.
        try {
            awaitFuture(folder->migration->enable(kFirstPassword), 120000);
        } catch (const std::exception&) {
        }
        folder->marker->setStageWrittenHookForTesting({});
        ASSERT_EQ(folder->migration->fatalState(), c.state);
        // Nothing is clicked here: the section must pick up the change of state from the service
        // by itself.
        ASSERT_TRUE(pumpUntil([&] { return section->fatalBox()->isVisible(); }, 3000));
        EXPECT_EQ(section->fatalText()->text(), QString::fromUtf8(c.text));
        keep(section, QString::fromLatin1(c.picture));
        // The next case starts from the machine key again.
        folder->marker->clear();
        folder->masterPassword->discardPending();
    }
}

TEST_F(SectionDesktop, AnErrorRaisedByTheServiceIsShownAsError) {
    // No data key loaded: the service refuses to move anything.
    folder = std::make_unique<SecuredDataFolder>();
    awaitFuture(folder->masterPassword->init());
    showSection();
    clickOn(section->toggle());
    PasswordDialog* dialog = dialogTitled(QStringLiteral("Enable master password"));
    ASSERT_NE(dialog, nullptr);
    dialog->passwordField()->setText(kFirstPassword);
    dialog->confirmField()->setText(kFirstPassword);
    dialog->accept();
    EXPECT_EQ(messageShown(), QStringLiteral("Error: EncryptionService must be initialized first"));
    ASSERT_TRUE(idle());
    EXPECT_FALSE(section->toggle()->value());
    keep(section, QStringLiteral("master-password-error-en"));
}

TEST_F(SectionDesktop, TheSettingsScreenShowsTheCardOverTheRegisteredServices) {
    // Both services are registered before the settings screen is built, since it is given none
    // directly.
    ServiceLocator::registerInstance<MasterPasswordService>(folder->masterPassword);
    ServiceLocator::registerInstance<MasterPasswordMigrationService>(folder->migration);
    shell = std::make_unique<AppShell>(AppShell::Inputs{[] { return false; }, nullptr, {}, nullptr, nullptr, &clock});
    shell->resize(1000, 720);
    shell->show();
    ASSERT_TRUE(pumpUntil([&] { return shell->windowHandle() && shell->windowHandle()->isExposed(); }));
    auto* settings = new SettingsScreen;
    NavigationAdapter::of(shell.get()).push(shell->navigator()->currentWidget(), settings);
    settleFor(300);
    ASSERT_NE(settings->generalPage()->masterPasswordSection(), nullptr);
    EXPECT_TRUE(settings->generalPage()->masterPasswordSection()->isVisible());
    EXPECT_FALSE(settings->generalPage()->masterPasswordSection()->toggle()->value());
    keep(settings, QStringLiteral("settings-screen-master-password-en"));
    // The shell goes first, so the settings screen is gone before its services leave the locator.
    // The registrations are shared by the whole process and would otherwise reach the next test.
    shell.reset();
    ServiceLocator::resetForTesting();
}

}  // namespace

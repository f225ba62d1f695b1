// The master password with the real program: a data folder made beforehand
// by the crash child over the real services (records sealed, the first
// password set, or a move killed after its history stage); the lock screen
// before anything else, wrong and right passwords typed through XTest, a
// dictation saved under the derived key; the migration-error screen before
// the lock screen, and its "Close app".
#include "E2eCase.h"

#include <QDir>
#include <QJsonObject>

using namespace varnel::e2e;

namespace {

// The child's "enable" has to set this same password, since the test types it at the lock screen
// and later reads the history with it. Being Cyrillic, it also shows that a non-ASCII password
// unlocks the folder.
const QString kFirstPassword = QStringLiteral("первый пароль 1");
const QString kLockShown = QStringLiteral("[main] Master password enabled → показываем LockScreen");
const QString kPartial = QStringLiteral("[main] PARTIAL migration detected → blocking startup");
// Left open at the number so that a test can add the count and the bracket: with "1)" it is the
// first screen of a run, with "2)" the one that replaced it.
const QString kContentSwitch = QStringLiteral("[AppRoot] setContent: переключаю фазу (generation ");
// How many records the child's "fill" is expected to write. The history check builds on it: 50
// filled and one dictated make 51 rows.
constexpr int kFilledRecords = 50;

// Each test prepares the data folder through the child before it starts the program, so the
// program finds the folder already locked or half moved at startup. From then on the console
// lines, the active window's title and the files on disk tell what it did.
class MasterPassword : public E2eCase {
protected:
    // The child over the program's data folder (see master_password_crash_child).
    void child(const QStringList& args, bool killed = false) {
        // An exit status of 0 is a finished command, and -1 is what a killed child gives. A move
        // that ran past its stage to the end would return 0 and fail the killed branch. The helper
        // is void because ASSERT macros return without a value.
        const int status = session->runAsProgram(QStringList{QStringLiteral(VARNEL_MASTER_PASSWORD_CHILD)} + args);
        if (killed) ASSERT_EQ(status, -1) << "the child was to be killed at its stage: " << args.join(u' ').toStdString();
        else ASSERT_EQ(status, 0) << args.join(u' ').toStdString();
    }
    // The records go in before the password is set, so "enable" works on a folder that already has
    // history.
    void prepareLockedFolder() {
        QString error;
        ASSERT_TRUE(session->writeDictationPreferences(true, &error)) << error.toStdString();
        child({QStringLiteral("fill")});
        child({QStringLiteral("enable")});
    }
    // A change from the first password to the second, killed after history.
    void prepareInterruptedChange() {
        prepareLockedFolder();
        child({QStringLiteral("run"), QStringLiteral("change"), QStringLiteral("history")}, true);
        // The marker left on disk is the proof that the kill came in the middle of the move; the
        // migration screen tests start from it.
        ASSERT_TRUE(QFile::exists(session->dataDir() + QStringLiteral("/keys/.master_password_migration.json")));
    }
    // Polls for an exact match of the title, because a new screen may take a while to name its
    // window. False means the time ran out.
    bool titled(const QString& title, int timeoutMs = 30000) {
        return session->waitUntil([&] { return session->activeWindowName() == title; }, timeoutMs);
    }
    // Takes the whole display, not just the program's window. A failed capture fails the test but
    // lets it go on, as EXPECT does not return.
    void screenshot(const QString& name) {
        const QString dir = QStringLiteral(VARNEL_E2E_BUILD_DIR "/artifacts/screens");
        QDir().mkpath(dir);
        session->idle(700);  // past the cross-fade
        EXPECT_EQ(session->runAsProgram({QStringLiteral("/usr/bin/import"), QStringLiteral("-window"), QStringLiteral("root"),
                                         dir + u'/' + name + QStringLiteral(".png")}, 30000),
                  0);
    }
    // The keys go to whatever window has the focus, so the caller first makes sure that the right
    // screen is up. The delay is 20 ms between keystrokes.
    bool type(const QString& text) { return session->desktop().xdotool({"type", "--delay", "20", text.toStdString()}) == 0; }
    bool key(const char* name) { return session->desktop().xdotool({"key", name}) == 0; }
};

TEST_F(MasterPassword, TheLockScreenComesFirstAndTheRightPasswordOpensTheHomeAndSealsUnderTheDerivedKey) {
    prepareLockedFolder();
    // The target window is opened ahead of the program and waits behind the lock screen until the
    // dictation at the end brings it forward.
    session->startTarget();
    session->startProgram();
    ASSERT_GE(session->waitForLine(kLockShown, 0, 120000), 0) << session->console().toStdString();
    ASSERT_GE(session->waitForLine(kContentSwitch + QStringLiteral("1)"), 0, 60000), 0) << session->console().toStdString();
    // Looked for only once the first screen is up, when an early opening of the history would
    // already be in the console.
    EXPECT_LT(session->findLine(QStringLiteral("[HistoryRepo] Шифрование установлено")), 0) << "nothing opened before the password";
    ASSERT_TRUE(titled(QStringLiteral("Varnel — Unlock"))) << session->activeWindowName().toStdString();
    screenshot(QStringLiteral("e2e-lock-screen"));

    // Two wrong passwords, typed (the field has the focus), each with Enter.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // Marks the console's end before typing, so that only lines this attempt causes can answer
        // the wait below.
        const qsizetype from = session->consoleSize();
        ASSERT_TRUE(type(QStringLiteral("wrong-%1").arg(attempt)));
        ASSERT_TRUE(key("Return"));
        // The program's own count must follow the loop: the second pass waits for #2, not for
        // another #1.
        ASSERT_GE(session->waitForLine(QStringLiteral("[MasterPassword] unlock: неверный пароль (попытка #%1)").arg(attempt), from, 30000), 0)
            << session->console().mid(from).toStdString();
    }
    screenshot(QStringLiteral("e2e-lock-screen-attempt-2"));
    EXPECT_EQ(session->activeWindowName(), QStringLiteral("Varnel — Unlock"));

    // The right one: xdotool types ASCII only on this display, so the
    // password's Cyrillic goes through the clipboard and Ctrl+V.
    const qsizetype from = session->consoleSize();
    ASSERT_TRUE(session->setClipboard(kFirstPassword));
    ASSERT_TRUE(key("ctrl+v"));
    ASSERT_TRUE(key("Return"));
    ASSERT_GE(session->waitForLine(QStringLiteral("[MasterPassword] unlock: success"), from, 30000), 0) << session->console().mid(from).toStdString();
    // Still the second switch after two wrong passwords: a failed attempt must not have changed
    // the content.
    ASSERT_GE(session->waitForLine(kContentSwitch + QStringLiteral("2)"), from, 120000), 0) << session->console().mid(from).toStdString();
    EXPECT_TRUE(titled(QStringLiteral("Varnel"))) << session->activeWindowName().toStdString();
    EXPECT_GE(session->findLine(QStringLiteral("[SecurityStatus] Encryption: ACTIVE"), from), 0);
    screenshot(QStringLiteral("e2e-home-after-unlock"));

    // A dictation now is saved under the derived key.
    ASSERT_TRUE(session->waitForEngineReady()) << session->console().toStdString();
    const QString wav = session->renderSpeech(QStringLiteral("locked-folder"), E2eSession::referenceSentences().first());
    ASSERT_FALSE(wav.isEmpty());
    const QString before = session->targetText();
    ASSERT_TRUE(session->activateTarget());
    const qsizetype press = session->consoleSize();
    // The key stays down for the whole clip, and 300 ms more keep the end of the speech from being
    // cut off.
    ASSERT_TRUE(session->keyDown());
    ASSERT_TRUE(session->play(wav));
    session->idle(300);
    ASSERT_TRUE(session->keyUp());
    ASSERT_TRUE(session->waitForTargetChange(before)) << session->console().mid(press).toStdString();
    // The text can reach the target before the record is stored, so the save is awaited before the
    // history is read.
    ASSERT_GE(session->waitForLine(QStringLiteral("[db] Сохранено id="), press, 30000), 0);
    const QString added = addedText(before, session->targetText());
    ASSERT_FALSE(added.isEmpty());
    screenshot(QStringLiteral("e2e-after-dictation"));

    QString error;
    const QJsonArray rows = session->historyRowsUnderPassword(kFirstPassword, &error);
    ASSERT_EQ(rows.size(), kFilledRecords + 1) << error.toStdString();
    const QJsonObject last = rows.last().toObject();
    EXPECT_EQ(last.value(QStringLiteral("encrypted")).toInt(), 1);
    EXPECT_EQ(last.value(QStringLiteral("text")).toString().trimmed(), added);
    // The same history read without the password: either no rows at all or a null text in the last
    // one counts as closed.
    EXPECT_TRUE(session->historyRows(&error).isEmpty() || session->historyRows(&error).last().toObject().value(QStringLiteral("text")).isNull())
        << "the machine key does not open it";
    EXPECT_EQ(session->terminateProgram(), 0);
}

TEST_F(MasterPassword, AnInterruptedMoveShowsTheMigrationScreenFirstAndTheLockScreenAfterContinuing) {
    prepareInterruptedChange();
    session->startProgram();
    ASSERT_GE(session->waitForLine(kPartial, 0, 120000), 0) << session->console().toStdString();
    ASSERT_GE(session->waitForLine(kContentSwitch + QStringLiteral("1)"), 0, 60000), 0);
    ASSERT_TRUE(titled(QStringLiteral("Varnel — Migration Error"))) << session->activeWindowName().toStdString();
    // Checked while the migration screen is showing; the same line is awaited further down, after
    // the choice to continue.
    EXPECT_LT(session->findLine(kLockShown), 0) << "the lock screen comes after";
    screenshot(QStringLiteral("e2e-migration-error"));

    // The keyboard starts on the box: tick it, then Tab past "Close app" to
    // "Continue at risk".
    const qsizetype from = session->consoleSize();
    ASSERT_TRUE(key("space"));
    session->idle(200);
    ASSERT_TRUE(key("Tab"));
    ASSERT_TRUE(key("Tab"));
    ASSERT_TRUE(key("space"));
    ASSERT_GE(session->waitForLine(kLockShown, from, 30000), 0) << session->console().mid(from).toStdString();
    ASSERT_GE(session->waitForLine(kContentSwitch + QStringLiteral("2)"), from, 30000), 0);
    EXPECT_TRUE(titled(QStringLiteral("Varnel — Unlock"))) << session->activeWindowName().toStdString();
    // Continuing clears the marker, while closing the app, in the next test, keeps it.
    EXPECT_FALSE(QFile::exists(session->dataDir() + QStringLiteral("/keys/.master_password_migration.json")));
    screenshot(QStringLiteral("e2e-lock-after-migration-error"));
    EXPECT_EQ(session->terminateProgram(), 0);
}

TEST_F(MasterPassword, CloseAppOnTheMigrationScreenEndsTheProgramWithStatusOne) {
    prepareInterruptedChange();
    session->startProgram();
    ASSERT_GE(session->waitForLine(kContentSwitch + QStringLiteral("1)"), 0, 120000), 0) << session->console().toStdString();
    ASSERT_TRUE(titled(QStringLiteral("Varnel — Migration Error"))) << session->activeWindowName().toStdString();
    // No screenshot is taken here, so the wait for the cross-fade is made by hand before the first
    // key.
    session->idle(700);
    // From the box, one Tab to "Close app".
    ASSERT_TRUE(key("Tab"));
    ASSERT_TRUE(key("space"));
    // The program has to end by itself here. Status 1 sets this exit apart from the 0 of an
    // ordinary termination.
    EXPECT_EQ(session->waitForProgramExit(30000), 1) << session->console().toStdString();
    // Helper processes may end a little after the main one, so the group gets 10 s to empty.
    EXPECT_TRUE(session->waitUntil([&] { return session->programGroupGone(); }, 10000))
        << "outlived the program: " << session->programGroupMembers().join(u',').toStdString();
    EXPECT_TRUE(QFile::exists(session->dataDir() + QStringLiteral("/keys/.master_password_migration.json")))
        << "closing leaves the marker for the next start";
}

}  // namespace

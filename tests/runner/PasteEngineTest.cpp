// The finish work's timeline on a manual clock with stand-in windows, keys
// and clipboard: delays, checks, keys, restore, typing chunks, the queue.
#include "PasteFakes.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace varnel;
using namespace varnel::test;

namespace {

// A target in front already gets the keys at once; a paste delay longer
// than the tenth of a second minimum is waited for first.
TEST(PasteEngineTest, AFrontmostTargetIsPastedAtOnceUnlessTheUserAskedForALongerDelay) {
    const struct {
        int delayMs;
        double firstCheck;
        const char* logged;
    } cases[] = {{0, 0.0, "0.100"}, {60, 0.0, "0.100"}, {100, 0.0, "0.100"}, {-5, 0.0, "0.100"},
                 {101, 0.101, "0.101"}, {250, 0.25, "0.250"}, {1500, 1.5, "1.500"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delayMs);
        LogCapture log;
        PasteRig rig;
        rig.paste(input(QStringLiteral("hi"), QStringLiteral("clipboard_ctrl_v"), QStringLiteral("dont_modify"),
                        QStringLiteral("none"), c.delayMs));
        EXPECT_TRUE(rig.keys.events.empty());
        rig.clock.runAll();
        ASSERT_EQ(rig.desktop.checks.size(), 1u);  // frontmost at the first check
        EXPECT_NEAR(rig.desktop.checks[0], c.firstCheck, kTimeEps);
        EXPECT_NEAR(*rig.keys.timeOf(QStringLiteral("Ctrl+V")), c.firstCheck, kTimeEps);
        EXPECT_TRUE(log.has(QStringLiteral("[overlay-channel] pasteToApp: Ctrl+V отправлен (attempt 1)")));
        EXPECT_TRUE(log.has(QStringLiteral("pasteToApp: pasteDelayMs=%1, initialDelay=%2s")
                                .arg(c.delayMs)
                                .arg(QString::fromLatin1(c.logged))));
    }
}

// A target that never comes to the front gets no keys (they would go into
// whatever window has the focus): the text waits on the clipboard (a typed
// one is put there), the user's text is not put back, the user is told, and
// the corrector has no paste to replace.
TEST(PasteEngineTest, ATargetThatNeverComesToTheFrontGetsNoKeysTheTextWaitsOnTheClipboard) {
    const struct {
        const char* method;
        const char* tag;
    } cases[] = {{"clipboard_ctrl_v", "pasteToApp"}, {"direct", "pasteDirect"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        LogCapture log;
        PasteRig rig;
        rig.desktop.activates = false;
        rig.desktop.active = 0x500000;  // another program keeps the focus
        rig.desktop.windows[0x500000] = 777;
        rig.clipboard.text = QStringLiteral("S");
        rig.paste(input(QStringLiteral("hi there"), QString::fromLatin1(c.method)));
        rig.clock.runAll();
        // A look at once, then the tenth of a second to come forward, then every 50 ms.
        ASSERT_EQ(rig.desktop.checks.size(), 10u);
        EXPECT_NEAR(rig.desktop.checks[0], 0.0, kTimeEps);
        for (size_t i = 1; i < 10; ++i) EXPECT_NEAR(rig.desktop.checks[i], 0.1 + 0.05 * double(i - 1), kTimeEps);
        EXPECT_TRUE(rig.keys.events.empty());
        EXPECT_TRUE(rig.keys.chunks.empty());
        EXPECT_EQ(rig.clipboard.text, QStringLiteral("hi there"));
        EXPECT_FALSE(rig.clipboard.timeOf(QStringLiteral("restore S")));
        EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay-channel] %1: Target не стало frontmost за 500мс — клавиши не отправлены")
                                    .arg(QString::fromLatin1(c.tag))));
        EXPECT_EQ(rig.notifications.shown,
                  QStringList{QStringLiteral("Varnel: The text is on the clipboard: “hi there”. Paste it with Ctrl+V")});
        EXPECT_EQ(rig.outcome(), PasteOutcome::onClipboard);
        EXPECT_EQ(rig.engine.lastPhase1CharCount(), 0);
        EXPECT_FALSE(rig.engine.queue().isBusy());
    }
}

// Keys the target never takes as a paste (it never asks for the clipboard):
// the text is not taken back at the latest restore but stays on the
// clipboard, the user is told, the corrector gets no paste to replace, and
// the outcome says so. A target that reads is a paste.
TEST(PasteEngineTest, KeysTheTargetNeverReadsLeaveTheTextOnTheClipboard) {
    for (const bool reads : {false, true}) {
        SCOPED_TRACE(reads);
        LogCapture log;
        PasteRig rig;
        rig.targetReads = reads;
        rig.clipboard.text = QStringLiteral("S");
        rig.paste(input(QStringLiteral("hello world")));
        rig.clock.advance(PasteEngine::kRestoreLatest - 0.01);
        EXPECT_EQ(rig.engine.lastPhase1CharCount(), 11);
        EXPECT_EQ(rig.outcomes.empty(), !reads);
        rig.clock.runAll();
        EXPECT_EQ(rig.keys.keys(), QStringList{QStringLiteral("Ctrl+V")});
        EXPECT_EQ(rig.outcome(), reads ? PasteOutcome::pasted : PasteOutcome::onClipboard);
        EXPECT_EQ(rig.clipboard.text, reads ? QStringLiteral("S") : QStringLiteral("hello world"));
        EXPECT_EQ(rig.engine.lastPhase1CharCount(), reads ? 11 : 0);
        EXPECT_EQ(rig.notifications.shown,
                  reads ? QStringList{}
                        : QStringList{QStringLiteral("Varnel: The text is on the clipboard: “hello world”. Paste it with Ctrl+V")});
        EXPECT_EQ(log.hasLine(QStringLiteral("[overlay-channel] Окно назначения не взяло текст — он в буфере обмена, вставьте вручную")),
                  !reads);
        EXPECT_FALSE(rig.engine.queue().isBusy());
    }
}

// The outcome each path reports, once.
TEST(PasteEngineTest, EveryPathReportsItsOutcomeOnce) {
    const struct {
        const char* name;
        const char* method;
        quint64 window;
        bool targetGone;
        bool refuses;
        PasteOutcome outcome;
    } cases[] = {
        {"read by the target", "clipboard_ctrl_v", PasteRig::kTarget, false, false, PasteOutcome::pasted},
        {"typed", "direct", PasteRig::kTarget, false, false, PasteOutcome::pasted},
        {"method none", "none", PasteRig::kTarget, false, false, PasteOutcome::skipped},
        {"no target", "clipboard_ctrl_v", 0, false, false, PasteOutcome::onClipboard},
        {"no target, typed", "direct", 0, false, false, PasteOutcome::notPasted},
        {"target gone", "clipboard_ctrl_v", PasteRig::kTarget, true, false, PasteOutcome::onClipboard},
        {"target gone, typed", "direct", PasteRig::kTarget, true, false, PasteOutcome::onClipboard},
        {"clipboard refused", "clipboard_ctrl_v", PasteRig::kTarget, false, true, PasteOutcome::notPasted},
        {"clipboard refused, typed into a closed target", "direct", PasteRig::kTarget, true, true, PasteOutcome::notPasted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PasteRig rig;
        if (c.targetGone) rig.desktop.windows.clear();
        rig.clipboard.refuses = c.refuses;
        rig.paste(input(QStringLiteral("text"), QString::fromLatin1(c.method)), c.window);
        rig.clock.runAll();
        ASSERT_EQ(rig.outcomes.size(), 1u);
        EXPECT_EQ(rig.outcomes.front(), c.outcome);
    }
}

// A terminal takes Ctrl+V as a control character: its class picks the keys
// that paste there (Shift+Insert pastes the primary selection, which gets
// the text too). Rows of the paste options go first; a method the user
// chose stays.
TEST(PasteEngineTest, ATerminalGetsThePasteKeysItsClassNeeds) {
    const struct {
        const char* windowClass;
        const char* method;
        QMap<QString, QString> extra;
        QStringList keys;
        bool primary;
    } cases[] = {
        {"XTerm", "clipboard_ctrl_v", {}, {QStringLiteral("Shift+Insert")}, true},
        {"UXTerm", "clipboard_ctrl_v", {}, {QStringLiteral("Shift+Insert")}, true},
        {"URxvt", "clipboard_ctrl_v", {}, {QStringLiteral("Shift+Insert")}, true},
        {"Lxterminal", "clipboard_ctrl_v", {}, {QStringLiteral("Ctrl+Shift+V")}, false},
        {"Gnome-terminal", "clipboard_ctrl_v", {}, {QStringLiteral("Ctrl+Shift+V")}, false},
        {"konsole", "clipboard_ctrl_v", {}, {QStringLiteral("Ctrl+Shift+V")}, false},
        {"kitty", "clipboard_ctrl_v", {}, {QStringLiteral("Ctrl+Shift+V")}, false},
        {"Alacritty", "clipboard_ctrl_v", {}, {QStringLiteral("Ctrl+Shift+V")}, false},
        {"Gedit", "clipboard_ctrl_v", {}, {QStringLiteral("Ctrl+V")}, false},
        {"", "clipboard_ctrl_v", {}, {QStringLiteral("Ctrl+V")}, false},
        {"Lxterminal", "shift_insert", {}, {QStringLiteral("Shift+Insert")}, true},  // the user's choice
        {"MyTerm", "clipboard_ctrl_v", {{QStringLiteral("myterm"), QStringLiteral("ctrl_shift_v")}}, {QStringLiteral("Ctrl+Shift+V")}, false},
        {"XTerm", "clipboard_ctrl_v", {{QStringLiteral("XTERM"), QStringLiteral("direct")}}, {QStringLiteral("type text")}, false},
        {"XTerm", "clipboard_ctrl_v", {{QStringLiteral("xterm"), QStringLiteral("bogus")}}, {QStringLiteral("Shift+Insert")}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.windowClass) + " " + c.method);
        LogCapture log;
        PasteRig rig;
        PasteInput in = input(QStringLiteral("text"), QString::fromLatin1(c.method));
        in.methodsByClass = c.extra;
        rig.paste(in, PasteRig::kTarget, QString::fromLatin1(c.windowClass));
        rig.clock.runAll();
        EXPECT_EQ(rig.keys.sequence, c.keys);
        EXPECT_EQ(rig.clipboard.primary.has_value(), c.primary);
        EXPECT_EQ(rig.outcome(), PasteOutcome::pasted);
    }
    // Without a target the class picks nothing.
    LogCapture log;
    PasteRig rig;
    rig.paste(input(QStringLiteral("text")), 0, QStringLiteral("XTerm"));
    rig.clock.runAll();
    EXPECT_FALSE(rig.clipboard.primary);
    EXPECT_FALSE(log.has(QStringLiteral("окно класса")));
}

TEST(PasteEngineTest, AnotherWindowOfTheTargetProcessCountsAsFrontmostOnlyWithAKnownPid) {
    // The window manager focused a dialog of the same program.
    PasteRig rig;
    rig.desktop.activates = false;
    rig.desktop.active = 0x400009;
    rig.desktop.windows[0x400009] = PasteRig::kPid;
    rig.paste(input(QStringLiteral("hi")));
    rig.clock.runAll();
    EXPECT_EQ(rig.desktop.checks.size(), 1u);

    // Without a pid of its own the target matches only its own window.
    PasteRig nopid;
    nopid.desktop.activates = false;
    nopid.desktop.active = 0x400009;
    nopid.desktop.windows[0x400009] = 0;
    nopid.engine.finish(input(QStringLiteral("hi")), 0, PasteRig::kTarget, QStringLiteral("Target"));
    nopid.clock.runAll();
    EXPECT_EQ(nopid.desktop.checks.size(), 10u);
}

TEST(PasteEngineTest, SubmitKeyAndRestoreCountFromThePasteKeys) {
    const struct {
        const char* autoSubmit;
        const char* key;
    } cases[] = {{"cmd_enter", "Super+Return"}, {"ctrl_enter", "Ctrl+Return"}, {"enter", "Return"}, {"other", "Return"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.autoSubmit);
        LogCapture log;
        PasteRig rig;
        rig.clipboard.text = QStringLiteral("S");
        rig.paste(input(QStringLiteral("hello"), QStringLiteral("clipboard_ctrl_v"), QStringLiteral("dont_modify"),
                        QString::fromLatin1(c.autoSubmit), 60));
        EXPECT_EQ(rig.clipboard.text, QStringLiteral("hello"));  // on the clipboard at once
        rig.clock.advance(0.101);
        const double pasted = *rig.keys.timeOf(QStringLiteral("Ctrl+V"));
        rig.clipboard.read();  // the target fetches the text right after the keys
        rig.clock.runAll();
        EXPECT_EQ(rig.keys.keys(), (QStringList{QStringLiteral("Ctrl+V"), QString::fromLatin1(c.key)}));
        EXPECT_NEAR(*rig.keys.timeOf(QString::fromLatin1(c.key)), pasted + 0.05, kTimeEps);
        EXPECT_NEAR(*rig.clipboard.timeOf(QStringLiteral("restore S")), pasted + 0.15, kTimeEps);
        EXPECT_EQ(rig.clipboard.text, QStringLiteral("S"));
        EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay-channel] auto_submit отправлен: %1").arg(QString::fromLatin1(c.autoSubmit))));
        EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay-channel] Буфер обмена восстановлен")));
        EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay-channel] Текст скопирован в буфер (save=yes)")));
    }
}

TEST(PasteEngineTest, RestoreWaitsUntilTheTargetHasReadTheText) {
    const struct {
        double readAfterKeys;
        double restoreAfterKeys;
    } cases[] = {{0.01, 0.15}, {0.4, 0.4}, {0.99, 0.99}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.readAfterKeys);
        PasteRig rig;
        rig.targetReads = false;
        rig.clipboard.text = QStringLiteral("S");
        rig.paste(input(QStringLiteral("hello")));
        rig.clipboard.read();  // before the keys: someone else, not the target
        rig.clock.advance(0.0);
        ASSERT_TRUE(rig.keys.timeOf(QStringLiteral("Ctrl+V")));
        const double pasted = *rig.keys.timeOf(QStringLiteral("Ctrl+V"));
        rig.clock.advance(c.readAfterKeys);
        EXPECT_FALSE(rig.outcome());
        rig.clipboard.read();
        EXPECT_EQ(rig.outcome(), PasteOutcome::pasted);  // told at the read
        rig.clock.runAll();
        EXPECT_NEAR(*rig.clipboard.timeOf(QStringLiteral("restore S")), pasted + c.restoreAfterKeys, kTimeEps);
        EXPECT_TRUE(rig.notifications.shown.isEmpty());
    }
}

// Only the target's own read lets the user's text back early: a clipboard
// manager reading first (before or after the keys) does not, so a slow
// target still gets the dictated text.
TEST(PasteEngineTest, OnlyTheTargetsReadCountsForTheRestore) {
    constexpr quint64 kTargetsRequestor = 0x400123;  // the target's own hidden window
    constexpr quint64 kManager = 0x800010;          // another client
    const struct {
        const char* name;
        std::vector<std::pair<double, quint64>> reads;  // after the keys, by window
        double restoreAfterKeys;  // < 0: none, the text stays
    } cases[] = {
        {"manager first, then the target", {{0.01, kManager}, {0.5, kTargetsRequestor}}, 0.5},
        {"manager only", {{0.0, kManager}, {0.3, kManager}}, -1},
        {"target at once", {{0.01, kTargetsRequestor}}, 0.15},
        {"another window of the target's process", {{0.2, 0x600001}}, 0.2},
        {"reader not known", {{0.05, 0}}, 0.15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PasteRig rig;
        rig.targetReads = false;
        rig.desktop.windows[0x600001] = PasteRig::kPid;
        rig.clipboard.text = QStringLiteral("S");
        rig.paste(input(QStringLiteral("hello")));
        rig.clipboard.read(kManager);  // the manager takes every new text at once
        rig.clock.advance(0.0);
        ASSERT_TRUE(rig.keys.timeOf(QStringLiteral("Ctrl+V")));
        const double pasted = *rig.keys.timeOf(QStringLiteral("Ctrl+V"));
        for (const auto& [after, window] : c.reads) {
            rig.clock.advance(pasted + after - rig.clock.now());
            EXPECT_EQ(rig.clipboard.text, QStringLiteral("hello"));
            rig.clipboard.read(window);
        }
        rig.clock.runAll();
        if (c.restoreAfterKeys < 0) {
            EXPECT_FALSE(rig.clipboard.timeOf(QStringLiteral("restore S")));
            EXPECT_EQ(rig.clipboard.text, QStringLiteral("hello"));
            EXPECT_EQ(rig.outcome(), PasteOutcome::onClipboard);
        } else {
            EXPECT_NEAR(*rig.clipboard.timeOf(QStringLiteral("restore S")), pasted + c.restoreAfterKeys, kTimeEps);
            EXPECT_EQ(rig.outcome(), PasteOutcome::pasted);
        }
    }
}

// A loop held up after the keys (a loaded machine) runs the overdue restore
// at once, ahead of the target's read queued meanwhile: the target would
// paste the saved text. The restore waits a little more, the read comes
// with the dictated text on the clipboard, and the saved text goes back then.
TEST(PasteEngineTest, ALoopHeldUpAfterTheKeysServesTheTargetsReadBeforeTheRestore) {
    const struct {
        const char* name;
        double stall;      // held up right after the keys
        bool targetReads;  // the target's read waits in the queue behind the timers
        double restoreAfterStall;
    } cases[] = {
        {"held up 2 s, the read queued", 2.0, true, 0.0},
        {"held up 2 s, no read at all", 2.0, false, -1},
        // Not late enough to wait: no read had come, the text stays.
        {"held up within the allowance", 1.05, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        PasteRig rig;
        rig.targetReads = false;
        rig.clipboard.text = QStringLiteral("S");
        rig.paste(input(QStringLiteral("hello")));
        rig.clock.advance(0.0);
        ASSERT_TRUE(rig.keys.timeOf(QStringLiteral("Ctrl+V")));
        const double pasted = *rig.keys.timeOf(QStringLiteral("Ctrl+V"));
        rig.clock.stall(c.stall);
        rig.clock.advance(0.0);  // the overdue steps run
        const bool late = c.stall > PasteEngine::kRestoreLatest + PasteEngine::kLateRestore;
        EXPECT_EQ(rig.clipboard.text, QStringLiteral("hello"));
        if (c.targetReads) rig.clipboard.read();
        rig.clock.runAll();
        const auto restored = rig.clipboard.timeOf(QStringLiteral("restore S"));
        if (c.restoreAfterStall < 0) {
            EXPECT_FALSE(restored);
            EXPECT_EQ(rig.clipboard.text, QStringLiteral("hello"));
            EXPECT_EQ(rig.outcome(), PasteOutcome::onClipboard);
            continue;
        }
        ASSERT_TRUE(restored);
        if (late) {
            EXPECT_NEAR(*restored, pasted + c.stall + c.restoreAfterStall, kTimeEps);
            EXPECT_TRUE(log.has(QStringLiteral("восстановление буфера опоздало на %1мс")
                                    .arg(std::lround((c.stall - PasteEngine::kRestoreLatest) * 1000.0))));
        } else {
            EXPECT_NEAR(*restored, pasted + c.stall, kTimeEps);
        }
        EXPECT_EQ(rig.clipboard.text, QStringLiteral("S"));
        EXPECT_EQ(rig.clipboard.entries().count(QStringLiteral("restore S")), 1);
    }
}

TEST(PasteEngineTest, ClipboardHandlingAndWhatIsSaved) {
    const struct {
        const char* handling;
        std::optional<QString> before;
        const char* saveLine;
        std::optional<QString> after;
    } cases[] = {
        {"dont_modify", QStringLiteral("S"), "save=yes", QStringLiteral("S")},
        {"keep_in_clipboard", QStringLiteral("S"), "save=no", QStringLiteral("text")},
        {"dont_modify", std::nullopt, "save=no", QStringLiteral("text")},  // an image only: nothing to save
        {"dont_modify", QString(), "save=yes", QString()},                 // an empty text is a text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handling);
        LogCapture log;
        PasteRig rig;
        rig.clipboard.text = c.before;
        rig.paste(input(QStringLiteral("text"), QStringLiteral("clipboard_ctrl_v"), QString::fromLatin1(c.handling)));
        rig.clock.runAll();
        EXPECT_TRUE(log.has(QString::fromLatin1(c.saveLine)));
        EXPECT_EQ(rig.clipboard.text, c.after);
    }
}

TEST(PasteEngineTest, MethodsPickTheirKeysAndClipboardUse) {
    const struct {
        const char* method;
        QStringList keys;
        bool onClipboard;
        bool primary;
        bool unknownLine;
    } cases[] = {
        {"clipboard_ctrl_v", {QStringLiteral("Ctrl+V")}, true, false, false},
        {"shift_insert", {QStringLiteral("Shift+Insert")}, true, true, false},
        {"ctrl_shift_v", {QStringLiteral("Ctrl+Shift+V")}, true, false, false},
        {"foo", {QStringLiteral("Ctrl+V")}, true, false, true},
        {"Direct", {QStringLiteral("Ctrl+V")}, true, false, true},  // names are exact
        {"direct", {}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        LogCapture log;
        PasteRig rig;
        rig.clipboard.text = QStringLiteral("S");
        rig.paste(input(QStringLiteral("text"), QString::fromLatin1(c.method), QStringLiteral("keep_in_clipboard")));
        rig.clock.runAll();
        EXPECT_EQ(rig.keys.keys(), c.keys);
        EXPECT_EQ(rig.clipboard.text, c.onClipboard ? QStringLiteral("text") : QStringLiteral("S"));
        EXPECT_EQ(rig.clipboard.primary.has_value(), c.primary);
        EXPECT_EQ(log.has(QStringLiteral("[overlay-channel] неизвестный method=%1, fallback на clipboard_ctrl_v")
                              .arg(QString::fromLatin1(c.method))),
                  c.unknownLine);
        EXPECT_EQ(rig.engine.lastPhase1CharCount(), 4);
        EXPECT_EQ(rig.host.mainWindowRestores, 0);
        EXPECT_EQ(rig.host.trackingStops, 1);
        EXPECT_EQ(rig.host.overlayHides, 1);
    }
}

// A target that closed before the paste: the text stays on the clipboard (a
// typed one is put there), the saved text is not put back, and a notification
// says so; without a target nothing is shown.
TEST(PasteEngineTest, MethodNoneNoTargetAndTerminatedTargetPasteNothing) {
    const QStringList gone = {QStringLiteral(
        "Varnel: Окно назначения закрылось до вставки — текст в буфере обмена, вставьте Ctrl+V")};
    const struct {
        const char* name;
        const char* method;
        quint64 window;
        bool gone;
        const char* line;
        std::optional<QString> clipboard;
        const char* handling = "dont_modify";
    } cases[] = {
        {"none", "none", PasteRig::kTarget, false, "[overlay-channel] method=none → вставка пропущена", QStringLiteral("S")},
        {"no target", "clipboard_ctrl_v", 0, false, "[overlay-channel] Нет захваченного приложения, только копируем в буфер", QStringLiteral("text")},
        {"no target, typed", "direct", 0, false, "[overlay-channel] Нет захваченного приложения, только копируем в буфер", QStringLiteral("S")},
        {"target gone", "clipboard_ctrl_v", PasteRig::kTarget, true, "[overlay-channel] pasteToApp: Target завершено, пропускаем paste", QStringLiteral("text")},
        {"target gone, the clipboard not saved", "clipboard_ctrl_v", PasteRig::kTarget, true, "[overlay-channel] pasteToApp: Target завершено, пропускаем paste", QStringLiteral("text"), "keep_in_clipboard"},
        {"target gone, typed", "direct", PasteRig::kTarget, true, "[overlay-channel] pasteDirect: Target завершено, пропускаем", QStringLiteral("text")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        PasteRig rig;
        if (c.gone) rig.desktop.windows.clear();
        rig.clipboard.text = QStringLiteral("S");
        rig.paste(input(QStringLiteral("text"), QString::fromLatin1(c.method), QString::fromLatin1(c.handling)), c.window);
        rig.clock.runAll();
        EXPECT_TRUE(log.hasLine(QString::fromUtf8(c.line))) << log.text().toStdString();
        EXPECT_TRUE(rig.keys.events.empty());
        EXPECT_TRUE(rig.keys.chunks.empty());
        EXPECT_EQ(rig.clipboard.text, c.clipboard);
        EXPECT_EQ(rig.host.mainWindowRestores, 1);
        EXPECT_EQ(rig.engine.lastPhase1CharCount(), c.gone ? 4 : 0);
        EXPECT_EQ(rig.notifications.shown, c.gone ? gone : QStringList{});
        EXPECT_FALSE(log.has(QStringLiteral("Wayland")));
    }
}

// The clipboard did not take the text (another program still owns it): the
// paste keys would paste that program's text, so none are sent, and the
// user is told.
TEST(PasteEngineTest, AClipboardThatDidNotTakeTheTextGetsNoPasteKeys) {
    const QString line =
        QStringLiteral("Не удалось поместить текст в буфер обмена — вставка пропущена, текст сохранён в истории");
    const struct {
        const char* method;
        bool targetGone;
    } cases[] = {{"clipboard_ctrl_v", false}, {"shift_insert", false}, {"ctrl_shift_v", false}, {"direct", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        LogCapture log;
        PasteRig rig;
        if (c.targetGone) rig.desktop.windows.clear();
        rig.clipboard.text = QStringLiteral("S");
        rig.clipboard.refuses = true;
        rig.paste(input(QStringLiteral("text"), QString::fromLatin1(c.method)));
        rig.clock.runAll();
        EXPECT_TRUE(rig.keys.events.empty());
        EXPECT_TRUE(rig.keys.chunks.empty());
        EXPECT_EQ(rig.clipboard.text, QStringLiteral("S"));
        EXPECT_EQ(rig.notifications.shown, QStringList{QStringLiteral("Varnel: ") + line});
        EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay-channel] ") + line)) << log.text().toStdString();
        EXPECT_FALSE(log.has(QStringLiteral("Текст скопирован в буфер")));
        EXPECT_EQ(rig.host.mainWindowRestores, 1);
        EXPECT_FALSE(rig.engine.queue().isBusy());
    }
}

TEST(PasteEngineTest, WaylandWithoutAnX11TargetLeavesTheTextOnTheClipboardAndSaysSo) {
    const QString line =
        QStringLiteral("Wayland: окно назначения недоступно — текст в буфере обмена, вставьте Ctrl+V");
    // The notice speaks the user's language.
    const QByteArray lcAll = qgetenv("LC_ALL");
    qputenv("LC_ALL", "ru_RU.UTF-8");
    struct RestoreLcAll {
        QByteArray value;
        ~RestoreLcAll() { value.isNull() ? qunsetenv("LC_ALL") : qputenv("LC_ALL", value); }
    } restore{lcAll};
    for (const char* method : {"clipboard_ctrl_v", "direct"}) {
        SCOPED_TRACE(method);
        LogCapture log;
        PasteRig rig(true);
        rig.clipboard.text = QStringLiteral("S");
        rig.paste(input(QStringLiteral("text"), QString::fromLatin1(method)), 0);
        rig.clock.runAll();
        EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay-channel] ") + line));
        EXPECT_EQ(rig.notifications.shown,
                  QStringList{QStringLiteral("Varnel: Текст в буфере обмена: «text». Вставьте его: Ctrl+V")});
        EXPECT_EQ(rig.clipboard.text, QStringLiteral("text"));
        EXPECT_EQ(rig.engine.lastPhase1CharCount(), 0);
        EXPECT_TRUE(rig.keys.events.empty());
        // The user stays in the program they paste into: Varnel's window
        // does not come forward.
        EXPECT_EQ(rig.host.mainWindowRestores, 0);
        EXPECT_FALSE(rig.engine.queue().isBusy());
    }
}

TEST(PasteEngineTest, TheClipboardNoticeGivesTheFirstWordsAndTheMethodsShortcut) {
    const struct {
        const char* text;
        const char* method;
        bool russian;
        const char* notice;
    } cases[] = {
        {"Привет, мир.", "clipboard_ctrl_v", true, "Текст в буфере обмена: «Привет, мир.». Вставьте его: Ctrl+V"},
        {"  Hello,\n  world  ", "direct", false, "The text is on the clipboard: “Hello, world”. Paste it with Ctrl+V"},
        {"one two three four five six seven eight", "shift_insert", false,
         "The text is on the clipboard: “one two three four five six…”. Paste it with Shift+Insert"},
        {"Съешь же ещё этих мягких французских булок", "ctrl_shift_v", true,
         "Текст в буфере обмена: «Съешь же ещё этих мягких французских…». Вставьте его: Ctrl+Shift+V"},
        {"Donaudampfschifffahrtsgesellschaftskapitänswitwenrente ist lang", "clipboard_ctrl_v", false,
         "The text is on the clipboard: “Donaudampfschifffahrtsgesellschaftskapitänswitwe…”. Paste it with Ctrl+V"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PasteEngine::clipboardNotice(QString::fromUtf8(c.text), QString::fromLatin1(c.method), c.russian),
                  QString::fromUtf8(c.notice));
    }
}

TEST(PasteEngineTest, WaylandSessionIsTakenFromTheEnvironment) {
    const struct {
        const char* sessionType;
        const char* waylandDisplay;
        bool wayland;
    } cases[] = {{"wayland", nullptr, true}, {"x11", "wayland-0", true}, {"x11", nullptr, false}, {nullptr, nullptr, false}};
    const QByteArray savedType = qgetenv("XDG_SESSION_TYPE"), savedDisplay = qgetenv("WAYLAND_DISPLAY");
    for (const auto& c : cases) {
        if (c.sessionType) qputenv("XDG_SESSION_TYPE", c.sessionType);
        else qunsetenv("XDG_SESSION_TYPE");
        if (c.waylandDisplay) qputenv("WAYLAND_DISPLAY", c.waylandDisplay);
        else qunsetenv("WAYLAND_DISPLAY");
        EXPECT_EQ(PasteEngine::isWaylandSession(), c.wayland);
    }
    qputenv("XDG_SESSION_TYPE", savedType);
    qputenv("WAYLAND_DISPLAY", savedDisplay);
    if (savedType.isEmpty()) qunsetenv("XDG_SESSION_TYPE");
    if (savedDisplay.isEmpty()) qunsetenv("WAYLAND_DISPLAY");
}

TEST(PasteEngineTest, TypingGoesInChunksOfAHundredAMillisecondApart) {
    LogCapture log;
    PasteRig rig;
    rig.clipboard.text = QStringLiteral("S");
    QString text;
    for (int i = 0; i < 250; ++i) text += i % 2 ? QStringLiteral("e\u0301") : QStringLiteral("я");
    rig.paste(input(text, QStringLiteral("direct"), QStringLiteral("dont_modify"), QStringLiteral("enter")));
    rig.clock.runAll();
    EXPECT_EQ(rig.keys.chunkSizes, (std::vector<int>{100, 100, 50}));
    ASSERT_EQ(rig.keys.chunks.size(), 3u);
    EXPECT_NEAR(rig.keys.chunks[0].at, 0.0, kTimeEps);
    EXPECT_NEAR(rig.keys.chunks[1].at, 0.001, kTimeEps);
    EXPECT_NEAR(rig.keys.chunks[2].at, 0.002, kTimeEps);
    EXPECT_EQ(rig.keys.typed(), text);
    EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay-channel] pasteDirect: набрано 250 символов")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay-channel] pasteDirect: Target (pid=4242), 250 символов")));
    EXPECT_NEAR(*rig.keys.timeOf(QStringLiteral("Return")), 0.102, kTimeEps);
    EXPECT_EQ(rig.keys.finishedRuns, 1);
    EXPECT_EQ(rig.clipboard.text, QStringLiteral("S"));
    EXPECT_TRUE(rig.clipboard.history.empty());
    EXPECT_EQ(rig.engine.lastPhase1CharCount(), 250);
}

// The typing speed of the direct method: one user-perceived character per
// step with the pause between them, the submit key after the last.
TEST(PasteEngineTest, ATypingDelayTypesOneGraphemePerStepThenTheSubmitKey) {
    LogCapture log;
    PasteRig rig;
    // "é" as e + combining acute, and a joined emoji: four graphemes.
    PasteInput in = input(QStringLiteral("He\u0301👩‍💻я"), QStringLiteral("direct"), QStringLiteral("dont_modify"),
                          QStringLiteral("enter"));
    in.typeDelayMs = 40;
    rig.paste(in);
    rig.clock.runAll();
    ASSERT_EQ(rig.keys.chunks.size(), 4u);
    EXPECT_EQ(rig.keys.chunkSizes, (std::vector<int>{1, 1, 1, 1}));
    const QStringList expected{QStringLiteral("H"), QStringLiteral("e\u0301"), QStringLiteral("👩‍💻"), QStringLiteral("я")};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rig.keys.chunks[size_t(i)].what, expected[i]);
        EXPECT_NEAR(rig.keys.chunks[size_t(i)].at, 0.04 * i, kTimeEps) << i;
    }
    // The submit key follows the last character, after typing's own pause.
    EXPECT_NEAR(*rig.keys.timeOf(QStringLiteral("Return")), 0.12 + PasteEngine::kSubmitAfterTyping, kTimeEps);
    EXPECT_EQ(rig.keys.sequence.last(), QStringLiteral("Return"));
    EXPECT_EQ(rig.keys.finishedRuns, 1);
    EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay-channel] pasteDirect: набрано 4 символов")));
}

TEST(PasteEngineTest, NoTypingDelayKeepsTheChunks) {
    for (int delay : {0, -40}) {
        SCOPED_TRACE(delay);
        PasteRig rig;
        PasteInput in = input(QString(150, u'a'), QStringLiteral("direct"));
        in.typeDelayMs = delay;
        rig.paste(in);
        rig.clock.runAll();
        EXPECT_EQ(rig.keys.chunkSizes, (std::vector<int>{100, 50}));
        ASSERT_EQ(rig.keys.chunks.size(), 2u);
        EXPECT_NEAR(rig.keys.chunks[1].at, PasteEngine::kChunkPause, kTimeEps);
    }
}

TEST(PasteEngineTest, CountsAreGraphemesAndIncludeTheTrailingSpace) {
    const struct {
        QString text;
        bool appendSpace;
        int count;
    } cases[] = {
        {QStringLiteral("hello world"), true, 12},
        {QStringLiteral("👩‍💻"), false, 1},
        {QStringLiteral("e\u0301"), false, 1},
        {QStringLiteral("👍🏽x"), true, 3},
        {QString(), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        PasteRig rig;
        PasteInput in = input(c.text);
        in.appendSpace = c.appendSpace;
        rig.paste(in);
        EXPECT_EQ(rig.engine.lastPhase1CharCount(), c.count);
        EXPECT_EQ(rig.clipboard.text, c.appendSpace ? c.text + QStringLiteral(" ") : c.text);
        rig.clock.runAll();
        EXPECT_EQ(rig.keys.keys(), QStringList{QStringLiteral("Ctrl+V")});  // also for the empty text
    }
}

TEST(PasteEngineTest, PasteKeysThatCannotBeMadeStopThePaste) {
    LogCapture log;
    PasteRig rig;
    rig.clipboard.text = QStringLiteral("S");
    rig.keys.failing = {PasteKey::CtrlV};
    rig.paste(input(QStringLiteral("text"), QStringLiteral("clipboard_ctrl_v"), QStringLiteral("dont_modify"),
                    QStringLiteral("enter")));
    rig.clock.runAll();
    EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay-channel] pasteToApp: ОШИБКА создания XTest")));
    EXPECT_TRUE(rig.keys.events.empty());        // no submit key
    EXPECT_EQ(rig.clipboard.text, QStringLiteral("text"));  // no restore
    EXPECT_EQ(rig.notifications.shown,
              QStringList{QStringLiteral(
                  "Varnel: Не удалось отправить клавиши вставки — текст в буфере обмена, вставьте Ctrl+V")});
    // The queue goes on.
    rig.keys.failing.clear();
    rig.paste(input(QStringLiteral("more")));
    rig.clock.runAll();
    EXPECT_EQ(rig.keys.keys(), QStringList{QStringLiteral("Ctrl+V")});

    LogCapture submitLog;
    PasteRig submit;
    submit.keys.failing = {PasteKey::Return};
    submit.paste(input(QStringLiteral("t"), QStringLiteral("clipboard_ctrl_v"), QStringLiteral("dont_modify"),
                       QStringLiteral("enter")));
    submit.clock.runAll();
    EXPECT_TRUE(submitLog.hasLine(QStringLiteral("[overlay-channel] sendSubmitKey: ОШИБКА создания XTest")));
    EXPECT_EQ(submit.keys.keys(), QStringList{QStringLiteral("Ctrl+V")});
}

TEST(PasteEngineTest, RequestsRunOneAfterAnotherAndTheUsersClipboardSurvives) {
    PasteRig rig;
    rig.clipboard.text = QStringLiteral("S");
    rig.paste(input(QStringLiteral("first")));
    rig.clock.advance(0.01);
    rig.paste(input(QStringLiteral("second")));
    // The second waits: its text is not on the clipboard yet.
    EXPECT_EQ(rig.clipboard.text, QStringLiteral("first"));
    rig.clock.advance(0.095);  // Ctrl+V of the first
    rig.clipboard.read();
    rig.clock.runAll();
    EXPECT_EQ(rig.clipboard.entries(), (QStringList{QStringLiteral("put first"), QStringLiteral("restore S"),
                                                    QStringLiteral("put second"), QStringLiteral("restore S")}));
    EXPECT_EQ(rig.keys.keys(), (QStringList{QStringLiteral("Ctrl+V"), QStringLiteral("Ctrl+V")}));
    // The second pasted after the first's restore (the entries' order; at the
    // same instant at the earliest, a target in front is pasted at once).
    EXPECT_GE(*rig.keys.timeOf(QStringLiteral("Ctrl+V"), 1), *rig.clipboard.timeOf(QStringLiteral("restore S")));
    EXPECT_EQ(rig.clipboard.text, QStringLiteral("S"));
    // Each went to the target captured for it; both hid the overlay at once.
    EXPECT_EQ(rig.host.overlayHides, 2);
}

TEST(PasteEngineTest, EachQueuedRequestKeepsItsOwnTarget) {
    PasteRig rig;
    rig.desktop.windows[0x600001] = 99;
    rig.paste(input(QStringLiteral("one"), QStringLiteral("clipboard_ctrl_v"), QStringLiteral("keep_in_clipboard")));
    rig.engine.finish(input(QStringLiteral("two"), QStringLiteral("clipboard_ctrl_v"), QStringLiteral("keep_in_clipboard")),
                      99, 0x600001, QStringLiteral("Other"));
    rig.clock.runAll();
    EXPECT_EQ(rig.desktop.activated, (std::vector<quint64>{PasteRig::kTarget, 0x600001}));
}

}  // namespace

// The replacement of the last paste on the manual clock with stand-in
// windows and keys: the one-shot count, the refusals, the keys and their
// order behind the paste.
#include "PasteFakes.h"
#include "RecentPasteReplacer.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Adds the replacer to the paste fixture. It works on the base's engine, keys, desktop and clock,
// which are built before it and destroyed after it.
struct ReplaceRig : PasteRig {
    explicit ReplaceRig(bool wayland = false) : PasteRig(wayland), replacer(engine, keys, desktop, clock) {}
    // The answer, once it has come.
    std::optional<bool> replace(const QString& text) {
        // The result is shared with the callback, so it stays valid even if the callback is kept
        // longer than this call. An answer that never came stays empty, and an empty optional
        // equals neither true nor false, so the comparisons in the tests fail on a missing answer
        // too.
        auto answer = std::make_shared<std::optional<bool>>();
        replacer.replaceRecentPaste(text, [answer](bool ok) { *answer = ok; });
        clock.runAll();
        return *answer;
    }
    RecentPasteReplacer replacer;
};

QStringList repeated(const QString& key, int n) {
    QStringList out;
    for (int i = 0; i < n; ++i) out << key;
    return out;
}

// The three refusals as the program logs them: nothing to replace, no valid target app, and focus
// changed since the paste. The tests look for this exact text, so a new wording in the program has
// to be repeated here.
const QString kNothing = QStringLiteral("[overlay-channel] replaceRecentPaste: нечего заменять (charCount=0)");
const QString kNoTarget = QStringLiteral("[overlay-channel] replaceRecentPaste: нет валидного target-app");
const QString kFocus = QStringLiteral("[overlay-channel] replaceRecentPaste: фокус сменился с момента Phase 1 → пропуск");

TEST(RecentPasteReplacerTest, ReplacesTheLastPasteOnceWithShiftLeftBackSpaceAndTyping) {
    LogCapture log;
    ReplaceRig rig;
    PasteInput in = input(QStringLiteral("hello world"));
    in.appendSpace = true;  // 12 characters
    rig.paste(in);
    rig.clock.runAll();
    // Drops the keys of the paste itself, so that what is compared below comes from the
    // replacement alone.
    rig.keys.events.clear();
    const double before = rig.clock.now();

    auto answer = std::make_shared<std::optional<bool>>();
    rig.replacer.replaceRecentPaste(QStringLiteral("Hello, world! "), [answer](bool ok) { *answer = ok; });
    EXPECT_FALSE(answer->has_value());  // the answer follows the typing
    rig.clock.runAll();
    EXPECT_EQ(*answer, true);
    // "hello world" has 11 characters and the appended space makes 12, so 12 steps to the left
    // select the whole paste, and one BackSpace deletes the selection.
    QStringList expected = repeated(QStringLiteral("Shift+Left"), 12);
    expected << QStringLiteral("BackSpace");
    EXPECT_EQ(rig.keys.keys(), expected);
    ASSERT_EQ(rig.keys.chunks.size(), 1u);
    EXPECT_EQ(rig.keys.chunks[0].what, QStringLiteral("Hello, world! "));
    EXPECT_EQ(rig.keys.chunkSizes[0], 14);
    // On the manual clock the typing starts 0.05 s after the call; the keys before it must not
    // stretch that time.
    EXPECT_NEAR(rig.keys.chunks[0].at, before + 0.05, kTimeEps);
    EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay-channel] replaceRecentPaste: 12 символов → 14 символов в Target")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay-channel] replaceRecentPaste: готово")));

    // One-shot: a second call has nothing to replace.
    rig.keys.events.clear();
    // The text is not the reason for the refusal: the first replacement used up the count.
    EXPECT_EQ(rig.replace(QStringLiteral("again")), false);
    EXPECT_TRUE(log.hasLine(kNothing));
    EXPECT_TRUE(rig.keys.events.empty());
}

// Each row pastes, changes the desktop and then asks for a replacement. The first two rows leave
// no count, through the method "none" or a target of 0. The others have a count of 6 from "pasted"
// and must be stopped by the state of the windows. A second window of the same process is refused
// as well, so a matching process id is not enough.
TEST(RecentPasteReplacerTest, RefusesWithoutTouchingAnything) {
    const struct {
        const char* name;
        const char* method;
        quint64 pastedInto;
        std::function<void(ReplaceRig&)> after;
        QString line;
    } cases[] = {
        {"after none", "none", PasteRig::kTarget, nullptr, kNothing},
        {"after no target", "clipboard_ctrl_v", 0, nullptr, kNothing},
        {"target gone", "clipboard_ctrl_v", PasteRig::kTarget, [](ReplaceRig& r) { r.desktop.windows.clear(); }, kNoTarget},
        {"another program in front", "clipboard_ctrl_v", PasteRig::kTarget,
         [](ReplaceRig& r) { r.desktop.active = 0x700001; r.desktop.windows[0x700001] = 31; }, kFocus},
        {"another window of the same program", "clipboard_ctrl_v", PasteRig::kTarget,
         [](ReplaceRig& r) { r.desktop.active = 0x400002; r.desktop.windows[0x400002] = PasteRig::kPid; }, kFocus},
        {"nothing active", "clipboard_ctrl_v", PasteRig::kTarget, [](ReplaceRig& r) { r.desktop.active = 0; }, kFocus},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ReplaceRig rig;
        rig.paste(input(QStringLiteral("pasted"), QString::fromLatin1(c.method)), c.pastedInto);
        rig.clock.runAll();
        // The first two rows have no change to make, and calling an empty std::function would
        // throw.
        if (c.after) c.after(rig);
        rig.keys.events.clear();
        EXPECT_EQ(rig.replace(QStringLiteral("corrected")), false);
        // Checked before the second call below, which logs a refusal of its own and could satisfy
        // the rows that expect kNothing.
        EXPECT_TRUE(log.hasLine(c.line)) << log.text().toStdString();
        EXPECT_TRUE(rig.keys.events.empty());
        EXPECT_TRUE(rig.keys.chunks.empty());
        // The count is gone whatever the reason: a later call refuses too.
        EXPECT_EQ(rig.engine.lastPhase1CharCount(), 0);
        EXPECT_EQ(rig.replace(QStringLiteral("corrected")), false);
    }
}

TEST(RecentPasteReplacerTest, OnWaylandWithoutAnX11TargetThereIsNothingToReplace) {
    LogCapture log;
    ReplaceRig rig(true);
    // A target of 0 means that no X11 window was known at the time of the paste, so no count is
    // kept, although the text was handed over.
    rig.paste(input(QStringLiteral("pasted")), 0);
    rig.clock.runAll();
    EXPECT_EQ(rig.replace(QStringLiteral("corrected")), false);
    EXPECT_TRUE(log.hasLine(kNothing));
    EXPECT_TRUE(rig.keys.events.empty());
}

TEST(RecentPasteReplacerTest, AnEmptyNewTextDeletesThePaste) {
    ReplaceRig rig;
    rig.paste(input(QStringLiteral("abc")));
    rig.clock.runAll();
    rig.keys.events.clear();
    // Empty text is a valid replacement and not a refusal: the answer is true, the three
    // characters of "abc" are selected and deleted, and nothing is typed.
    EXPECT_EQ(rig.replace(QString()), true);
    EXPECT_EQ(rig.keys.keys(), (QStringList{QStringLiteral("Shift+Left"), QStringLiteral("Shift+Left"),
                                            QStringLiteral("Shift+Left"), QStringLiteral("BackSpace")}));
    EXPECT_EQ(rig.keys.typed(), QString());
}

// The order matters here: without a selection, BackSpace would delete a single character of the
// user's text. When the selecting key fails, the replacement must end before BackSpace and before
// any typing.
TEST(RecentPasteReplacerTest, ALeftArrowThatCannotBeMadeAnswersFalseAndDeletesNothing) {
    LogCapture log;
    ReplaceRig rig;
    rig.paste(input(QStringLiteral("abc")));
    rig.clock.runAll();
    rig.keys.events.clear();
    rig.keys.failing = {PasteKey::ShiftLeft};
    EXPECT_EQ(rig.replace(QStringLiteral("x")), false);
    EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay-channel] replaceRecentPaste: ОШИБКА создания XTest (Left)")));
    EXPECT_TRUE(rig.keys.events.empty());
}

TEST(RecentPasteReplacerTest, AReplacementRightBehindItsPasteWaitsForIt) {
    ReplaceRig rig;
    // What the user had on the clipboard before the paste; its return shows up as "restore S" and
    // marks the end of the paste.
    rig.clipboard.text = QStringLiteral("S");
    rig.paste(input(QStringLiteral("teh cat ")));
    auto answer = std::make_shared<std::optional<bool>>();
    // Called with no clock run in between, so the paste is still under way and the replacement has
    // to queue behind it.
    rig.replacer.replaceRecentPaste(QStringLiteral("the cat "), [answer](bool ok) { *answer = ok; });
    rig.clock.advance(0.11);
    // Plays the target fetching the pasted text, which has to happen before the old clipboard is
    // given back.
    rig.clipboard.read();
    rig.clock.runAll();
    EXPECT_EQ(*answer, true);
    // Ctrl+V first, then the selection of exactly its 8 characters.
    QStringList expected{QStringLiteral("Ctrl+V")};
    expected << repeated(QStringLiteral("Shift+Left"), 8) << QStringLiteral("BackSpace");
    EXPECT_EQ(rig.keys.keys(), expected);
    // Not before the clipboard was given back.
    EXPECT_GE(*rig.keys.timeOf(QStringLiteral("Shift+Left")), *rig.clipboard.timeOf(QStringLiteral("restore S")));
    EXPECT_EQ(rig.keys.typed(), QStringLiteral("the cat "));
}

TEST(RecentPasteReplacerTest, APasteBehindAReplacementWaitsForItsTyping) {
    ReplaceRig rig;
    // keep_in_clipboard leaves the pasted text where it is, so the final clipboard shows which
    // paste came last.
    rig.paste(input(QStringLiteral("one "), QStringLiteral("clipboard_ctrl_v"), QStringLiteral("keep_in_clipboard")));
    rig.clock.advance(0.2);
    rig.clipboard.read();
    rig.clock.runAll();
    rig.replacer.replaceRecentPaste(QStringLiteral("One "), [](bool) {});
    // Queued while the replacement is still pending. If it ran first, the replacement would select
    // and delete the characters of "two " instead of "one ".
    rig.paste(input(QStringLiteral("two "), QStringLiteral("clipboard_ctrl_v"), QStringLiteral("keep_in_clipboard")));
    rig.clock.runAll();
    ASSERT_EQ(rig.keys.chunks.size(), 1u);
    // The second paste's keys follow the replacement's typing (at the same
    // instant at the earliest: a target in front is pasted at once).
    EXPECT_LE(rig.keys.chunks[0].at, *rig.keys.timeOf(QStringLiteral("Ctrl+V"), 1));
    // The times may be equal, so the recorded sequence decides which of the two came first.
    EXPECT_LT(rig.keys.sequence.indexOf(QStringLiteral("type ") + rig.keys.chunks[0].what),
              rig.keys.sequence.lastIndexOf(QStringLiteral("Ctrl+V")));
    EXPECT_EQ(rig.clipboard.text, QStringLiteral("two "));
    // The count belongs to the second paste, "two " with 4 characters. A 0 here would mean that
    // the replacement had cleared a count that was no longer its own.
    EXPECT_EQ(rig.engine.lastPhase1CharCount(), 4);
}

}  // namespace

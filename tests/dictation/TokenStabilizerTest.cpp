/*
 * Checks the two jobs of the token stabiliser: finding the leading words that have settled across
 * partial results, and spotting a final result that repeats the accepted one. Each word position
 * has a count of how often its word was repeated, and words with three repeats form the stable
 * prefix. Accepting a final clears the partial state and keeps the text for later duplicate
 * checks. The log tests read back the lines written under the stabiliser's tag.
 */
#include "dictation/TokenStabilizer.h"

#include "core/FileLogger.h"
#include "stt/FinalResult.h"
#include "stt/PartialResult.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

PartialResult partial(const QString& text) {
    PartialResult p;
    p.text = text;
    return p;
}

// The name is legal because "final" is a keyword only in certain places, such as after a class
// name.
FinalResult final(const QString& text) {
    FinalResult f;
    f.text = text;
    return f;
}

// The messages the stabiliser wrote under its tag.
QStringList stabilizerLines(FileLogger& log) {
    // The file is read directly, so buffered lines have to be written out first.
    log.flush();
    QStringList out;
    const QString field = QStringLiteral("[stabilizer    ] ");
    for (const QString& line : readTextFile(log.path()).split(u'\n')) {
        if (line.mid(15, field.size()) == field) out << line.mid(15 + field.size());
    }
    return out;
}

TEST(TokenStabilizerTest, FinalsThatRepeatTheAcceptedOneUpToCaseAndPunctuationAreDropped) {
    struct Row {
        const char* text;
        bool duplicate;
    };
    // Texts are compared after lowering case, dropping the ignored marks and collapsing white
    // space. "Hello-world" keeps its hyphen and so differs from "hello world". A text with nothing
    // left counts as a duplicate although it doesn't equal the accepted one.
    const Row rows[] = {
        {"Hello world.", true},          // the same text
        {"hello world", true},           // letter case, no full stop
        {"Hello, world!", true},         // comma and exclamation mark
        {"  HELLO   world ?? ", true},   // runs of blanks and question marks
        {"Hello\tworld\n", true},        // other white space
        {"Hello world again", false},    // a word more
        {"Hello-world", false},          // a hyphen is not among the ignored marks
        {"", true},                      // empty
        {" ,. !? ", true},               // nothing left after normalising
    };
    TokenStabilizer s;
    ASSERT_FALSE(s.isDuplicateFinal(final("Hello world."))) << "nothing accepted yet";
    s.acceptFinal(final("Hello world."));
    for (const Row& r : rows) {
        EXPECT_EQ(s.isDuplicateFinal(final(QString::fromUtf8(r.text))), r.duplicate) << r.text;
    }
}

TEST(TokenStabilizerTest, ResetForgetsTheLastFinalButSoftResetKeepsIt) {
    TokenStabilizer s;
    s.acceptFinal(final("one two"));
    // The soft reset has to come first, as the full reset removes the text it is checked against.
    s.softReset();
    EXPECT_TRUE(s.isDuplicateFinal(final("One two.")));
    s.reset();
    EXPECT_FALSE(s.isDuplicateFinal(final("One two.")));
    EXPECT_TRUE(s.lastFinal().isEmpty());
}

TEST(TokenStabilizerTest, DuplicateLineCutsLongTextsTo40Characters) {
    UserDirsSandbox sandbox;
    auto log = FileLogger::openPath(sandbox.path("debug.log"));
    TokenStabilizer s(log);
    const QString longText = QStringLiteral("a very long final text that goes on and on and on");
    s.acceptFinal(final(longText));
    ASSERT_TRUE(s.isDuplicateFinal(final(longText)));
    // A final that is no duplicate writes no line, which is why the log below holds two entries
    // for three checks.
    ASSERT_TRUE(s.isDuplicateFinal(final(QStringLiteral("short"))) == false);
    s.acceptFinal(final(QStringLiteral("short")));
    ASSERT_TRUE(s.isDuplicateFinal(final(QStringLiteral("Short!"))));
    // The long text has 49 characters. Its first 40 end in a blank, which stays in front of the
    // dots. The second line quotes the incoming "Short!", not the accepted "short", and gets no
    // dots because it was not cut.
    EXPECT_EQ(stabilizerLines(*log), (QStringList{QStringLiteral("duplicate detected: \"") + longText.left(40) +
                                                      QStringLiteral("...\""),
                                                  QStringLiteral("duplicate detected: \"Short!\"")}));
}

TEST(TokenStabilizerTest, StablePrefixAppearsOnTheFourthPartialWithTheSameLeadingWords) {
    UserDirsSandbox sandbox;
    auto log = FileLogger::openPath(sandbox.path("debug.log"));
    TokenStabilizer s(log);
    EXPECT_EQ(s.stabilize(partial("привет")), QStringLiteral("привет"));
    EXPECT_EQ(s.stabilize(partial("привет как")), QStringLiteral("привет как"));
    // The double blank in the input comes back as a single one: the text is split into words and
    // joined again.
    EXPECT_EQ(s.stabilize(partial("привет  как дела")), QStringLiteral("привет как дела"));
    EXPECT_TRUE(s.stablePrefix().isEmpty()) << "three partials: the first word repeated twice";
    EXPECT_EQ(s.stabilize(partial("привет как дела у")), QStringLiteral("привет как дела у"));
    EXPECT_EQ(s.stablePrefix(), QStringLiteral("привет")) << "fourth partial: three repeats of the first word";
    // The second word first appeared in the second partial, so the fifth brings its third repeat
    // and it joins the prefix. Five partials give two log lines, one for each time the prefix
    // grew.
    s.stabilize(partial("привет как дела у тебя"));
    EXPECT_EQ(s.stablePrefix(), QStringLiteral("привет как"));
    EXPECT_EQ(stabilizerLines(*log),
              (QStringList{QStringLiteral("prefix: \"привет\""), QStringLiteral("prefix: \"привет как\"")}));
}

TEST(TokenStabilizerTest, AChangedWordClearsItsCountAndLaterOnesButThePrefixStays) {
    TokenStabilizer s;
    // Four equal partials leave every count at 3, because the first one has nothing to repeat.
    for (int i = 0; i < 4; ++i) s.stabilize(partial("a b c"));
    ASSERT_EQ(s.stablePrefix(), QStringLiteral("a b c"));
    s.stabilize(partial("a x c"));
    // "a" rises from 3 to 4 and "x" resets the second count. The third falls to 0 although "c" is
    // unchanged, since a word after a changed one no longer counts as settled.
    EXPECT_EQ(s.stableCounts(), (QVector<int>{4, 0, 0}));
    EXPECT_EQ(s.stablePrefix(), QStringLiteral("a")) << "only the first word still has three repeats";
    s.stabilize(partial("z"));
    // A shorter partial doesn't shrink the list: the positions without a word stay, at zero.
    EXPECT_EQ(s.stableCounts(), (QVector<int>{0, 0, 0}));
    EXPECT_EQ(s.stablePrefix(), QStringLiteral("a")) << "no stable word keeps the old prefix";
    s.stabilize(partial("z y"));
    // "z" repeats the partial before it and gets 1. "y" has no earlier word at its position to
    // match, so it starts at 0.
    EXPECT_EQ(s.stableCounts(), (QVector<int>{1, 0, 0})) << "the newest partial had no second word";
}

TEST(TokenStabilizerTest, APartialWithoutWordsGivesThePrefixAndLeavesTheHistory) {
    TokenStabilizer s;
    for (int i = 0; i < 4; ++i) s.stabilize(partial("one two"));
    ASSERT_EQ(s.history().size(), 4);
    // Blank input must not enter the history, where it would break the run of repeats. The caller
    // gets the current prefix instead of an empty text.
    EXPECT_EQ(s.stabilize(partial("   ")), QStringLiteral("one two"));
    EXPECT_EQ(s.stabilize(partial("")), QStringLiteral("one two"));
    EXPECT_EQ(s.history().size(), 4);
}

TEST(TokenStabilizerTest, TheEleventhPartialPushesTheOldestOut) {
    TokenStabilizer s;
    // Ten different words fill the history exactly, so the next one shows both the limit and which
    // end is dropped.
    for (int i = 1; i <= 10; ++i) s.stabilize(partial(QStringLiteral("w%1").arg(i)));
    ASSERT_EQ(s.history().size(), 10);
    EXPECT_EQ(s.history().first(), QStringList{QStringLiteral("w1")});
    s.stabilize(partial(QStringLiteral("w11")));
    EXPECT_EQ(s.history().size(), 10);
    EXPECT_EQ(s.history().first(), QStringList{QStringLiteral("w2")});
    EXPECT_EQ(s.history().last(), QStringList{QStringLiteral("w11")});
}

TEST(TokenStabilizerTest, AcceptingAFinalStartsTheNextUtteranceAfresh) {
    TokenStabilizer s;
    for (int i = 0; i < 4; ++i) s.stabilize(partial("first words"));
    ASSERT_FALSE(s.stablePrefix().isEmpty());
    s.acceptFinal(final("first words"));
    EXPECT_TRUE(s.stablePrefix().isEmpty());
    EXPECT_TRUE(s.history().isEmpty());
    EXPECT_TRUE(s.stableCounts().isEmpty());
    EXPECT_EQ(s.lastFinal(), QStringLiteral("first words"));
    // Three partials give two repeats, one short of a prefix. Had the old counts of 3 survived the
    // final, the prefix would show up again here.
    for (int i = 0; i < 3; ++i) s.stabilize(partial("first words"));
    EXPECT_TRUE(s.stablePrefix().isEmpty()) << "counts start again from zero";
}

}  // namespace

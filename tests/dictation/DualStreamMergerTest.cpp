/*
 * Checks how a fast partial transcript is reduced to the words that the confirmed text does not
 * yet cover. The first test calls the static word comparison directly with pairs of texts. The
 * second drives one merger object through partials, confirmations and a reset; its steps build on
 * each other, so their order matters. It ends by reading the log file for the lines those steps
 * left.
 */
#include "dictation/DualStreamMerger.h"

#include "core/FileLogger.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

TEST(DualStreamMergerTest, TailSkipsTheWordsTheConfirmedTextCovers) {
    struct Row {
        const char* rnnt;
        const char* confirmed;
        const char* tail;
    };
    // Words are matched from the start, ignoring case and whatever is neither letter nor digit,
    // and matching stops at the first difference. With "hello there world" against "hello world"
    // only "hello" is covered, so "there world" remains although "world" occurs in both.
    const Row rows[] = {
        {"", "hello", ""},
        {"hello world", "", "hello world"},
        {"hello world", "   ", "hello world"},
        {"  \t", "hello", ""},
        {"hello, World how are", "Hello world", "how are"},  // case and a comma
        {"hello world", "Hello, world.", ""},                  // no more words than confirmed
        {"hello", "hello world", ""},
        {"hello there world", "hello world", "there world"},
        {"Привет, МИР как  дела", "привет мир", "как дела"},  // Cyrillic letters
        {"ёж-ик 3.5 and", "ЁЖИК 35", "and"},                  // hyphen and point are neither letter nor digit
        {"a — b c", "a b", "— b c"},                            // a dash alone is a word that matches none
        {"𝐀bc next", "𝐀BC", "next"},                           // a letter outside the BMP
    };
    for (const Row& r : rows) {
        EXPECT_EQ(DualStreamMerger::tail(QString::fromUtf8(r.rnnt), QString::fromUtf8(r.confirmed)),
                  QString::fromUtf8(r.tail))
            << r.rnnt << " / " << r.confirmed;
    }
}

TEST(DualStreamMergerTest, ConfirmedTextAndPartialsGiveTheHypothesis) {
    UserDirsSandbox sandbox;
    auto log = FileLogger::openPath(sandbox.path("debug.log"));
    DualStreamMerger m(log);
    auto [c0, h0] = m.onRnntPartial(QStringLiteral("good morning"));
    EXPECT_EQ(c0, QString());
    EXPECT_EQ(h0, QStringLiteral("good morning")) << "nothing confirmed yet";

    // No new partial arrives here: the confirmation alone must recompute the hypothesis from the
    // partial kept earlier.
    m.onWhisperConfirmed(QStringLiteral("Good morning"));
    EXPECT_EQ(m.hypothesis(), QString()) << "the confirmed text covers the last partial";

    // The comma and the capital do not prevent the match, so two of the four words are covered and
    // "to you" is left.
    auto [c1, h1] = m.onRnntPartial(QStringLiteral("good, Morning to you"));
    EXPECT_EQ(c1, QStringLiteral("Good morning"));
    EXPECT_EQ(h1, QStringLiteral("to you"));

    auto [c2, h2] = m.onRnntPartial(QStringLiteral("good morning"));
    EXPECT_EQ(h2, QString()) << "a partial with no more words than confirmed";

    m.onWhisperConfirmed(QString());
    EXPECT_EQ(m.confirmed(), QStringLiteral("Good morning")) << "an empty confirmation changes nothing";

    m.reset();
    EXPECT_TRUE(m.confirmed().isEmpty());
    EXPECT_TRUE(m.rnntPartial().isEmpty());
    EXPECT_TRUE(m.hypothesis().isEmpty());

    // The log is flushed before it is read back, so that the lines checked below have reached the
    // file.
    log->flush();
    const QString text = readTextFile(log->path());
    EXPECT_TRUE(text.contains(QStringLiteral("[dual-merger   ] rnnt partial: \"good, Morning to you\" → hypothesis=\"to you\"")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("[dual-merger   ] confirmed updated: \"\" → \"Good morning\", hypothesis=\"\"")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("[dual-merger   ] reset")));
}

}  // namespace

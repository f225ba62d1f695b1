/*
 * Pins the text forms of the recogniser's result types and checks that partial and final results
 * survive a trip through QVariant unchanged. The text forms are compared letter for letter, so any
 * change of format shows up here.
 */
#include "stt/FinalResult.h"
#include "stt/GuardResult.h"
#include "core/text/TextFormat.h"
#include "stt/PartialResult.h"
#include "support/TestSupport.h"

#include <QVariant>
#include <gtest/gtest.h>

using namespace varnel;
using namespace std::chrono;

TEST(ResultsTest, TextForms) {
    FinalResult f{QStringLiteral("привет"), 0, 0us, 1500ms, 0us, SttDecodeType::whisper, {}, {}};
    EXPECT_EQ(f.toString(), QStringLiteral("FinalResult(\"привет\", whisper, 0:00:01.500000)"));
    // The printed time is end minus start: 3.5 s less 1 s gives 2.5 s.
    f = {QStringLiteral("x"), 0, 1s, 3500ms, 0us, SttDecodeType::greedy, {}, {}};
    EXPECT_EQ(f.toString(), QStringLiteral("FinalResult(\"x\", greedy, 0:00:02.500000)"));
    // An empty final whose end equals its start is a valid result.
    f = {QStringLiteral("y"), 0, 0us, 3600s + 61s + 5us, 0us, SttDecodeType::greedy, {}, {}};
    EXPECT_EQ(f.toString(), QStringLiteral("FinalResult(\"y\", greedy, 1:01:01.000005)"));
    f = {QString(), 0, 2s, 2s, 0us, SttDecodeType::greedy, {}, {}};
    EXPECT_EQ(f.toString(), QStringLiteral("FinalResult(\"\", greedy, 0:00:00.000000)"));

    PartialResult p{QStringLiteral("при"), 0.7, false, std::nullopt, std::nullopt};
    EXPECT_EQ(p.toString(), QStringLiteral("PartialResult(\"при\", conf=0.70, stable=false)"));
    EXPECT_FALSE(p.confirmedWordCount.has_value());
    EXPECT_FALSE(p.committedText.has_value());
    // 0.125 is exact in binary, so this is a true tie: it must round up to 0.13, where rounding
    // ties to even would give 0.12.
    p = {QStringLiteral("a b"), 0.125, true, 2, QStringLiteral("a b")};
    EXPECT_EQ(p.toString(), QStringLiteral("PartialResult(\"a b\", conf=0.13, stable=true)"));

    EXPECT_EQ(GuardResult::valid(QStringLiteral("t")).toString(), QStringLiteral("GuardResult.valid(\"t\")"));
    EXPECT_EQ(GuardResult::rejected(QStringLiteral("r")).toString(), QStringLiteral("GuardResult.rejected(\"r\")"));
}

TEST(ResultsTest, CrossTheWorkerBoundaryAsWholeValues) {
    // The three times differ from one another, so a swapped or dropped field would break the
    // comparison.
    const FinalResult f{QStringLiteral("текст"), 0.5, 10us, 20us, 3us, SttDecodeType::whisper, {}, {}};
    const PartialResult p{QStringLiteral("те"), 0.95, true, 1, QStringLiteral("те")};
    QVariantMap message{{QStringLiteral("type"), QStringLiteral("final")}, {QStringLiteral("result"), QVariant::fromValue(f)}};
    // Qt maps share their data until one is changed, so this copy still points at the same stored
    // result.
    const QVariantMap copy = message;  // the port copies maps
    EXPECT_EQ(copy.value(QStringLiteral("result")).value<FinalResult>(), f);
    EXPECT_EQ(QVariant::fromValue(p).value<PartialResult>(), p);
}

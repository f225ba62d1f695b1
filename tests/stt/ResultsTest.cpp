#include "stt/FinalResult.h"
#include "stt/GuardResult.h"
#include "stt/NumberText.h"
#include "stt/PartialResult.h"
#include "stt/SttTestSupport.h"

#include <QVariant>
#include <gtest/gtest.h>

using namespace varnel;
using namespace std::chrono;

TEST(ResultsTest, TextForms) {
    FinalResult f{QStringLiteral("привет"), 0, 0us, 1500ms, 0us, SttDecodeType::whisper};
    EXPECT_EQ(f.toString(), QStringLiteral("FinalResult(\"привет\", whisper, 0:00:01.500000)"));
    f = {QStringLiteral("x"), 0, 1s, 3500ms, 0us, SttDecodeType::greedy};
    EXPECT_EQ(f.toString(), QStringLiteral("FinalResult(\"x\", greedy, 0:00:02.500000)"));
    // An empty final whose end equals its start is a valid result.
    f = {QString(), 0, 2s, 2s, 0us, SttDecodeType::greedy};
    EXPECT_EQ(f.toString(), QStringLiteral("FinalResult(\"\", greedy, 0:00:00.000000)"));

    PartialResult p{QStringLiteral("при"), 0.7, false, std::nullopt, std::nullopt};
    EXPECT_EQ(p.toString(), QStringLiteral("PartialResult(\"при\", conf=0.70, stable=false)"));
    EXPECT_FALSE(p.confirmedWordCount.has_value());
    EXPECT_FALSE(p.committedText.has_value());
    p = {QStringLiteral("a b"), 0.955, true, 2, QStringLiteral("a b")};
    EXPECT_EQ(p.toString(), QStringLiteral("PartialResult(\"a b\", conf=0.96, stable=true)"));

    EXPECT_EQ(GuardResult::valid(QStringLiteral("t")).toString(), QStringLiteral("GuardResult.valid(\"t\")"));
    EXPECT_EQ(GuardResult::rejected(QStringLiteral("r")).toString(), QStringLiteral("GuardResult.rejected(\"r\")"));
}

TEST(ResultsTest, NumberAndDurationTexts) {
    struct Case {
        long long micros;
        const char* text;
    } durations[] = {
        {0, "0:00:00.000000"},
        {1, "0:00:00.000001"},
        {61'000'000, "0:01:01.000000"},
        {3'600'000'000LL + 59 * 60'000'000LL + 5'250'000, "1:59:05.250000"},
        {26LL * 3'600'000'000LL, "26:00:00.000000"},
        {-1'500'000, "-0:00:01.500000"},
    };
    for (const auto& d : durations) EXPECT_EQ(durationText(microseconds(d.micros)), QString::fromLatin1(d.text));
    EXPECT_EQ(fixedText(0.125, 2), QStringLiteral("0.13"));  // halves upward
    EXPECT_EQ(fixedText(-0.001, 2), QStringLiteral("0.00"));
    EXPECT_EQ(fixedText(2.0, 0), QStringLiteral("2"));
    EXPECT_EQ(realText(2.5), QStringLiteral("2.5"));
    EXPECT_EQ(realText(4), QStringLiteral("4.0"));
    EXPECT_EQ(realText(0.1), QStringLiteral("0.1"));
}

TEST(ResultsTest, CrossTheWorkerBoundaryAsWholeValues) {
    const FinalResult f{QStringLiteral("текст"), 0.5, 10us, 20us, 3us, SttDecodeType::whisper};
    const PartialResult p{QStringLiteral("те"), 0.95, true, 1, QStringLiteral("те")};
    QVariantMap message{{QStringLiteral("type"), QStringLiteral("final")}, {QStringLiteral("result"), QVariant::fromValue(f)}};
    const QVariantMap copy = message;  // the port copies maps
    EXPECT_EQ(copy.value(QStringLiteral("result")).value<FinalResult>(), f);
    EXPECT_EQ(QVariant::fromValue(p).value<PartialResult>(), p);
}

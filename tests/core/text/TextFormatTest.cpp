/*
 * Pins the exact text the formatting helpers return for numbers, durations, points in time, lists,
 * optionals and enums. The number and duration cases sit in tables of an input and its expected
 * string, which a loop feeds to the helper under test. formatFixed is also compared with the C
 * library's printf conversion on a repeatable series of random values. The tests share no state
 * and can run in any order.
 */
#include "core/text/TextFormat.h"
#include "core/enums/Enums.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

// Readable QString values in failure messages.

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <random>

using namespace varnel;

namespace {

// The text goes through QString::fromLatin1 before the comparison, so rows must stay within
// Latin-1.
struct FixedCase {
    double value;
    int decimals;
    const char* text;
};

}  // namespace

// Ties go up, not away from zero: 0.125 gives 0.13 but -0.125 gives -0.12, and -0.5 gives 0. Only
// a tie in the stored binary value counts: 2.675 is held slightly below its decimal text and
// becomes 2.67, while 0.05 is held slightly above and becomes 0.1.
TEST(TextFormat, FixedRoundsHalvesTowardPlusInfinityOnTheExactBinaryValue) {
    const FixedCase cases[] = {
        // exact ties (the binary value is exactly half way)
        {0.125, 2, "0.13"},
        {-0.125, 2, "-0.12"},
        {0.375, 2, "0.38"},
        {-0.375, 2, "-0.37"},
        {0.5, 0, "1"},
        {1.5, 0, "2"},
        {2.5, 0, "3"},
        {-0.5, 0, "0"},
        {-1.5, 0, "-1"},
        {-2.5, 0, "-2"},
        {4294967296.5, 0, "4294967297"},
        // decimal-looking ties that are not ties in binary
        {2.675, 2, "2.67"},
        {-2.675, 2, "-2.67"},
        {1.005, 2, "1.00"},
        {9.995, 2, "9.99"},
        {0.995, 2, "0.99"},
        {0.05, 1, "0.1"},
        {0.15, 1, "0.1"},
        {0.35, 1, "0.3"},
        {0.45, 1, "0.5"},
        // ordinary values, carries and padding
        {9.9951, 2, "10.00"},
        {0.999, 2, "1.00"},
        {123.456, 1, "123.5"},
        {0.1234 * 100, 1, "12.3"},
        {0.000123, 5, "0.00012"},
        {1.0, 0, "1"},
        {3.0, 3, "3.000"},
        {0.1, 20, "0.10000000000000000555"},
        {1e21, 1, "1000000000000000000000.0"},
        {12345678901234567890.0, 0, "12345678901234567168"},
        // zeros carry no sign
        {0.0, 3, "0.000"},
        {-0.0, 2, "0.00"},
        {-0.001, 2, "0.00"},
        {-1e-300, 2, "0.00"},
        {5e-324, 3, "0.000"},
        // out-of-range decimals are clamped at zero
        {2.5, -1, "3"},
        // non-finite values
        {NAN, 2, "NaN"},
        {INFINITY, 1, "Infinity"},
        {-INFINITY, 0, "-Infinity"},
    };
    for (const auto& c : cases) {
        // EXPECT lets the loop go on after a mismatch, so one run reports each wrong row; the
        // streamed value and decimals tell which row it was.
        EXPECT_EQ(formatFixed(c.value, c.decimals), QString::fromLatin1(c.text))
            << c.value << " :" << c.decimals;
    }
}

TEST(TextFormat, FixedWritesExtremeMagnitudesExactly) {
    const QString max = formatFixed(DBL_MAX, 0);
    // DBL_MAX is about 1.8e308, which takes 309 integer digits, and zero decimals add no point.
    EXPECT_EQ(max.size(), 309);
    EXPECT_TRUE(max.startsWith("17976931348623157081"));
    const QString tiny = formatFixed(5e-324, 1074);
    // Two characters for "0." and 1074 decimals, just enough to write 2^-1074 without rounding.
    EXPECT_EQ(tiny.size(), 1076);
    EXPECT_TRUE(tiny.startsWith("0.000000000000000000000000000000"));
    // The first significant digit is decimal number 324, so "0." and 323 zeros stand before it: 2
    // + 323 = 325.
    EXPECT_EQ(tiny.indexOf("4940656458412465"), 325);  // 2^-1074 = 4.94e-324
    EXPECT_TRUE(tiny.endsWith("3447265625")) << tiny.right(12).toStdString();
    // Two decimals more than the value has are filled with zeros after the same last digits.
    EXPECT_TRUE(formatFixed(5e-324, 1076).endsWith("344726562500"));
}

// Away from exact ties the C library's correctly rounded conversion must agree.
TEST(TextFormat, FixedAgreesWithCorrectRoundingAwayFromTies) {
    // The fixed seed makes a failure repeatable. Ties are not filtered out; a random draw is just
    // very unlikely to hit one.
    std::mt19937_64 rng(20250301);
    std::uniform_real_distribution<double> value(-5000.0, 5000.0);
    std::uniform_int_distribution<int> decimals(0, 8);
    for (int i = 0; i < 20000; ++i) {
        double v = value(rng);
        // Dividing every fourth value by 65536 brings it below about 0.08, where few decimals
        // often round to zero and the sign rule comes into play.
        if (i % 4 == 0) v = std::ldexp(v, -16);  // small magnitudes too
        const int n = decimals(rng);
        // The longest text is a sign, four digits, a point and eight decimals, so 128 bytes leave
        // plenty of room.
        char buf[128];
        std::snprintf(buf, sizeof buf, "%.*f", n, v);
        QString expected = QString::fromLatin1(buf);
        // True when zeros and the point make up everything after the sign. "-0.00" has 3 zeros and
        // 1 point against 5 - 1 characters, so it loses the sign; "-0.01" counts only 3 and keeps
        // it.
        if (expected.startsWith('-') && expected.mid(1).count('0') + expected.count('.') ==
                                            expected.size() - 1) {
            expected.remove(0, 1);  // "-0.00" is written "0.00"
        }
        // ASSERT stops at the first mismatch, as a broken rounding rule could otherwise print
        // thousands of failures.
        ASSERT_EQ(formatFixed(v, n), expected) << "value " << buf << " decimals " << n;
    }
}

// The shortest digits that read back as the same double are used, which is why 0.1 + 0.2 needs
// seventeen. In these rows 0.000001 is still plain and 1e-7 has an exponent; at the large end
// 1.2e20 is plain and 1.5e21 is not. The mantissa keeps a decimal too, as in "1.0e-7", and
// negative zero keeps its sign, unlike in formatFixed.
TEST(TextFormat, RealIsShortestRoundTripWithAtLeastOneDecimal) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {2.5, "2.5"},
        {4.0, "4.0"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {100.0, "100.0"},
        {-7.25, "-7.25"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.000001, "0.000001"},
        {123456789012345680000.0, "123456789012345680000.0"},
        {1e-7, "1.0e-7"},
        {1.5e21, "1.5e+21"},
        {5e-324, "5.0e-324"},
        {-1.7976931348623157e308, "-1.7976931348623157e+308"},
        {NAN, "NaN"},
        {-INFINITY, "-Infinity"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatReal(c.value), QString::fromLatin1(c.text));
}

// Input is in microseconds. Hours are neither padded nor carried into days, so 100 hours stay
// "100:00:00", and a negative duration gets one sign in front. 3'723'000'001 us is 3600 + 120 + 3
// seconds and 1 us, hence "1:02:03.000001".
TEST(TextFormat, Durations) {
    const struct {
        qint64 us;
        const char* text;
    } cases[] = {
        {2'500'000, "0:00:02.500000"},
        {0, "0:00:00.000000"},
        {1, "0:00:00.000001"},
        {59'999'999, "0:00:59.999999"},
        {3'723'000'001, "1:02:03.000001"},
        {100LL * 3600 * 1'000'000, "100:00:00.000000"},
        {-2'500'000, "-0:00:02.500000"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatDuration(c.us), QString::fromLatin1(c.text));
    // FinalResult from 1.0 s to 3.5 s.
    EXPECT_EQ(formatDuration(std::chrono::milliseconds(3500) - std::chrono::seconds(1)),
              "0:00:02.500000");
}

// UTC times end in Z and local times have no suffix; years are padded to four digits, and an
// invalid QDateTime becomes "null".
TEST(TextFormat, PointsInTime) {
    const QDate day(2025, 3, 1);
    EXPECT_EQ(formatPointInTime(QDateTime(day, QTime(14, 5, 9, 120))), "2025-03-01 14:05:09.120");
    EXPECT_EQ(formatPointInTime(QDateTime(day, QTime(14, 5, 9, 120), Qt::UTC)),
              "2025-03-01 14:05:09.120Z");
    EXPECT_EQ(formatPointInTime(QDateTime(QDate(987, 12, 31), QTime(0, 0), Qt::UTC)),
              "0987-12-31 00:00:00.000Z");
    EXPECT_EQ(formatPointInTime(QDateTime()), "null");

    const qint64 us = QDateTime(day, QTime(14, 5, 9, 120), Qt::UTC).toMSecsSinceEpoch() * 1000;
    EXPECT_EQ(formatPointInTime(us, true), "2025-03-01 14:05:09.120Z");
    // The fraction has three digits when the value is a whole number of milliseconds and six
    // otherwise: .120 plus 456 us is .120456, plus 7 us is .120007.
    EXPECT_EQ(formatPointInTime(us + 456, true), "2025-03-01 14:05:09.120456Z");
    EXPECT_EQ(formatPointInTime(us + 7, true), "2025-03-01 14:05:09.120007Z");
    // One microsecond before the epoch must round down to the previous second; division that
    // truncates toward zero would land in 1970.
    EXPECT_EQ(formatPointInTime(-1, true), "1969-12-31 23:59:59.999999Z");
    // Building the instant from the same local wall time keeps the expected text valid in
    // whichever time zone the test runs.
    const qint64 localUs = QDateTime(day, QTime(14, 5, 9, 120)).toMSecsSinceEpoch() * 1000 + 5;
    EXPECT_EQ(formatPointInTime(localUs, false), "2025-03-01 14:05:09.120005");
}

TEST(TextFormat, ListsMegabytesAndFieldValues) {
    EXPECT_EQ(formatList(QStringList()), "[]");
    EXPECT_EQ(formatList(QStringList{"a"}), "[a]");
    EXPECT_EQ(formatList(QStringList{"дом", "дым"}), QString::fromUtf8("[дом, дым]"));
    EXPECT_EQ(formatList(std::vector<int>{1, 2, 3}, [](int v) { return QString::number(v); }),
              "[1, 2, 3]");

    // A megabyte is 1024 * 1024 = 1048576 bytes, so 1572864 bytes are exactly 1.5.
    EXPECT_EQ(bytesToMb(1572864), 1.5);
    EXPECT_EQ(formatFixed(bytesToMb(1572864), 1), "1.5");
    // 52'429 is the smallest surplus over 50 MB that rounds up; one byte less is 50.04999924 MB
    // and would print 50.0.
    EXPECT_EQ(formatFixed(bytesToMb(52'428'800 + 52'429), 1), "50.1");  // 50.05000019 MB
    EXPECT_EQ(formatFixed(bytesToMb(0), 1), "0.0");

    EXPECT_EQ(textOf(true), "true");
    EXPECT_EQ(textOf(false), "false");
    EXPECT_EQ(textOf(qint64(-42)), "-42");
    // The largest unsigned 64-bit value, which would print as -1 if it passed through a signed
    // type.
    EXPECT_EQ(textOf(std::uint64_t(18446744073709551615ull)), "18446744073709551615");
    EXPECT_EQ(textOf(std::optional<int>()), "null");
    EXPECT_EQ(textOf(std::optional<int>(7)), "7");
    EXPECT_EQ(textOf(std::optional<QString>()), "null");
    EXPECT_EQ(textOf(2.5), "2.5");
    EXPECT_EQ(textOf(4.0), "4.0");
    // A string literal converts to bool more readily than to QString, so without a fitting
    // overload this would print "true".
    EXPECT_EQ(textOf("plain"), "plain");
    EXPECT_EQ(textOf(SttEngineType::gigaamRnnt), "SttEngineType.gigaamRnnt");
    EXPECT_EQ(textOf(std::optional<BenchmarkTier>(BenchmarkTier::smoke)), "BenchmarkTier.smoke");
}

// Word timings from native tokens, their spread when alignment fails, the
// native sample buffer and the whisper thread rule.
#include "stt/DecodeThreads.h"
#include "stt/NativeFloatBuffer.h"
#include "stt/Segment.h"
#include "stt/ThreadCount.h"
#include "stt/TimedWord.h"
#include "stt/WhisperTokenReader.h"
#include "support/TestSupport.h"

#include <QStringList>
#include <atomic>
#include <cmath>
#include <sched.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <limits>

using namespace varnel;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

QStringList wordsOf(const char* text) { return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts); }

TEST(WhisperWordMerge, PiecesWithoutALeadingBlankContinueTheWordBefore) {
    const QList<WhisperToken> tokens = {
        {QStringLiteral("[_BEG_]"), 0, 0, 0.99f},  {QStringLiteral(" Mos"), 30, 45, 0.8f},
        {QStringLiteral("cow"), 45, 60, 0.6f},     {QStringLiteral(" is"), 62, 70, 0.9f},
        {QStringLiteral("<|endoftext|>"), 70, 70, 1.0f},
    };
    const auto words = mergeTokensToWords(tokens, wordsOf("Moscow is"), 200);
    ASSERT_TRUE(words.has_value());
    ASSERT_EQ(words->size(), 2);
    EXPECT_EQ((*words)[0].word, QStringLiteral("Moscow"));
    EXPECT_EQ((*words)[0].start, milliseconds(100));  // 300 ms minus the 200 ms pad
    EXPECT_EQ((*words)[0].end, milliseconds(400));
    EXPECT_NEAR((*words)[0].probability, 0.7, 1e-6);
    EXPECT_TRUE((*words)[0].hasTiming);
    EXPECT_EQ((*words)[1].word, QStringLiteral("is"));
    EXPECT_EQ((*words)[1].start, milliseconds(420));
    EXPECT_EQ((*words)[1].end, milliseconds(500));
}

TEST(WhisperWordMerge, TimesNeverFallBelowZeroOrBeforeTheirStart) {
    // t0 = 15 (150 ms) under a 200 ms pad starts at 0; an end before the
    // start is lifted to it.
    const QList<WhisperToken> tokens = {{QStringLiteral(" Да"), 15, 10, 0.5f}};
    const auto words = mergeTokensToWords(tokens, wordsOf("Да"), 200);
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ((*words)[0].start, milliseconds(0));
    EXPECT_EQ((*words)[0].end, milliseconds(0));
}

TEST(WhisperWordMerge, AGroupCountOtherThanTheWordCountGivesNone) {
    const QList<WhisperToken> three = {
        {QStringLiteral(" one"), 0, 10, 1}, {QStringLiteral(" two"), 10, 20, 1}, {QStringLiteral(" three"), 20, 30, 1}};
    EXPECT_FALSE(mergeTokensToWords(three, wordsOf("one two"), 0).has_value());
    EXPECT_FALSE(mergeTokensToWords({}, wordsOf("one"), 0).has_value());
    const auto none = mergeTokensToWords(three, {}, 0);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->isEmpty());
}

TEST(WhisperTimedWords, NativeTimingsAreShiftedAndTheirConfidenceClamped) {
    const QList<WordTiming> timings = {
        {QStringLiteral("a"), std::numeric_limits<double>::quiet_NaN(), milliseconds(0), milliseconds(100), true},
        {QStringLiteral("b"), 1.7, milliseconds(100), milliseconds(200), true},
        {QStringLiteral("c"), -0.2, milliseconds(200), milliseconds(300), true},
    };
    QList<TimedWord> out;
    segmentToTimedWords(out, 300, 0, QStringLiteral("a b c"), milliseconds(5000), timings);
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(out[0].confidence, 1.0);  // NaN counts as sure
    EXPECT_EQ(out[1].confidence, 1.0);
    EXPECT_EQ(out[2].confidence, 0.0);
    EXPECT_EQ(out[1].start, milliseconds(5100));
    EXPECT_EQ(out[1].end, milliseconds(5200));
    EXPECT_TRUE(out[2].hasTiming);
    EXPECT_EQ(out[0].toString(), QStringLiteral("TimedWord(\"a\", 5000..5100 ms, conf=1.00, native)"));
}

TEST(WhisperTimedWords, WithoutTimingsTheWordsAreSpreadEvenlyOverTheSegment) {
    struct Case {
        int startMs, endMs;
        std::optional<QList<WordTiming>> timings;
        QList<std::pair<int, int>> spans;
    };
    const QList<Case> cases = {
        {1000, 2000, std::nullopt, {{1000, 1333}, {1333, 1667}, {1667, 2000}}},
        {0, 900, QList<WordTiming>{}, {{0, 300}, {300, 600}, {600, 900}}},  // empty timings: spread too
        {500, 500, std::nullopt, {{500, 500}, {500, 501}, {501, 501}}},     // a zero span counts as 1 ms
    };
    for (const Case& c : cases) {
        QList<TimedWord> out;
        segmentToTimedWords(out, c.endMs, c.startMs, QStringLiteral(" three  words here "), milliseconds(100),
                            c.timings);
        ASSERT_EQ(out.size(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(out[i].start, milliseconds(100 + c.spans[i].first)) << c.startMs << " word " << i;
            EXPECT_EQ(out[i].end, milliseconds(100 + c.spans[i].second)) << c.startMs << " word " << i;
            EXPECT_EQ(out[i].confidence, 0.0);
            EXPECT_FALSE(out[i].hasTiming);
        }
    }
    QList<TimedWord> none;
    segmentToTimedWords(none, 100, 0, QStringLiteral("  "), microseconds(0), std::nullopt);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(TimedWord({QStringLiteral("x"), milliseconds(1), milliseconds(2), 0, false}).toString(),
              QStringLiteral("TimedWord(\"x\", 1..2 ms, conf=0.00, pro-rated)"));
    EXPECT_EQ((Segment{QStringLiteral("Привет"), 0, 1500, std::nullopt}.toString()),
              QStringLiteral("Segment(\"Привет\", 0ms-1500ms)"));
}

TEST(NativeFloatBuffer, GrowsByDoublingAndPadsWithZeros) {
    NativeFloatBuffer b(32000);
    b.ensureCapacity(70000);
    EXPECT_EQ(b.capacity(), 128000);
    std::vector<float> samples(100, 0.5f);
    b.writePadded(samples, 3200);
    EXPECT_EQ(b.length(), 3300);
    for (int i = 0; i < 3200; ++i) ASSERT_EQ(b.data()[i], 0.0f) << i;
    EXPECT_EQ(b.data()[3200], 0.5f);
    EXPECT_EQ(b.data()[3299], 0.5f);
    b.free();
    b.free();
    EXPECT_TRUE(b.isFreed());
    EXPECT_EQ(b.capacity(), 0);
    EXPECT_THROW(NativeFloatBuffer(0), std::exception);
}

TEST(WhisperThreads, ConfiguredAboveZeroElseCoresMinusOneWithinOneToEight) {
    struct Case {
        int cores;
        std::optional<int> configured;
        ThreadCount expected;
    };
    const QList<Case> cases = {
        {1, std::nullopt, {QStringLiteral("auto"), 1}},  {16, std::nullopt, {QStringLiteral("auto"), 8}},
        {4, std::nullopt, {QStringLiteral("auto"), 3}},  {16, 12, {QStringLiteral("config"), 12}},
        {4, 0, {QStringLiteral("auto"), 3}},             {4, -2, {QStringLiteral("auto"), 3}},
    };
    for (const Case& c : cases) EXPECT_EQ(resolveThreadCount(c.cores, c.configured), c.expected) << c.cores;
}

TEST(WhisperThreads, ADecodeTakesTheFreeProcessorsAtLeastOneAndAtMostTheWanted) {
    struct Case {
        int wanted, allowed, runnable, expected;
    };
    const Case cases[] = {
        {4, 15, 0, 4},  // idle machine: all the wanted
        {4, 4, 0, 4},   // pinned to four idle processors
        {4, 4, 2, 2},   // two taken: the other two
        {4, 4, 3, 1},   // one left
        {4, 4, 4, 1},   // all taken: one thread, no barrier
        {4, 4, 6, 1},   // more tasks than processors
        {4, 4, 50, 1},  // a load of fifty
        {4, 15, 9, 4},  // busy elsewhere, six free
        {4, 15, 13, 2}, // two free
        {2, 8, 5, 2},   // a preview's two of three free
        {1, 4, 0, 1},   // one wanted
        {0, 4, 0, 1},   // nothing wanted still decodes
        {4, 1, 0, 1},   // a single processor
        {4, 4, -1, 4},  // a bad count is no load
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeThreads::choose(c.wanted, c.allowed, c.runnable), c.expected)
            << c.wanted << " wanted, " << c.allowed << " allowed, " << c.runnable << " runnable";
    }
}

TEST(WhisperThreads, FromTwoReadingsADecodeTakesWhatOtherProgramsLeftOfTheProcessors) {
    // Four processors over 100 ticks each (400 in all): `busy` ticks of
    // them worked, `own` of those were this program's.
    struct Case {
        const char* name;
        int wanted;
        int64_t elapsed, busy, own;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {"quiet machine: all four", 4, 400, 10, 0, 4},
        {"the program's own previews and pill are no load", 4, 400, 250, 240, 4},
        {"others at a quarter of one processor still leave four", 4, 400, 25, 0, 4},
        {"others past a quarter take that processor", 4, 400, 30, 0, 3},
        {"others on two and a half take three", 4, 400, 250, 0, 1},
        {"two processors taken, own work beside them", 4, 400, 300, 100, 2},
        {"full machine: one thread", 4, 400, 400, 0, 1},
        {"own time above the busy time is no negative load", 4, 400, 10, 50, 4},
        {"no more than wanted", 2, 400, 0, 0, 2},
        {"nothing wanted still decodes", 0, 400, 0, 0, 1},
        {"too short a stretch to tell", 4, 4 * (DecodeThreads::kMinTicks - 1), 0, 0, std::nullopt},
        {"the shortest stretch that tells", 4, 4 * DecodeThreads::kMinTicks, 0, 0, 4},
    };
    const DecodeThreads::Usage from{4, 1000, 700, 50};
    for (const Case& c : cases) {
        const DecodeThreads::Usage to{4, from.totalTicks + c.elapsed, from.idleTicks + (c.elapsed - c.busy),
                                      from.ownTicks + c.own};
        EXPECT_EQ(DecodeThreads::chooseFrom(c.wanted, from, to), c.expected) << c.name;
    }
    // Readings of different processor sets (the affinity changed) tell nothing.
    const DecodeThreads::Usage other{3, 2000, 700, 50};
    EXPECT_EQ(DecodeThreads::chooseFrom(4, from, other), std::nullopt);
    EXPECT_EQ(DecodeThreads::chooseFrom(4, DecodeThreads::Usage{}, DecodeThreads::Usage{}), std::nullopt);
}

TEST(WhisperThreads, TheProcessorTimesAreTheAffinitysOwnAndTheHostsStealIsTaken) {
    // The summary line and processors outside the set are left out; steal
    // (the eighth figure) is no idle time.
    const char* stat =
        "cpu  900 0 90 900 9 0 0 90 0 0\n"
        "cpu0 100 5 10 300 2 1 1 0 0 0\n"
        "cpu1 500 0 50 100 0 0 0 40 0 0\n"
        "cpu12 10 0 5 200 3 0 0 50 0 0\n"
        "intr 12345 0 0\n";
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    CPU_SET(12, &set);
    const auto u = DecodeThreads::processorTimes(stat, set);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->processors, 2);
    EXPECT_EQ(u->totalTicks, 419 + 268);
    EXPECT_EQ(u->idleTicks, 302 + 203);
    EXPECT_EQ(u->ownTicks, 0);
    cpu_set_t none;
    CPU_ZERO(&none);
    CPU_SET(5, &none);
    EXPECT_EQ(DecodeThreads::processorTimes(stat, none), std::nullopt);
}

TEST(WhisperThreads, AReadingCoversTheAffinitysProcessorsAndCountsThisProgramsOwnWork) {
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const auto before = DecodeThreads::usage();
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->processors, CPU_COUNT(&set));
    EXPECT_GE(before->totalTicks, before->idleTicks);
    // Work of this thread's own until it has used 300 ms of processor time
    // (not of the clock, so a busy machine only makes it take longer).
    auto threadCpuMs = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    };
    const int64_t start = threadCpuMs();
    volatile uint64_t sink = 0;
    while (threadCpuMs() - start < 300) {
        for (int i = 0; i < 100000; ++i) sink = sink + uint64_t(i);
    }
    const auto after = DecodeThreads::usage();
    ASSERT_TRUE(after.has_value());
    const int64_t tick = sysconf(_SC_CLK_TCK);
    // 300 ms is 30 ticks at 100 a second; the counters round down.
    EXPECT_GE(after->ownTicks - before->ownTicks, 300 * tick / 1000 - 2);
    EXPECT_GE(after->totalTicks - before->totalTicks, after->ownTicks - before->ownTicks);
    EXPECT_GE(after->idleTicks, before->idleTicks);
}

TEST(WhisperThreads, TheProbeSeesThisProcessAffinityAndNotItself) {
    // This thread is running and not counted; the processors are the
    // process's own (the tests run pinned to a few of the machine's).
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(DecodeThreads::allowedProcessors(), CPU_COUNT(&set));
    EXPECT_GE(DecodeThreads::runnableTasks(), 0);
    {
        // Two threads of this process spinning are running or waiting to
        // run on those processors: the task scan finds both.
        std::atomic<bool> stop{false};
        std::atomic<int> spinning{0};
        std::vector<std::thread> spinners;
        for (int i = 0; i < 2; ++i) {
            spinners.emplace_back([&] {
                spinning.fetch_add(1);
                while (!stop.load(std::memory_order_relaxed)) {
                }
            });
        }
        while (spinning.load() < 2) std::this_thread::yield();
        EXPECT_GE(DecodeThreads::runnableTasks(), 2);
        stop = true;
        for (std::thread& t : spinners) t.join();
    }
    const int threads = DecodeThreads::now(4);
    EXPECT_GE(threads, 1);
    EXPECT_LE(threads, std::min(4, CPU_COUNT(&set)));
}

}  // namespace

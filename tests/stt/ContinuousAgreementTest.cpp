// Continuous agreement (the dual-stream secondary's strategy) on scripted
// decodes and a manual clock: the agreement state, the window shift, the
// step's silence and rejection guards and the final reconciliation.
#include "audio/AudioChunk.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "stt/AgreementState.h"
#include "stt/ContinuousAgreementStrategy.h"
#include "support/ManualEngineClock.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;
using namespace Qt::StringLiterals;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

Segment seg(const QString& text, int startMs, int endMs, std::optional<QList<WordTiming>> words = std::nullopt) {
    return Segment{text, startMs, endMs, std::move(words)};
}

WordTiming wt(const char* w, int startMs, int endMs) {
    // Widened to 64 bits before the step from milliseconds to microseconds, so long times do not
    // overflow int.
    return WordTiming{QString::fromUtf8(w), 0.9, microseconds(qint64(startMs) * 1000), microseconds(qint64(endMs) * 1000),
                      true};
}

// ---------------------------------------------------------------- agreement

TEST(AgreementStateTest, TwoStepsConfirmTheirCommonPrefixAndKeepTheRestAsHypothesis) {
    AgreementState s;
    AgreementStep r = s.agree(u"сегодня мы обсудим бюджет"_s, std::nullopt);
    // The first step has nothing to be compared with, so all its words stay in the remainder.
    EXPECT_EQ(r.newlyConfirmed, 0);
    EXPECT_EQ(r.remainder, u"сегодня мы обсудим бюджет"_s);
    r = s.agree(u"сегодня мы обсудим план"_s, std::nullopt);
    // The two texts share their first three words and part at "бюджет" and "план".
    EXPECT_EQ(r.newlyConfirmed, 3);
    EXPECT_EQ(r.matchedPrefix, 3);
    EXPECT_EQ(r.remainder, u"план"_s);
    EXPECT_EQ(s.confirmedText(), u"сегодня мы обсудим"_s);
    // The next pair continues the confirmed text without repeating it.
    r = s.agree(u"Сегодня, мы обсудим план работ"_s, std::nullopt);
    // Compared with the step before, four words agree, as case and the comma do not count. Three
    // of them are confirmed already, which leaves "план" as the only new one.
    EXPECT_EQ(r.newlyConfirmed, 1);
    EXPECT_EQ(s.confirmedText(), u"сегодня мы обсудим план"_s);
    EXPECT_EQ(s.confirmedWordCount(), 4);
    // The index counts from zero, so the fourth word is #3. No times were given, so none are
    // printed.
    EXPECT_EQ(s.confirmedWords().last().toString(), u"ConfirmedToken(#3 \"план\")"_s);
}

TEST(AgreementStateTest, APrefixThatRepeatsConfirmedWordsWithoutContinuingThemIsAnAnchorMismatch) {
    AgreementState s;
    s.appendConfirmed(u"сегодня мы обсудим"_s);
    s.agree(u"мы завтра"_s, std::nullopt);
    // Both steps agree on "мы завтра". The confirmed text does hold "мы", but goes on with
    // "обсудим", so appending the prefix would repeat a word at the wrong place. Nothing is
    // confirmed and the whole text stays a hypothesis.
    const AgreementStep r = s.agree(u"мы завтра пойдём"_s, std::nullopt);
    EXPECT_TRUE(r.anchorMismatch);
    EXPECT_EQ(r.newlyConfirmed, 0);
    EXPECT_EQ(r.remainder, u"мы завтра пойдём"_s);
    EXPECT_EQ(s.anchorMismatches(), 1);
    EXPECT_EQ(s.confirmedText(), u"сегодня мы обсудим"_s);
}

TEST(AgreementStateTest, ConfirmedWordsCarryTheirTimesWhenEveryWordHasOne) {
    AgreementState s;
    const QList<WordTiming> t{wt("раз", 0, 300), wt("два", 400, 700)};
    s.agree(u"раз два"_s, t);
    // Agreement takes two equal steps, so the same text and times are given twice.
    s.agree(u"раз два"_s, t);
    ASSERT_EQ(s.confirmedWords().size(), 2);
    EXPECT_EQ(s.confirmedWords()[1].toString(), u"ConfirmedToken(#1 \"два\" @400ms-700ms conf=0.90)"_s);
    s.appendConfirmed(u"два три"_s);
    EXPECT_EQ(s.confirmedText(), u"раз два три"_s) << "the overlap with the end is dropped";
}

// ---------------------------------------------------------------- shift

TEST(ShiftTest, TheCutFollowsWordTimesOrIsInterpolatedInsideTheSegment) {
    struct Row {
        const char* name;
        QList<Segment> segments;
        int n;
        int endMs;
        double ratio;
    };
    // `n` is the count of words to cut after, taken over all segments. With word times the cut is
    // the end of word n, here 900 ms. Without them it is placed by share: 2 of 4 words in 1000 to
    // 3000 ms gives 1000 + 0.5 * 2000 = 2000 ms. In the third row word 3 is the only word of the
    // second segment, so the cut is that segment's start at 1200 ms. An endMs of -1 means there is
    // no such word.
    const QList<Row> rows{
        {"native word times", {seg(u"раз два три"_s, 0, 1500, QList<WordTiming>{wt("раз", 0, 400), wt("два", 500, 900), wt("три", 1000, 1400)})}, 2, 900, 2.0 / 3},
        {"interpolated without times", {seg(u"раз два три четыре"_s, 1000, 3000)}, 2, 2000, 0.5},
        {"a one-word segment cuts at its start", {seg(u"раз два"_s, 0, 1000), seg(u"три"_s, 1200, 1800)}, 3, 1200, 0.0},
        {"beyond the words: nowhere", {seg(u"раз"_s, 0, 500)}, 4, -1, 0.0},
    };
    for (const Row& row : rows) {
        const ShiftPosition p = ContinuousAgreementStrategy::locate(row.segments, row.n);
        EXPECT_EQ(p.endMs, row.endMs) << row.name;
        EXPECT_NEAR(p.ratio, row.ratio, 1e-9) << row.name;
    }
}

// ---------------------------------------------------------------- strategy

struct ContinuousTest : ::testing::Test {
    // Declared before `logger`, whose initializer already builds a path in this folder.
    QTemporaryDir root;
    std::shared_ptr<ManualEngineClock> clock = std::make_shared<ManualEngineClock>();
    std::shared_ptr<FileLogger> logger = FileLogger::openPath(root.filePath(QStringLiteral("debug.log")));
    // Decode results, used up from the front, one per window decode.
    std::deque<QList<Segment>> script;
    QList<Segment> lastSegments;
    QList<std::size_t> windowCalls;
    // What the batch decoder returns; nullopt until a test sets it.
    std::optional<QString> batchText;
    QList<std::size_t> batchCalls;
    std::unique_ptr<ContinuousAgreementStrategy> strategy;
    QList<PartialResult> partials;
    qint64 t = 0;

    void SetUp() override {
        // With these settings the first decode comes after 3 s of audio and later ones every 500
        // ms. The feeding times in the tests below are counted from that.
        strategy = std::make_unique<ContinuousAgreementStrategy>(
            [this](std::span<const float> s, const std::optional<QString>&) {
                windowCalls << s.size();
                // Once the script is empty the last result is returned again, so a test can feed
                // for longer than it has scripted. A repeated text agrees with itself and so
                // becomes confirmed.
                if (!script.empty()) {
                    lastSegments = script.front();
                    script.pop_front();
                }
                return lastSegments;
            },
            [this](std::span<const float> s) {
                batchCalls << s.size();
                return batchText;
            },
            [](const QString& text) { return text; }, HallucinationGuard(), logger, 6000, 500, 3000, clock);
        QObject::connect(strategy.get(), &WhisperStrategy::partialResults,
                         [this](const PartialResult& p) { partials << p; });
        strategy->start();
    }
    // Pushes `ms` of audio in chunks of 30 ms at 16 samples per millisecond, so a full chunk has
    // 480 samples and 3 frames. If `ms` is no multiple of 30 the last chunk is shorter: feed(500)
    // ends with one of 20 ms.
    void feed(int ms, bool speech = true, bool finalAtEnd = false) {
        for (int done = 0; done < ms; done += 30) {
            const int step = std::min(30, ms - done);
            AudioChunk c;
            c.samples = QList<float>(step * 16, 0.1f);
            c.frameCount = step / 10;
            c.timestamp = microseconds(t);
            c.metrics.isSilent = !speech;
            c.vadConfidence = speech ? 0.9 : 0.05;
            // Marks only the last chunk of the call as final.
            c.isFinal = finalAtEnd && done + 30 >= ms;
            strategy->pushAudio(c);
            // `t` runs on across calls, so the timestamps of several feeds join without a gap.
            t += qint64(step) * 1000;
            // The clock moves after the push, so the audio up to a given time is already in the
            // strategy when the clock reaches that time.
            clock->advance(milliseconds(step));
        }
    }
    QString log() {
        // Flushed first so that lines still held by the logger are in the file when it is read.
        logger->flush();
        return readTextFile(root.filePath(QStringLiteral("debug.log")));
    }
};

TEST_F(ContinuousTest, StepsConfirmAgreedWordsAsStableAndShowTheRestUnstable) {
    script = {{seg(u"сегодня мы обсудим бюджет"_s, 0, 3000)}, {seg(u"сегодня мы обсудим план"_s, 0, 3000)}};
    feed(2970);
    // 2970 ms are 99 full chunks, one short of the 3 s the first decode waits for.
    EXPECT_TRUE(windowCalls.isEmpty()) << "the first step needs 3 s";
    feed(30);
    ASSERT_EQ(windowCalls.size(), 1);
    feed(500);
    ASSERT_EQ(windowCalls.size(), 2);
    ASSERT_GE(partials.size(), 3);
    // The second step publishes twice: first the agreed words alone as stable, then the whole text
    // with its open tail at the lower confidence. Both carry the confirmed count and text.
    EXPECT_EQ(partials[1], (PartialResult{u"сегодня мы обсудим"_s, 0.95, true, 3, u"сегодня мы обсудим"_s}));
    EXPECT_EQ(partials[2], (PartialResult{u"сегодня мы обсудим план"_s, 0.5, false, 3, u"сегодня мы обсудим"_s}));
    // No word times were scripted, so the cut is by share: 3 of 4 words in 3000 ms end at 2250 ms.
    EXPECT_TRUE(log().contains(u"timestamp shift: ratio=0.750 consumed=3/4 endMs=2250ms"_s)) << log().toStdString();
    // The window held 3500 ms. Cutting all 2250 ms would leave 1250, so less is removed and 3000
    // ms, 48,000 samples, remain.
    EXPECT_EQ(strategy->windowSamples(), std::ptrdiff_t(3000 * 16)) << "cut, but never below the minimum window";
}

TEST_F(ContinuousTest, ThreeSilentStepsDropTheHypothesisAndPauseDecoding) {
    // Steps that never agree keep a hypothesis.
    for (int i = 0; i < 20; ++i) script.push_back({seg(i % 2 ? u"три четыре"_s : u"раз два"_s, 0, 3000)});
    feed(3000);
    ASSERT_EQ(windowCalls.size(), 1);
    // Three steps of 500 ms. The third reaches the silence threshold before it decodes, hence 1 +
    // 2 = 3 calls.
    feed(1500, false);
    EXPECT_EQ(windowCalls.size(), 3) << "two silent steps still decode";
    EXPECT_TRUE(log().contains(u"[FIX:silence-guard] silent ticks=3 >= threshold — сбросил hypothesis окна, decode паузим"_s));
    const qsizetype calls = windowCalls.size();
    feed(1500, false);
    EXPECT_EQ(windowCalls.size(), calls) << "no decode until speech returns";
    feed(500, true);
    EXPECT_GT(windowCalls.size(), calls);
}

TEST_F(ContinuousTest, FiveRejectedStepsDropTheHypothesisAndPauseAsAfterSilence) {
    script = {{seg(u"раз два"_s, 0, 3000)}, {seg(u"спасибо за просмотр"_s, 0, 3000)}};
    feed(3000);
    // Five steps, all with the second scripted text, since the script has run out and repeats it.
    // The first step was accepted, so there is a hypothesis to drop.
    feed(2500);
    EXPECT_TRUE(log().contains(u"[FIX:silence-guard] rejections=5 >= threshold → reset window hypothesis, pause до speechStart"_s))
        << log().toStdString();
    EXPECT_TRUE(strategy->agreement().previousHypothesis().isEmpty());
}

TEST_F(ContinuousTest, ATwentySecondSegmentIsFinalizedFromOneBatchDecode) {
    script = {{seg(u"раз два три"_s, 0, 3000)}};
    feed(20010, true, true);
    ASSERT_TRUE(strategy->speechEndPending());
    // Can be set this late because the batch decoder is first called by finish().
    batchText = u"Раз, два, три, четыре."_s;
    const FinalResult f = awaitFuture(strategy->finish(u"speechEnd"_s));
    EXPECT_EQ(f.text, u"Раз, два, три, четыре."_s);
    // Exactly one batch call, over the whole segment of 320,160 samples. Its text becomes the
    // final, with its own capitals and commas, in place of the confirmed words.
    EXPECT_EQ(batchCalls, QList<std::size_t>{std::size_t(20010 * 16)});
    EXPECT_EQ(f.start, microseconds(0));
    EXPECT_EQ(f.end, microseconds(20010000));
    EXPECT_TRUE(log().contains(u"mode=batch"_s));
}

TEST_F(ContinuousTest, AFortySecondSegmentAppendsTheBatchTailOnlyAfterAProvenOverlap) {
    script = {{seg(u"начало речи идёт"_s, 0, 3000)}};
    feed(40020);
    // The one scripted text is repeated at each step, so all three words are confirmed.
    ASSERT_EQ(strategy->agreement().confirmedText(), u"начало речи идёт"_s);
    // Starts with "речи идёт", the end of the confirmed text. Those two words prove where the
    // batch text belongs, and only "дальше конец" is added.
    batchText = u"речи идёт дальше конец"_s;
    FinalResult f = awaitFuture(strategy->finish(u"endSegment"_s));
    EXPECT_EQ(f.text, u"начало речи идёт дальше конец"_s);
    EXPECT_EQ(batchCalls.last(), std::size_t(480000)) << "the batch sees only the last 30 s";
    // The final's time span covers the same last 30 s, not the whole 40.02 s that were fed.
    EXPECT_EQ(f.end - f.start, microseconds(30000000));

    // A second segment on the same strategy, with no new start() between them.
    script = {{seg(u"начало речи идёт"_s, 0, 3000)}};
    feed(40020);
    batchText = u"совсем другой текст"_s;
    f = awaitFuture(strategy->finish(u"endSegment"_s));
    // The batch text shares no words with the end of the confirmed text. As it lacks the first 10
    // s of the segment it cannot replace that text either, so the confirmed words alone are the
    // final.
    EXPECT_EQ(f.text, u"начало речи идёт"_s);
    EXPECT_TRUE(log().contains(u"[SAFETY:no-overlap-skip] bufferTrimmed=true"_s));
}

TEST_F(ContinuousTest, AShortSegmentGetsNoDecodeAtFinishAndAnEmptyFinal) {
    // 2 s stay below the 3 s minimum window, so not even the first step decodes.
    feed(2000, true, true);
    const FinalResult f = awaitFuture(strategy->finish(u"speechEnd"_s));
    EXPECT_EQ(f.text, QString());
    EXPECT_TRUE(batchCalls.isEmpty());
    EXPECT_TRUE(windowCalls.isEmpty());
}

}  // namespace

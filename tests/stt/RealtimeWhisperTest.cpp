// Realtime whisper on the scriptable wrapper stand-in and a manual clock:
// routing, the move of an over-long dictation, the short strategy, the
// decodes offered to the strategies, init and dispose.
#include "HeronStandIn.h"
#include "audio/AudioChunk.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "runtime/WhisperBindings.h"
#include "stt/DecodeInterrupt.h"
#include "stt/DomainPromptBuilder.h"
#include "stt/IsolateSttEngine.h"
#include "stt/LongContinuousStrategy.h"
#include "stt/LongSessionDecoder.h"
#include "stt/RealtimeWhisper.h"
#include "stt/RouteDecider.h"
#include "stt/ShortDictationStrategy.h"
#include "stt/WhisperStrategy.h"
#include "support/LogCapture.h"
#include "support/ManualEngineClock.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <gtest/gtest.h>
#include <sched.h>

using namespace varnel;
using namespace varnel::test;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// A strategy that only records what it is given (for the long and
// continuous decisions, whose strategies are not part of this engine yet).
struct RecordingStrategy : WhisperStrategy {
    int starts = 0;
    std::optional<std::size_t> prefill;
    bool opened = false;
    qint64 samples = 0;
    int chunks = 0;
    QStringList finishes;
    bool stopped = false;
    void start() override { ++starts; }
    void openSession(std::optional<std::vector<float>> p) override {
        opened = true;
        prefill = p ? p->size() : 0;
    }
    void pushAudio(const AudioChunk& c) override {
        ++chunks;
        samples += c.samples.size();
    }
    bool speechEndPending() const override { return false; }
    QFuture<FinalResult> finish(const QString& trigger) override {
        finishes << trigger;
        return readyFuture(FinalResult{QStringLiteral("long"), 0, {}, {}, {}, SttDecodeType::whisper, {}, {}});
    }
    void stop() override { stopped = true; }
};

struct RtFixture : ::testing::Test {
    std::unique_ptr<HeronStandIn> heron;
    std::shared_ptr<ManualEngineClock> clock = std::make_shared<ManualEngineClock>();
    QTemporaryDir logDir;
    std::shared_ptr<FileLogger> logger = FileLogger::openPath(logDir.filePath(QStringLiteral("debug.log")));
    std::unique_ptr<RealtimeWhisper> engine;
    QList<FinalResult> finals;
    QList<PartialResult> partials;
    RecordingStrategy* recording = nullptr;  // the last one the maker built
    bool longAvailable = true;
    qint64 t = 0;
    LogCapture console;

    void make(QVariantMap tuning = {}, std::optional<SessionContext> context = std::nullopt,
              const QString& stub = QStringLiteral("libheron.so")) {
        if (!heron) heron = std::make_unique<HeronStandIn>(stub);
        RealtimeWhisper::StrategyMaker maker = [this](RoutingDecision, RealtimeWhisper&)
            -> std::unique_ptr<WhisperStrategy> {
            if (!longAvailable) return nullptr;
            auto s = std::make_unique<RecordingStrategy>();
            recording = s.get();
            return s;
        };
        engine = std::make_unique<RealtimeWhisper>(heron->bindings, context, QString(), logger, nullptr,
                                                   RealtimeWhisper::TermSource(), SttEngineType::realtimeWhisper,
                                                   clock, maker);
        QObject::connect(engine.get(), &SttEngine::finalResults, [this](const FinalResult& r) { finals << r; });
        QObject::connect(engine.get(), &SttEngine::partialResults, [this](const PartialResult& r) { partials << r; });
        EngineConfig config;
        config.modelPath = QStringLiteral("/models/ggml-base.bin");
        config.language = QStringLiteral("en");
        config.tuning = tuning;
        awaitFuture(engine->init(config));
    }
    void TearDown() override {
        if (engine) awaitFuture(engine->dispose());
    }
    void feedChunk(int n) {
        AudioChunk c;
        c.samples = QList<float>(n, 0.1f);
        c.frameCount = n / 160;
        c.timestamp = microseconds(t);
        c.metrics.isSilent = false;
        c.vadConfidence = 0.9;
        engine->pushAudio(c);
        t += qint64(n) * 1000000 / 16000;
    }
    void feed(int samples, bool endsFinal, float amplitude = 0.1f, bool silent = false) {
        int left = samples;
        while (left > 0) {
            const int n = std::min(kChunk, left);
            AudioChunk c;
            c.samples = QList<float>(n, amplitude);
            c.frameCount = n / 160;
            c.timestamp = microseconds(t);
            c.metrics.isSilent = silent;
            c.vadConfidence = silent ? 0.05 : 0.9;
            left -= n;
            c.isFinal = endsFinal && left == 0;
            engine->pushAudio(c);
            t += qint64(n) * 1000000 / 16000;
        }
    }
    // totalMs in chunks of 300 ms, the last final, with speech probabilities
    // of 0.95 in [fromMs, toMs) and 0.02 elsewhere; every chunk's own figure
    // is 0.01.
    void feedSpoken(int totalMs, int fromMs, int toMs) {
        const int samples = totalMs * 16;
        for (int at = 0; at < samples; at += 4800) {
            const int n = std::min(4800, samples - at);
            AudioChunk c;
            c.samples = QList<float>(n, 0.1f);
            c.frameCount = n / 160;
            for (int g = 0; g < n / 160; ++g) {
                const int ms = (at / 160 + g) * 10;
                c.speechProbabilities << (ms >= fromMs && ms < toMs ? 0.95f : 0.02f);
            }
            c.timestamp = microseconds(t);
            c.metrics.isSilent = false;
            c.vadConfidence = 0.01;
            c.isFinal = at + n >= samples;
            engine->pushAudio(c);
            t += qint64(n) * 1000000 / 16000;
        }
    }
    QString log() {
        logger->flush();
        return readTextFile(logDir.filePath(QStringLiteral("debug.log")));
    }
    QList<StubHeronCall> calls() const { return heron->calls(); }
};

TEST(RealtimeRouting, DecisionByContextPushToTalkAndInterfaceMode) {
    const SessionContext none, file{true, false, false}, dual{false, false, true};
    struct Case {
        SessionContext ctx;
        bool ptt;
        WhisperUiMode ui;
        RoutingDecision expected;
    };
    const QList<Case> cases = {
        {none, false, WhisperUiMode::quickInsert, RoutingDecision::short_},
        {none, true, WhisperUiMode::quickInsert, RoutingDecision::short_},
        {none, false, WhisperUiMode::dictation, RoutingDecision::short_},
        {none, true, WhisperUiMode::dictation, RoutingDecision::short_},
        {none, false, WhisperUiMode::longRecording, RoutingDecision::long_},
        {none, true, WhisperUiMode::longRecording, RoutingDecision::short_},
        {file, true, WhisperUiMode::quickInsert, RoutingDecision::long_},
        {file, false, WhisperUiMode::dictation, RoutingDecision::long_},
        {dual, true, WhisperUiMode::longRecording, RoutingDecision::continuousAgreement},
        {SessionContext{true, false, true}, false, WhisperUiMode::dictation, RoutingDecision::continuousAgreement},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RouteDecider::decide(c.ctx, c.ptt, c.ui), c.expected)
            << c.ctx.toString().toStdString() << " ptt=" << c.ptt << " ui=" << enumId(c.ui).toStdString();
    }
    EXPECT_EQ(dual.toString(), QStringLiteral("SessionContext(file=false, autotune=false, dualSecondary=true)"));
    EXPECT_EQ((SessionContext{true, true, false}), file);  // autotune does not count
}

TEST_F(RtFixture, StartStreamRoutesAndLogsTheDecision) {
    struct Case {
        const char* uiId;
        bool ptt;
        std::optional<SessionContext> ctx;
        RoutingDecision expected;
    };
    const QList<Case> cases = {
        {"dictation", false, std::nullopt, RoutingDecision::short_},
        {"long_recording", false, std::nullopt, RoutingDecision::long_},
        {"long_recording", true, std::nullopt, RoutingDecision::short_},
        {"no_such_mode", false, std::nullopt, RoutingDecision::short_},
        {"quick_insert", false, SessionContext{false, false, true}, RoutingDecision::continuousAgreement},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uiId);
        engine.reset();
        make({{QStringLiteral("whisper_ui_mode"), QString::fromLatin1(c.uiId)}}, c.ctx);
        engine->setPushToTalk(c.ptt);
        engine->startStream();
        EXPECT_EQ(engine->decision(), c.expected);
        EXPECT_EQ(dynamic_cast<ShortDictationStrategy*>(engine->strategy()) != nullptr,
                  c.expected == RoutingDecision::short_);
    }
    EXPECT_TRUE(log().contains(QStringLiteral("[ROUTING] decision=long ui=long_recording ptt=false "
                                              "ctx=SessionContext(file=false, autotune=false, dualSecondary=false)")));
    EXPECT_TRUE(log().contains(QStringLiteral("[ROUTING] decision=short ui=dictation ptt=false")));  // unknown id
    EXPECT_TRUE(log().contains(QStringLiteral("startStream: streaming начат [AUDIT instance=")));
}

TEST_F(RtFixture, PushToTalkLogsOnlyChangesAndChunksOutsideAStreamDoNothing) {
    make();
    engine->setPushToTalk(false);
    EXPECT_FALSE(log().contains(QStringLiteral("[ROUTING] PTT=")));
    engine->setPushToTalk(true);
    engine->setPushToTalk(true);
    EXPECT_EQ(log().count(QStringLiteral("[ROUTING] PTT=true")), 1);
    awaitFuture(engine->endSegment());  // before any stream
    feed(16000, true);
    EXPECT_TRUE(finals.isEmpty());
    EXPECT_EQ(engine->pushCount(), 0);
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(RtFixture, AToggleDictationOutgrowingFifteenSecondsMovesToTheLongStrategyWithItsAudio) {
    make({{QStringLiteral("short_preview_enabled"), false}});
    engine->startStream();
    feed(16000 * 20, false);
    EXPECT_EQ(engine->decision(), RoutingDecision::long_);
    ASSERT_NE(recording, nullptr);
    EXPECT_TRUE(recording->opened);
    EXPECT_EQ(recording->prefill, std::size_t(240000));
    EXPECT_EQ(recording->samples, 16000 * 20 - 240000);  // every later chunk, the first included
    EXPECT_TRUE(log().contains(QStringLiteral("[ROUTING] long session started (migration): prefill=240000smp")));
    EXPECT_TRUE(log().contains(QStringLiteral("extractPrefillForMigration: audioMs=15000 prefillSamples=240000")));
    EXPECT_TRUE(calls().isEmpty());
    EXPECT_TRUE(finals.isEmpty());
    awaitFuture(engine->endStream());
    EXPECT_EQ(recording->finishes, QStringList{QStringLiteral("endStream")});
}

TEST_F(RtFixture, AChunkThatTakesTheShortSessionPastFifteenSecondsMovesWholeToTheLongOne) {
    make({{QStringLiteral("short_preview_enabled"), false}});
    engine->startStream();
    // 600 ms chunks as the capture's segmentation sends them: the 25th takes
    // the short session to 15.1 s, past its 240,000 samples.
    for (int i = 0; i < 30; ++i) feedChunk(9600 + (i == 0 ? 1600 : 0));
    EXPECT_EQ(engine->decision(), RoutingDecision::long_);
    ASSERT_NE(recording, nullptr);
    EXPECT_EQ(recording->prefill, std::size_t(11200 + 24 * 9600)) << "the dictation's first 0.1 s too";
    EXPECT_EQ(recording->prefill.value_or(0) + std::size_t(recording->samples), std::size_t(11200 + 29 * 9600));
    awaitFuture(engine->endStream());
}

TEST_F(RtFixture, PushToTalkOrQuickInsertEndsTheDictationAtFifteenSeconds) {
    for (bool quickInsert : {false, true}) {
        SCOPED_TRACE(quickInsert);
        engine.reset();
        finals.clear();
        heron.reset();
        make({{QStringLiteral("short_preview_enabled"), false},
              {QStringLiteral("whisper_ui_mode"), quickInsert ? QStringLiteral("quick_insert") : QStringLiteral("dictation")}});
        engine->setPushToTalk(!quickInsert);
        engine->startStream();
        heron->answer(kStandInSentence);
        feed(16000 * 20, false);
        ASSERT_EQ(finals.size(), 1);
        EXPECT_EQ(finals[0].text, QString::fromUtf8(kStandInSentence));
        EXPECT_EQ(finals[0].end, microseconds(15'000'000));
        ASSERT_EQ(calls().size(), 1);
        EXPECT_EQ(calls()[0].samples, 3200 + 240000);
        EXPECT_TRUE(log().contains(QStringLiteral("short overflow → finalizeNow (ui=")));
        EXPECT_EQ(engine->decision(), RoutingDecision::short_);
        awaitFuture(engine->endStream());
        ASSERT_EQ(finals.size(), 2);
        EXPECT_EQ(finals[1].text, QString());
        EXPECT_TRUE(console.has(QStringLiteral("WARN empty emit (mustEmit=true): no-active-session")));
        EXPECT_EQ(calls().size(), 1);
    }
}

TEST_F(RtFixture, WithoutALongStrategyTheOverlongDictationIsFinalisedAndGoesOnLosingNothing) {
    longAvailable = false;
    make({{QStringLiteral("short_preview_enabled"), false}});
    engine->startStream();
    heron->answer("первая часть длинной диктовки");
    heron->answer("вторая часть той же диктовки");
    feed(16000 * 20, false);
    EXPECT_TRUE(log().contains(QStringLiteral("[ROUTING] switch to long aborted (migration): decoder=null")));
    ASSERT_EQ(finals.size(), 1);
    EXPECT_EQ(finals[0].text, QStringLiteral("первая часть длинной диктовки"));
    awaitFuture(engine->endStream());
    ASSERT_EQ(finals.size(), 2);
    EXPECT_EQ(finals[1].text, QStringLiteral("вторая часть той же диктовки"));
    const auto c = calls();
    ASSERT_EQ(c.size(), 2);
    EXPECT_EQ(c[0].samples - 3200 + c[1].samples - 3200, 16000 * 20);  // every sample decoded once
    EXPECT_EQ(c[0].samples - 3200, 240000);
}

TEST_F(RtFixture, ADecisionWhoseStrategyCannotBeBuiltStartsShort) {
    longAvailable = false;
    make({{QStringLiteral("whisper_ui_mode"), QStringLiteral("long_recording")}});
    engine->startStream();
    EXPECT_EQ(engine->decision(), RoutingDecision::short_);
    EXPECT_NE(dynamic_cast<ShortDictationStrategy*>(engine->strategy()), nullptr);
    EXPECT_TRUE(log().contains(QStringLiteral("[ROUTING] fallback to short: long недоступна")));
    heron->answer(kStandInSentence);
    feed(32000, true);
    ASSERT_EQ(finals.size(), 1);
    EXPECT_EQ(finals[0].text, QString::fromUtf8(kStandInSentence));
}

// ---- the short strategy --------------------------------------------------

TEST_F(RtFixture, TooShortOrSilentUtterancesGiveAnEmptyFinalWithoutADecode) {
    make();
    engine->startStream();
    feed(4000, true);  // 0.25 s
    ASSERT_EQ(finals.size(), 1);
    EXPECT_EQ(finals[0].text, QString());
    feed(16000 * 5, false, 0.1f, true);  // 5 s, every chunk marked silent
    clock->advance(milliseconds(5000));
    feed(kChunk, true, 0.1f, true);
    ASSERT_EQ(finals.size(), 2);
    EXPECT_TRUE(calls().isEmpty());
    EXPECT_TRUE(partials.isEmpty());
    EXPECT_EQ(console.count(QStringLiteral("WARN empty emit (mustEmit=true): no-speech-or-too-short")), 2);
    EXPECT_TRUE(log().contains(QStringLiteral("[SHORT] empty final (trigger=speechEnd, hasSpeech=false, samples=80480)")));
}

TEST_F(RtFixture, PreviewsDecodeTheLastTenSecondsEveryIntervalAndTheFinalTheWhole) {
    make();
    engine->startStream();
    for (int i = 0; i < 16; ++i) heron->answer(kStandInSentence);  // 15 previews and the final
    for (int s = 0; s < 24; ++s) {
        feed(8000, false);
        clock->advance(milliseconds(500));
    }
    const auto previews = calls();
    ASSERT_EQ(previews.size(), 15);  // one per 800 ms of the 12 s
    EXPECT_EQ(previews.last().samples, 3200 + 160000);
    EXPECT_EQ(previews.first().samples, 3200 + 16000);
    ASSERT_FALSE(partials.isEmpty());
    EXPECT_EQ(partials[0].text, QString::fromUtf8(kStandInSentence));
    EXPECT_FALSE(partials[0].isStable);
    const int before = int(previews.size());
    feed(kChunk, true);
    ASSERT_EQ(calls().size(), before + 1);
    EXPECT_EQ(calls().last().samples, 3200 + 12 * 16000 + kChunk);
    ASSERT_EQ(finals.size(), 1);
    EXPECT_EQ(finals[0].start, microseconds(0));
    EXPECT_EQ(finals[0].end, milliseconds(12030));
    // A fresh session takes the next utterance.
    EXPECT_TRUE(dynamic_cast<ShortDictationStrategy*>(engine->strategy())->hasSession());
    heron->answer("второе высказывание");
    feed(16000, true);
    ASSERT_EQ(finals.size(), 2);
    EXPECT_EQ(finals[1].text, QStringLiteral("второе высказывание"));
    EXPECT_EQ(calls().last().samples, 3200 + 16000);
}

struct SlowPreview {
    RtFixture* f;
    int advanceMs;
    QList<microseconds> starts;
};
void advanceDuringDecode(void* arg) {
    auto* s = static_cast<SlowPreview*>(arg);
    s->starts << s->f->clock->now();
    s->f->clock->advance(milliseconds(s->advanceMs));
}

TEST_F(RtFixture, APreviewSlowerThanItsBudgetIsReportedNeverOverlapsAnotherAndSpacesTheNext) {
    make();
    engine->startStream();
    for (int i = 0; i < 10; ++i) heron->answer(kStandInSentence);
    feed(16000, false);
    SlowPreview slow{this, 2000, {}};  // 2.5 ticks pass inside the decode
    heron->hold(&advanceDuringDecode, &slow);
    clock->advance(milliseconds(800));
    heron->hold(nullptr, nullptr);
    EXPECT_EQ(calls().size(), 1);
    EXPECT_TRUE(log().contains(QStringLiteral("[SHORT] preview decode slow: 2000ms > 640ms budget (tail=16000smp).")));
    // The next one waits for twice that decode time after the last began.
    ASSERT_EQ(slow.starts.size(), 1);
    const microseconds next = slow.starts[0] + milliseconds(4000);
    feed(16000, false);
    clock->advance(std::chrono::duration_cast<milliseconds>(next - milliseconds(100) - clock->now()));
    EXPECT_EQ(calls().size(), 1);
    clock->advance(milliseconds(900));
    EXPECT_EQ(calls().size(), 2);

    SlowPreview justOver{this, 641, {}};
    feed(16000, false);
    heron->hold(&advanceDuringDecode, &justOver);
    clock->advance(milliseconds(2400));
    heron->hold(nullptr, nullptr);
    EXPECT_TRUE(log().contains(QStringLiteral("[SHORT] preview decode slow: 641ms > 640ms budget")));
    SlowPreview within{this, 640, {}};
    feed(16000, false);
    heron->hold(&advanceDuringDecode, &within);
    const int slowLines = log().count(QStringLiteral("preview decode slow"));
    clock->advance(milliseconds(2400));
    heron->hold(nullptr, nullptr);
    EXPECT_EQ(within.starts.size(), 1);
    EXPECT_EQ(log().count(QStringLiteral("preview decode slow")), slowLines);
}

TEST_F(RtFixture, NoPreviewWhileTheSessionHasNotGrownSinceTheLastOne) {
    make();
    engine->startStream();
    for (int i = 0; i < 4; ++i) heron->answer(kStandInSentence);
    feed(16000, false);
    clock->advance(milliseconds(800));
    ASSERT_EQ(calls().size(), 1);
    clock->advance(milliseconds(4000));  // five ticks, nothing new
    EXPECT_EQ(calls().size(), 1);
    feed(kChunk, false);
    clock->advance(milliseconds(800));
    ASSERT_EQ(calls().size(), 2);
    EXPECT_EQ(calls().last().samples, 3200 + 16000 + kChunk);
}

// The short strategy's decodes: an encoder window of the audio and its
// margin, never below the floor; previews one greedy pass on fewer threads
// with the stop's abort flag, the final with the fallback and no flag.
TEST_F(RtFixture, WithAnOlderWrapperShortDecodesUseTheirWindowAndPreviewsAreOneCuttableGreedyPass) {
    struct Case {
        const char* name;
        QVariantMap tuning;
        int samples;  // of the utterance
        int previewWindowMs;  // of its first preview (at most the last 10 s)
        int windowMs;
        int previewThreads;
        int finalThreads;
        int finalFallback;
    };
    const QList<Case> cases = {
        {"three_seconds_get_the_floor", {{"n_threads", 4}}, 48000, 10000, 10000, 2, 4, 1},
        {"twelve_seconds_get_the_audio_and_margin", {{"n_threads", 4}}, 12 * 16000, 11200, 13230, 2, 4, 1},
        {"floor_zero_is_the_models_window", {{"n_threads", 3}, {"short_window_floor_ms", 0}}, 48000, 0, 0, 2, 3, 1},
        {"own_floor_margin_threads_no_fallback",
         {{"n_threads", 6}, {"short_window_floor_ms", 4000}, {"short_window_margin_ms", 500},
          {"preview_threads", 3}, {"final_fallback", false}},
         48000, 4000, 4000, 3, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (engine) awaitFuture(engine->dispose());
        engine.reset();
        heron.reset();
        make(c.tuning, std::nullopt, QStringLiteral("libheron-nobounded.so"));
        engine->startStream();
        heron->answer("превью");
        heron->answer("итог");
        feed(c.samples, false);
        clock->advance(milliseconds(800));
        ASSERT_EQ(calls().size(), 1);
        const StubHeronCall preview = calls()[0];
        EXPECT_STREQ(preview.entry, "wrapper_transcribe_windowed");
        EXPECT_EQ(preview.threads, c.previewThreads);
        EXPECT_EQ(preview.fallback, 0);
        EXPECT_EQ(preview.bestOf, 1);
        EXPECT_EQ(preview.beamSize, 0);
        EXPECT_TRUE(preview.hasAbortFlag);
        EXPECT_EQ(preview.windowMs, c.previewWindowMs);
        feed(kChunk, true);
        ASSERT_EQ(calls().size(), 2);
        const StubHeronCall final = calls()[1];
        EXPECT_STREQ(final.entry, "wrapper_transcribe_windowed");
        EXPECT_EQ(final.windowMs, c.windowMs);
        EXPECT_EQ(final.threads, c.finalThreads);
        EXPECT_EQ(final.fallback, c.finalFallback);
        EXPECT_EQ(final.bestOf, 1);
        EXPECT_FALSE(final.hasAbortFlag);
        ASSERT_EQ(finals.size(), 1);
        EXPECT_EQ(finals[0].text, QStringLiteral("итог"));
        finals.clear();
    }
}

TEST_F(RtFixture, BoundedDecodesCarryTheTokenBudgetAndTheFinalItsDeadline) {
    struct Case {
        const char* name;
        QVariantMap tuning;
        int samples;  // of the utterance; the final adds one 30 ms chunk and 200 ms of zeros
        int windowMs;
        int previewTokens;
        int finalTokens;
        int finalLimitMs;
        int previewThreads;
        int finalThreads;
    };
    // 15 tokens a second, never below 24; 900 ms + 60 ms a second on 4
    // threads, longer on fewer.
    const QList<Case> cases = {
        {"three_seconds", {{"n_threads", 4}}, 48000, 10000, 48, 49, 1094, 2, 4},
        {"twelve_seconds", {{"n_threads", 4}}, 12 * 16000, 13230, 153, 184, 1634, 2, 4},
        {"one_second_gets_the_floor_and_two_threads_twice_the_time", {{"n_threads", 2}}, 16000, 10000, 24, 24, 1948,
         1, 2},
        {"own_budget_and_deadline",
         {{"n_threads", 8}, {"token_budget_per_second", 5.0}, {"token_budget_floor", 10},
          {"final_deadline_base_ms", 300}, {"final_deadline_per_second_ms", 100}},
         48000, 10000, 16, 17, 623, 4, 8},
        {"no_budget_no_deadline",
         {{"n_threads", 4}, {"token_budget_per_second", 0.0}, {"final_deadline_base_ms", 0},
          {"final_deadline_per_second_ms", 0}},
         48000, 10000, 0, 0, 0, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (engine) awaitFuture(engine->dispose());
        engine.reset();
        heron.reset();
        console.clear();
        make(c.tuning);
        engine->startStream();
        heron->answer("превью");
        heron->answer("итог");
        feed(c.samples, false);
        clock->advance(milliseconds(800));
        ASSERT_EQ(calls().size(), 1);
        const StubHeronCall preview = calls()[0];
        EXPECT_STREQ(preview.entry, "wrapper_transcribe_bounded");
        EXPECT_EQ(preview.threads, c.previewThreads);
        EXPECT_EQ(preview.bestOf, 1);
        EXPECT_EQ(preview.beamSize, 0);
        EXPECT_TRUE(preview.hasAbortFlag);
        EXPECT_EQ(preview.maxTokens, c.previewTokens);
        EXPECT_EQ(preview.timeLimitMs, 0);  // the stop cuts a preview, not a clock
        feed(kChunk, true);
        ASSERT_EQ(calls().size(), 2);
        const StubHeronCall final = calls()[1];
        EXPECT_STREQ(final.entry, "wrapper_transcribe_bounded");
        EXPECT_EQ(final.windowMs, c.windowMs);
        EXPECT_EQ(final.threads, c.finalThreads);
        EXPECT_EQ(final.maxTokens, c.finalTokens);
        // The first pass runs to its token budget; the deadline is for the
        // retries.
        EXPECT_EQ(final.timeLimitMs, 0);
        EXPECT_TRUE(console.text().contains(QStringLiteral("deadlineMs=") + QString::number(c.finalLimitMs))) << console.text().toStdString();
        EXPECT_FLOAT_EQ(final.temperature, 0.0f);
        EXPECT_TRUE(final.hasAbortFlag);  // the cancel's abort flag: the stop never raises it
        ASSERT_EQ(finals.size(), 1);
        EXPECT_EQ(finals[0].text, QStringLiteral("итог"));
        finals.clear();
    }
}

// Moves the engine's clock on by the next of its steps inside each decode.
struct PassTimes {
    ManualEngineClock* clock;
    QList<int> ms;
};
void passTakes(void* arg) {
    auto* p = static_cast<PassTimes*>(arg);
    if (!p->ms.isEmpty()) p->clock->advance(milliseconds(p->ms.takeFirst()));
}

TEST_F(RtFixture, AFailedFinalPassFallsBackOnlyWithinTwiceTheFirstPassAndKeepsTheBestPass) {
    const char* loop = "да да да да да да да да да да да да да да да да да да да да да да да да да да да да";
    struct Case {
        const char* name;
        QList<int> passMs;      // what each pass takes on the engine's clock
        QList<int> codes;       // each pass's answer (-3: its time ran out)
        QList<float> logprobs;  // each completed pass's
        QList<const char*> texts;
        int expectPasses;       // calls made
        QList<int> limits;      // each call's time limit
        QString ended;
        QString text;           // the final
    };
    // 3 s + one chunk + the pad: deadline 1094 ms, three times that without
    // a preview's text (none here), for the retries only (the first pass has
    // no time limit); the fallback budget is twice the first pass.
    const QList<Case> cases = {
        {"the_second_pass_succeeds", {200, 150}, {0, 0}, {-0.3f, -0.4f}, {loop, "мы обсудили план работы"}, 2,
         {0, 400}, QStringLiteral("complete"), QStringLiteral("мы обсудили план работы")},
        {"the_budget_runs_out_and_the_loop_with_the_best_ratio_is_kept",
         {200, 300, 100}, {0, 0, -3}, {-0.3f, -1.6f, 0.0f}, {loop, "совсем другой текст без смысла", ""}, 3,
         {0, 400, 100}, QStringLiteral("fallback budget"), QString()},
        {"the_deadline_ends_the_fallback", {1800, 300}, {0, -3}, {-0.3f, 0.0f}, {loop, ""}, 2, {0, 1482},
         QStringLiteral("deadline"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (engine) awaitFuture(engine->dispose());
        engine.reset();
        heron.reset();
        console.clear();
        make({{"n_threads", 4}, {"short_preview_enabled", false}});
        engine->startStream();
        for (qsizetype i = 0; i < c.codes.size(); ++i) {
            heron->queue(c.codes[i]);
            if (c.codes[i] == 0) {
                heron->segment(c.texts[i]);
                heron->figures(40, false, c.logprobs[i]);
            }
        }
        PassTimes times{clock.get(), c.passMs};
        heron->hold(&passTakes, &times);
        feed(48000, false);
        feed(kChunk, true);
        heron->hold(nullptr, nullptr);
        const auto made = calls();
        ASSERT_EQ(made.size(), c.expectPasses);
        for (qsizetype i = 0; i < made.size(); ++i) {
            EXPECT_EQ(made[i].timeLimitMs, c.limits[i]) << "pass " << i;
            EXPECT_NEAR(made[i].temperature, 0.2 * double(i), 1e-5) << "pass " << i;
        }
        ASSERT_EQ(finals.size(), 1);
        const QString lines = console.text();
        EXPECT_TRUE(lines.contains(u"ended="_qs + c.ended)) << lines.toStdString();
        if (c.ended == u"fallback budget"_qs) {
            EXPECT_TRUE(lines.contains(u"[rt-whisper] fallback budget spent: 400ms after 2 passes (T=0.00 tokens=40"_qs))
                << lines.toStdString();
            EXPECT_TRUE(lines.contains(u"pass 1 kept"_qs)) << lines.toStdString();
        }
        // A kept loop goes through the loop guard like any final.
        if (!c.text.isEmpty()) EXPECT_EQ(finals[0].text, c.text);
        else EXPECT_FALSE(finals[0].text.contains(u"да да да да"_qs)) << finals[0].text.toStdString();
        finals.clear();
    }
}

// The deadline is the user's wait after the key: what the stop spent before
// the final's decode began (the capture's end, say) is taken from the
// retries, and a first pass that alone outlasts it leaves no retry. The
// first pass itself is never given a time limit.
TEST_F(RtFixture, TheFinalsDeadlineCountsFromTheReleaseOfTheKey) {
    const char* loop = "да да да да да да да да да да да да да да да да да да да да да да да да да да да да";
    struct Case {
        const char* name;
        int keyUpBeforeMs;  // the stop's cut of the preview, before the final's decode
        QList<int> codes;
        int expectPasses;
        int retryLimitMs;   // the second pass's limit, when there is one
        QString ended;
    };
    // 3 s + one chunk + the pad without a preview's text: 3282 ms; the first
    // (looping) pass takes 1800 ms.
    const QList<Case> cases = {
        {"no_stop_stamp_counts_from_the_decode", -1, {0, -3}, 2, 1482, QStringLiteral("deadline")},
        {"half_a_second_of_capture_end_is_taken_from_the_retry", 500, {0, -3}, 2, 982, QStringLiteral("deadline")},
        {"a_late_decode_leaves_no_retry", 1600, {0}, 1, 0, QStringLiteral("deadline")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (engine) awaitFuture(engine->dispose());
        engine.reset();
        heron.reset();
        console.clear();
        make({{"n_threads", 4}, {"short_preview_enabled", false}});
        engine->startStream();
        for (const int code : c.codes) {
            heron->queue(code);
            if (code == 0) {
                heron->segment(loop);
                heron->figures(40, false, -0.3f);
            }
        }
        feed(48000, false);
        if (c.keyUpBeforeMs >= 0) {
            engine->cutPreview();  // the key is let go
            clock->advance(milliseconds(c.keyUpBeforeMs));
        }
        PassTimes times{clock.get(), {1800, 300}};
        heron->hold(&passTakes, &times);
        feed(kChunk, true);
        heron->hold(nullptr, nullptr);
        const auto made = calls();
        ASSERT_EQ(made.size(), c.expectPasses);
        EXPECT_EQ(made[0].timeLimitMs, 0);
        if (c.expectPasses > 1) {
            EXPECT_EQ(made[1].timeLimitMs, c.retryLimitMs);
        }
        const QString lines = console.text();
        EXPECT_TRUE(lines.contains(u"sinceKeyUpMs="_qs + QString::number(std::max(0, c.keyUpBeforeMs)))) << lines.toStdString();
        EXPECT_TRUE(lines.contains(u"ended="_qs + c.ended)) << lines.toStdString();
        // The first pass is the final all the same (through the loop guard).
        ASSERT_EQ(finals.size(), 1);
        EXPECT_FALSE(finals[0].text.contains(u"да да да да"_qs)) << finals[0].text.toStdString();
        finals.clear();
    }
}

TEST_F(RtFixture, TheDeadlineStretchesToASlowerMachineAsTheNewestPreviewMeasuredItUpToThreeTimes) {
    // 3 s: 1094 ms on 4 threads. A preview of 3.2 s that took 1000 ms: one
    // and a half of it for the final's 3.23 s is 1515 ms; one of 3000 ms
    // would be 4542 ms, past three times the deadline (3282 ms).
    for (const auto& [previewMs, limit] : {std::pair{0, 1094}, std::pair{1000, 1515}, std::pair{3000, 3282}}) {
        SCOPED_TRACE(previewMs);
        if (engine) awaitFuture(engine->dispose());
        engine.reset();
        heron.reset();
        console.clear();
        make({{"n_threads", 4}});
        engine->startStream();
        heron->answer("превью");
        heron->answer("итог");
        PassTimes times{clock.get(), {previewMs, 0}};
        heron->hold(&passTakes, &times);
        feed(48000, false);
        clock->advance(milliseconds(800));
        ASSERT_EQ(calls().size(), 1);
        clock->advance(milliseconds(previewMs * 2 + 800));  // no second preview: nothing new
        feed(kChunk, true);
        heron->hold(nullptr, nullptr);
        ASSERT_EQ(calls().size(), 2);
        EXPECT_EQ(calls()[1].timeLimitMs, 0);
        EXPECT_TRUE(console.text().contains(QStringLiteral("deadlineMs=") + QString::number(limit))) << console.text().toStdString();
        finals.clear();
    }
}

TEST_F(RtFixture, AFinalCutAtItsDeadlineDeliversTheNewestPreview) {
    for (const bool withPreview : {true, false}) {
        SCOPED_TRACE(withPreview ? "a preview had text" : "no preview");
        console.clear();
        if (engine) awaitFuture(engine->dispose());
        engine.reset();
        heron.reset();
        make({{"n_threads", 4}});
        engine->startStream();
        if (withPreview) {
            heron->answer("первое превью");
            heron->answer("новое превью");
        }
        heron->queue(WhisperBindings::kBoundedTimeUp);
        feed(48000, false);
        if (withPreview) {
            clock->advance(milliseconds(800));
            feed(16000, false);
            clock->advance(milliseconds(800));
            ASSERT_EQ(partials.size(), 2);
        }
        feed(kChunk, true);
        ASSERT_EQ(finals.size(), 1);
        EXPECT_EQ(finals[0].text, withPreview ? QStringLiteral("новое превью") : QString());
        EXPECT_EQ(console.text().contains(u"final cut at its deadline: the newest preview is the text"_qs), withPreview);
        // The next utterance starts without the old preview.
        finals.clear();
        partials.clear();
    }
}

// The pill showed words while the key was held: the final never takes them
// back to nothing, whatever left it without text.
TEST_F(RtFixture, AFinalLeftWithoutTextGivesTheNewestShownPreview) {
    struct Case {
        const char* name;
        const char* preview;  // nullptr: no preview decoded
        int finalCode;        // the final's decode
        const char* finalText;
        QString expected;
    };
    const Case cases[] = {
        {"the final decodes nothing", "новое превью", 0, nullptr, QStringLiteral("новое превью")},
        {"the guard rejects the final", "новое превью", 0, "Спасибо за просмотр", QStringLiteral("новое превью")},
        {"the final's decode fails", "новое превью", 1, nullptr, QStringLiteral("новое превью")},
        {"the guard rejected the preview too: nothing was shown", "Спасибо за просмотр", 0, "Спасибо за просмотр",
         QString()},
        {"no preview", nullptr, 0, "Спасибо за просмотр", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console.clear();
        if (engine) awaitFuture(engine->dispose());
        engine.reset();
        heron.reset();
        finals.clear();
        partials.clear();
        make({{"n_threads", 4}, {"speculative_pause_ms", 0}});
        engine->startStream();
        if (c.preview) heron->answer(c.preview);
        heron->queue(c.finalCode);
        if (c.finalText) heron->segment(c.finalText);
        feed(48000, false);
        if (c.preview) clock->advance(milliseconds(800));
        feed(kChunk, true);
        ASSERT_EQ(finals.size(), 1);
        EXPECT_EQ(finals[0].text, c.expected);
        EXPECT_EQ(console.text().contains(u"the newest shown preview is the text"_qs), !c.expected.isEmpty());
        // The next utterance of the stream starts with nothing shown.
        heron->queue(0);
        feed(48000, true);
        ASSERT_EQ(finals.size(), 2);
        EXPECT_EQ(finals[1].text, QString());
    }
}

struct StopInside {
    RtFixture* f;
    bool sawFlag = false;
};
void stopDuringPreview(void* arg) {
    auto* s = static_cast<StopInside*>(arg);
    const int32_t* flag = s->f->heron->abortFlag();
    if (!flag) return;  // the final: never cut
    s->sawFlag = true;
    s->f->engine->previewInterrupt()->raise();  // what the stop does from the main side
}

TEST_F(RtFixture, APreviewCutByTheStopIsDiscardedAndTheFinalStillDecodesEverything) {
    make();
    engine->startStream();
    heron->answer("обрывок");
    heron->answer(kStandInSentence);
    feed(32000, false);
    StopInside stop{this};
    heron->hold(&stopDuringPreview, &stop);
    clock->advance(milliseconds(800));
    EXPECT_TRUE(stop.sawFlag);
    EXPECT_TRUE(heron->events().contains(QStringLiteral("decode-aborted")));
    EXPECT_TRUE(partials.isEmpty());
    EXPECT_TRUE(console.has(QStringLiteral("[rt-whisper] preview aborted by the stop after ")));
    // Until the stream ends no preview decodes again.
    feed(16000, false);
    clock->advance(milliseconds(1600));
    EXPECT_EQ(calls().size(), 1);
    awaitFuture(engine->endStream());
    ASSERT_EQ(calls().size(), 2);
    EXPECT_EQ(calls()[1].samples, 3200 + 48000);
    EXPECT_TRUE(calls()[1].hasAbortFlag);  // the cancel's abort flag: the stop never raises it
    ASSERT_EQ(finals.size(), 1);
    EXPECT_EQ(finals[0].text, QString::fromUtf8(kStandInSentence));
    heron->hold(nullptr, nullptr);
    // The next stream previews again.
    engine->startStream();
    heron->answer("снова");
    feed(16000, false);
    clock->advance(milliseconds(800));
    ASSERT_EQ(calls().size(), 3);
    ASSERT_EQ(partials.size(), 1);
    EXPECT_EQ(partials[0].text, QStringLiteral("снова"));
}

void pauseDuringPreview(void* arg) {
    auto* s = static_cast<StopInside*>(arg);
    if (!s->f->heron->abortFlag()) return;
    s->sawFlag = true;
    s->f->engine->pauseInterrupt()->raise();  // what the proxy does when it has sent a pause
}

TEST_F(RtFixture, APausePreviewCutIsDiscardedAndTheNextChunkLetsPreviewsDecodeAgain) {
    make();
    engine->startStream();
    heron->answer("обрывок");
    heron->answer("снова");
    heron->answer(kStandInSentence);
    feed(32000, false);
    StopInside pause{this};
    heron->hold(&pauseDuringPreview, &pause);
    clock->advance(milliseconds(800));
    EXPECT_TRUE(pause.sawFlag);
    EXPECT_TRUE(heron->events().contains(QStringLiteral("decode-aborted")));
    EXPECT_TRUE(partials.isEmpty());
    EXPECT_TRUE(console.has(QStringLiteral("[rt-whisper] preview cut at a pause after ")));
    EXPECT_FALSE(console.has(QStringLiteral("[rt-whisper] preview aborted by the stop")));
    heron->hold(nullptr, nullptr);
    // The pause's chunk arrives: the flag comes down, and the next preview
    // decodes to its end.
    feed(16000, false);
    clock->advance(milliseconds(800));
    ASSERT_EQ(calls().size(), 2);
    ASSERT_EQ(partials.size(), 1);
    EXPECT_EQ(partials[0].text, QStringLiteral("снова"));
    // The stop is not a pause: its final is never cut.
    awaitFuture(engine->endStream());
    ASSERT_EQ(calls().size(), 3);
    EXPECT_TRUE(calls()[2].hasAbortFlag);  // the cancel's abort flag: the stop never raises it
    ASSERT_EQ(finals.size(), 1);
    EXPECT_EQ(finals[0].text, QString::fromUtf8(kStandInSentence));
}

// Chunks as the capture sends them, with the detector's speech probability
// under every 10 ms: speech, then a pause.
void feedVoiced(RtFixture& f, int samples, float probability, bool endsFinal) {
    AudioChunk c;
    c.samples = QList<float>(samples, probability >= 0.45f ? 0.1f : 0.001f);
    c.speechProbabilities = QList<float>(samples / 160, probability);
    c.frameCount = samples / 160;
    c.timestamp = microseconds(f.t);
    c.metrics.isSilent = probability < 0.45f;
    c.vadConfidence = probability;
    c.isFinal = endsFinal;
    f.engine->pushAudio(c);
    f.t += qint64(samples) * 1000000 / 16000;
}

// While a speculative final stands for everything said, the silence after
// it gets no previews (nothing new to show); speech that resumes drops it
// and the previews follow the session again.
TEST_F(RtFixture, NoPreviewWhileASpeculativeFinalStandsAndPreviewsAgainWhenSpeechResumes) {
    make({{QStringLiteral("n_threads"), 2},
          {QStringLiteral("threads_follow_load"), false},
          {QStringLiteral("speculative_pause_ms"), 90}});
    engine->startStream();
    for (int i = 0; i < 4; ++i) heron->answer("at the pause");
    feedVoiced(*this, 32000, 0.9f, false);
    feedVoiced(*this, 1440, 0.1f, false);
    ASSERT_EQ(calls().size(), 1);
    EXPECT_TRUE(console.has(QStringLiteral("[rt-whisper] decode cpu: purpose=speculative audioMs=2090 wallMs=")));
    for (int tick = 0; tick < 4; ++tick) {
        feedVoiced(*this, 4000, 0.1f, false);
        clock->advance(milliseconds(800));
    }
    EXPECT_EQ(calls().size(), 1);
    feedVoiced(*this, 8000, 0.9f, false);
    clock->advance(milliseconds(800));
    ASSERT_EQ(calls().size(), 2);
    EXPECT_EQ(calls()[1].samples, 3200 + 32000 + 1440 + 16000 + 8000);
    EXPECT_EQ(calls()[1].threads, 1);  // a preview's: half the final's
    EXPECT_TRUE(console.has(QStringLiteral("[rt-whisper] decode cpu: purpose=preview audioMs=3590 wallMs=")));
}

TEST_F(RtFixture, ASpeculativeFinalAtAPauseIsTheFinalWhenNoSpeechFollowsAndIsDiscardedWhenSpeechResumes) {
    // Both decodes on the same threads: a configured count, not this
    // moment's load nor the machine's (unconfigured, the final after the
    // stop takes one thread more than the decodes beside capture on up to
    // four processors); the pause at 90 ms of the smoothed values these
    // chunks carry.
    make({{QStringLiteral("n_threads"), 2},
          {QStringLiteral("threads_follow_load"), false},
          {QStringLiteral("speculative_pause_ms"), 90}});
    // Speech, then a chunk ending in 90 ms of non-speech: the final's decode
    // of the audio so far starts while the key is held, shown as a preview.
    engine->startStream();
    heron->answer("at the pause");
    feedVoiced(*this, 32000, 0.9f, false);
    feedVoiced(*this, 1280, 0.1f, false);  // 80 ms: not yet a pause
    EXPECT_TRUE(calls().isEmpty());
    feedVoiced(*this, 160, 0.1f, false);
    ASSERT_EQ(calls().size(), 1);
    const StubHeronCall speculative = calls()[0];
    EXPECT_EQ(speculative.samples, 3200 + 32000 + 1440);
    EXPECT_TRUE(speculative.hasAbortFlag);  // speech after the pause would cut it; the stop never does
    ASSERT_EQ(partials.size(), 1);
    EXPECT_EQ(partials[0].text, QStringLiteral("at the pause"));
    EXPECT_TRUE(console.has(QStringLiteral("[rt-whisper] speculative final decode start: audioMs=")));
    // More non-speech, then the key's release: that decode is the final,
    // with nothing decoded after the key came up.
    feedVoiced(*this, 8000, 0.1f, false);
    feedVoiced(*this, 1600, 0.2f, false);
    awaitFuture(engine->endStream());
    EXPECT_EQ(calls().size(), 1);
    ASSERT_EQ(finals.size(), 1);
    EXPECT_EQ(finals[0].text, QStringLiteral("at the pause"));
    EXPECT_EQ(finals[0].end, milliseconds(2690));
    EXPECT_TRUE(console.has(QStringLiteral("[rt-whisper] speculative final used: audioMs=2090")));

    // Speech after the pause makes it stale: the final decodes everything.
    engine->startStream();
    heron->answer("at the pause");
    heron->answer("at the pause and after it");
    feedVoiced(*this, 32000, 0.9f, false);
    feedVoiced(*this, 4800, 0.1f, false);
    ASSERT_EQ(calls().size(), 2);
    feedVoiced(*this, 16000, 0.9f, false);
    EXPECT_TRUE(console.has(QStringLiteral("[rt-whisper] speculative final discarded: speech resumed")));
    feedVoiced(*this, 1600, 0.1f, false);
    awaitFuture(engine->endStream());
    ASSERT_EQ(calls().size(), 3);
    EXPECT_EQ(calls()[2].samples, 3200 + 32000 + 4800 + 16000 + 1600);
    ASSERT_EQ(finals.size(), 2);
    EXPECT_EQ(finals[1].text, QStringLiteral("at the pause and after it"));

    // Without speculation the final of the audio up to the pause is the
    // same decode: same threads, window, beam and budget; only the early
    // one can be cut (by speech after its pause).
    awaitFuture(engine->dispose());
    engine.reset();
    make({{QStringLiteral("n_threads"), 2},
          {QStringLiteral("speculative_pause_ms"), 0},
          {QStringLiteral("threads_follow_load"), false}});
    engine->startStream();
    heron->answer("at the pause");
    feedVoiced(*this, 32000, 0.9f, false);
    feedVoiced(*this, 1440, 0.1f, false);
    awaitFuture(engine->endStream());
    ASSERT_EQ(calls().size(), 4);
    const StubHeronCall plain = calls()[3];
    EXPECT_EQ(QString::fromUtf8(plain.entry), QString::fromUtf8(speculative.entry));
    EXPECT_EQ(plain.samples, speculative.samples);
    EXPECT_EQ(plain.threads, speculative.threads);
    EXPECT_EQ(plain.windowMs, speculative.windowMs);
    EXPECT_EQ(plain.beamSize, speculative.beamSize);
    EXPECT_EQ(plain.bestOf, speculative.bestOf);
    EXPECT_EQ(plain.maxTokens, speculative.maxTokens);
    EXPECT_TRUE(plain.hasAbortFlag);  // the cancel's abort flag: the stop never raises it
    ASSERT_EQ(finals.size(), 3);
    EXPECT_EQ(finals[2].text, finals[0].text);

    // A speculative decode that ran to its end without text to show is the
    // final's answer all the same (the same audio gives the same passes):
    // the stop decodes nothing again, and the pause gets no second
    // speculative decode. One the deadline cut leaves the stop to decode
    // everything.
    struct Empty {
        const char* name;
        int code;
        const char* text;
        bool decodedAgain;
    };
    const Empty empties[] = {
        {"nothing heard", 0, "", false},
        {"the loop guard leaves nothing of it", 0, "по-по-по-по-по-по", false},
        {"cut at its deadline", WhisperBindings::kBoundedTimeUp, nullptr, true},
    };
    for (const Empty& e : empties) {
        SCOPED_TRACE(e.name);
        awaitFuture(engine->dispose());
        engine.reset();
        heron.reset();  // no scripted decode left over
        finals.clear();
        partials.clear();
        make();
        const qsizetype before = calls().size();
        engine->startStream();
        heron->queue(e.code);
        if (e.text) heron->segment(e.text);
        heron->answer("heard at the stop");
        feedVoiced(*this, 32000, 0.9f, false);
        feedVoiced(*this, 4800, 0.1f, false);
        feedVoiced(*this, 4800, 0.1f, false);
        ASSERT_EQ(calls().size(), before + 1);
        EXPECT_TRUE(partials.isEmpty());
        awaitFuture(engine->endStream());
        ASSERT_EQ(finals.size(), 1);
        if (e.decodedAgain) {
            ASSERT_EQ(calls().size(), before + 2);
            EXPECT_EQ(calls().last().samples, 3200 + 32000 + 9600);
            EXPECT_EQ(finals[0].text, QStringLiteral("heard at the stop"));
        } else {
            EXPECT_EQ(calls().size(), before + 1);
            EXPECT_EQ(finals[0].text, QString());
            EXPECT_TRUE(console.has(QStringLiteral("[rt-whisper] speculative final used: audioMs=")));
        }
    }

    // A pause whose chunk comes after the key was let go decodes nothing
    // early: the stop's final follows at once.
    finals.clear();
    const qsizetype before = calls().size();
    engine->startStream();
    heron->answer("after the release");
    feedVoiced(*this, 32000, 0.9f, false);
    engine->cutPreview();
    feedVoiced(*this, 4800, 0.1f, false);
    EXPECT_EQ(calls().size(), before);
    awaitFuture(engine->endStream());
    ASSERT_EQ(calls().size(), before + 1);
    EXPECT_EQ(calls().last().samples, 3200 + 32000 + 4800);
    ASSERT_EQ(finals.size(), 1);
    EXPECT_EQ(finals[0].text, QStringLiteral("after the release"));
}

// The shipped search: beams for the speculative final, decoded at a pause
// while the key is held; the final the user waits for after the key came up
// takes the stop's beams. Between dictations the decoder state is let go a
// moment after the final, and made again at the next stream's start.
TEST_F(RtFixture, TheSpeculativeFinalSearchesWithBeamsTheFinalAfterTheKeyWithTheStopsBeams) {
    make({{QStringLiteral("n_threads"), 2},
          {QStringLiteral("threads_follow_load"), false},
          {QStringLiteral("beam_size"), 5},
          {QStringLiteral("stop_beam_size"), 0},
          {QStringLiteral("release_state_when_idle"), 1.0}});
    engine->startStream();
    heron->answer("at the pause");
    feedVoiced(*this, 32000, 0.9f, false);
    feedVoiced(*this, 1600, 0.1f, false);
    ASSERT_EQ(calls().size(), 1);
    EXPECT_EQ(calls()[0].beamSize, 5);
    awaitFuture(engine->endStream());
    ASSERT_EQ(calls().size(), 1);
    ASSERT_EQ(finals.size(), 1);
    EXPECT_EQ(finals[0].text, QStringLiteral("at the pause"));
    EXPECT_FALSE(heron->events().contains(QStringLiteral("release_state")));
    clock->advance(milliseconds(1000));
    EXPECT_EQ(heron->events().count(QStringLiteral("release_state")), 1);

    // Speech up to the key's release: the final decodes after it, greedy.
    engine->startStream();
    EXPECT_EQ(heron->events().last(), QStringLiteral("prepare_state"));
    heron->answer("no pause at all");
    feedVoiced(*this, 32000, 0.9f, false);
    awaitFuture(engine->endStream());
    ASSERT_EQ(calls().size(), 2);
    EXPECT_EQ(calls()[1].beamSize, 0);
    EXPECT_EQ(finals.last().text, QStringLiteral("no pause at all"));
    // A new stream before the release came keeps the state.
    engine->startStream();
    clock->advance(milliseconds(1000));
    EXPECT_EQ(heron->events().count(QStringLiteral("release_state")), 1);
    awaitFuture(engine->cancelStream());
    clock->advance(milliseconds(1000));
    EXPECT_EQ(heron->events().count(QStringLiteral("release_state")), 2);

    // Switched off (as a setting, as the number a tuned-values file holds,
    // or not asked for), the state stays between dictations.
    for (const QVariant off : {QVariant(false), QVariant(0.0), QVariant()}) {
        awaitFuture(engine->dispose());
        engine.reset();
        make(off.isValid() ? QVariantMap{{QStringLiteral("release_state_when_idle"), off}} : QVariantMap{});
        engine->startStream();
        feedVoiced(*this, 32000, 0.9f, false);
        awaitFuture(engine->endStream());
        clock->advance(milliseconds(2000));
        EXPECT_EQ(heron->events().count(QStringLiteral("release_state")), 2) << off.toString().toStdString();
    }
}

TEST_F(RtFixture, WithoutConfiguredThreadsTheDecodesUseTheCoresLessOneUpToFour) {
    make({{"threads_follow_load", false}});
    engine->startStream();
    heron->answer(kStandInSentence);
    feed(16000, true);
    ASSERT_EQ(calls().size(), 1);
    const int automatic = std::clamp(QThread::idealThreadCount() - 1, 1, RealtimeWhisper::kAutoThreads);
    EXPECT_EQ(calls()[0].threads, automatic);
    // After the key's release capture no longer runs beside the final: it
    // takes every processor, up to four.
    engine->startStream();
    heron->answer(kStandInSentence);
    feed(16000, false);
    awaitFuture(engine->endStream());
    ASSERT_EQ(calls().size(), 2);
    EXPECT_EQ(calls()[1].threads, std::clamp(QThread::idealThreadCount(), 1, RealtimeWhisper::kAutoThreads));
    awaitFuture(engine->dispose());
    engine.reset();
    // By default they take no more than the processors free right then.
    make();
    engine->startStream();
    heron->answer(kStandInSentence);
    feed(16000, true);
    ASSERT_EQ(calls().size(), 3);
    EXPECT_GE(calls()[2].threads, 1);
    EXPECT_LE(calls()[2].threads, automatic);
    awaitFuture(engine->dispose());
    engine.reset();
    // A configured count holds for every final, before the stop and after.
    make({{"n_threads", 8}});
    for (const bool atStop : {false, true}) {
        engine->startStream();
        heron->answer(kStandInSentence);
        feed(16000, !atStop);
        if (atStop) awaitFuture(engine->endStream());
    }
    ASSERT_EQ(calls().size(), 5);
    EXPECT_EQ(calls()[3].threads, 8);
    EXPECT_EQ(calls()[4].threads, 8);
}

// Holds the calling thread to the one processor it is on, and gives it its
// processors back at the end.
class OneProcessor {
public:
    OneProcessor() {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneProcessor() { sched_setaffinity(0, sizeof saved_, &saved_); }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

private:
    cpu_set_t saved_;
};

TEST_F(RtFixture, TheLongWindowsAndAgreementStepsTakeOnlyTheFreeProcessorsAsTheShortDecodesDo) {
    // A process held to one processor has no second one free: with the
    // automatic count every decode the strategies are offered runs on one
    // thread (on a loaded machine four threads waiting on each other turned
    // the stop's window decode into minutes); a fixed count stays fixed.
    const int automatic = std::clamp(QThread::idealThreadCount() - 1, 1, RealtimeWhisper::kAutoThreads);
    struct Case {
        const char* name;
        QVariantMap tuning;
        int threads;
    };
    const QList<Case> cases = {
        {"automatic", {}, 1},
        {"automatic, load not followed", {{QStringLiteral("threads_follow_load"), false}}, automatic},
        {"configured", {{QStringLiteral("n_threads"), 3}}, 3},
        {"configured, load followed", {{QStringLiteral("n_threads"), 3}, {QStringLiteral("threads_follow_load"), true}}, 1},
    };
    const std::vector<float> audio(32000, 0.1f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (engine) awaitFuture(engine->dispose());
        engine.reset();
        make(c.tuning);
        const OneProcessor held;
        LongSessionDecoder window(*engine);
        heron->answer(" окно");
        ASSERT_EQ(window.decode(audio, milliseconds(0)).words.size(), 1);
        EXPECT_EQ(heron->lastCall().threads, c.threads) << "the long session's window";
        heron->answer(" шаг");
        ASSERT_EQ(engine->decodeSegments(audio, std::nullopt).size(), 1);
        EXPECT_EQ(heron->lastCall().threads, c.threads) << "the agreement step";
        heron->answer(" итог");
        ASSERT_EQ(engine->decodeText(audio), QStringLiteral("итог"));
        EXPECT_EQ(heron->lastCall().threads, c.threads) << "the final";
    }
}

TEST_F(RtFixture, OnlyTheShortRoadKeepsTheCountItsStartTookAgreementStepsCountEachTimeAfresh) {
    // The count is taken while every processor is allowed; then the process
    // is held to one. A continuous dictation spans minutes of changing load:
    // its steps see the one processor at once.
    SessionContext secondary;
    secondary.dualSecondary = true;
    make({}, secondary);
    engine->startStream();
    ASSERT_TRUE(log().contains(QStringLiteral("[ROUTING] decision=continuousAgreement"))) << log().toStdString();
    const OneProcessor held;
    heron->answer(" шаг");
    ASSERT_EQ(engine->decodeSegments(std::vector<float>(32000, 0.1f), std::nullopt).size(), 1);
    EXPECT_EQ(heron->lastCall().threads, 1);
}

TEST_F(RtFixture, WithPreviewsOffThereAreNoPartialsAndTheSameFinal) {
    make({{QStringLiteral("short_preview_enabled"), false}});
    engine->startStream();
    heron->answer(kStandInSentence);
    feed(16000 * 3, false);
    clock->advance(milliseconds(5000));
    feed(kChunk, true);
    EXPECT_TRUE(partials.isEmpty());
    ASSERT_EQ(calls().size(), 1);
    ASSERT_EQ(finals.size(), 1);
    EXPECT_EQ(finals[0].text, QString::fromUtf8(kStandInSentence));
}

TEST_F(RtFixture, FinalLinesCutTheTextAndRejectedTextsAreCutShorter) {
    make({{QStringLiteral("short_preview_enabled"), false}});
    engine->startStream();
    QString longText;
    for (int i = 0; longText.size() < 200; ++i) longText += QStringLiteral("слово%1 ").arg(i);
    longText = longText.trimmed();
    heron->answer(longText.toUtf8().constData());
    feed(32000, true);
    EXPECT_TRUE(log().contains(QStringLiteral("[SHORT] FINAL: \"") + longText.left(160) +
                               QStringLiteral("...\" (trigger=speechEnd, audioMs=2000, decodeMs=0)")));
    QString rejected = QStringLiteral("Спасибо за просмотр");
    heron->answer(rejected.toUtf8().constData());
    feed(32000, true);
    EXPECT_TRUE(log().contains(QStringLiteral("[SHORT] decode rejected by HallucinationGuard (trigger=speechEnd, "
                                              "raw=\"Спасибо за просмотр\", ms=0)")));
    ASSERT_EQ(finals.size(), 2);
    EXPECT_EQ(finals[1].text, QString());
}

// The stop from the main loop while the engine's worker is inside a preview:
// the preview is cut at once (its text never shown), and the final of all
// the audio follows it.
struct HeldUntilCut {
    HeronStandIn* heron;
    std::atomic<bool> entered{false};
    std::atomic<bool> cut{false};
};
// Holds the first decode that polls an abort flag until the flag is raised;
// the others run through.
void holdPreviewUntilCut(void* arg) {
    auto* h = static_cast<HeldUntilCut*>(arg);
    const int32_t* flag = h->heron->abortFlag();
    if (!flag || h->entered.exchange(true)) return;  // the final, or a later decode
    // Bounded, so a stop that never comes fails the test instead of hanging it.
    for (int i = 0; i < 20000 && !__atomic_load_n(flag, __ATOMIC_RELAXED); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    h->cut = __atomic_load_n(flag, __ATOMIC_RELAXED) != 0;
}

// Realtime whisper on the stand-in, in its engine worker behind the proxy the
// program uses, previewing every 20 ms.
struct ProxiedRealtimeWhisper {
    explicit ProxiedRealtimeWhisper(HeronStandIn& heron, bool previews = true)
        : proxy(SttEngineType::realtimeWhisper, QString(), std::nullopt, creator(heron.bindings, previews)) {
        QObject::connect(&proxy, &SttEngine::finalResults, [this](const FinalResult& r) { finals << r; });
        QObject::connect(&proxy, &SttEngine::partialResults, [this](const PartialResult& r) { partials << r; });
        awaitFuture(proxy.init({}));
    }
    static SttIsolate::EngineCreator creator(std::shared_ptr<WhisperBindings> bindings, bool previews) {
        return [bindings, previews](const SttWorkerArgs&, FfiLoader&) -> QFuture<std::shared_ptr<SttEngine>> {
            auto engine = std::make_shared<RealtimeWhisper>(bindings);
            EngineConfig config;
            config.modelPath = QStringLiteral("/models/ggml-base.bin");
            config.language = QStringLiteral("en");
            config.tuning = {{QStringLiteral("short_preview_interval_ms"), 20},
                             {QStringLiteral("short_preview_enabled"), previews}};
            return engine->init(config).then([engine](QFuture<void> f) -> std::shared_ptr<SttEngine> {
                f.waitForFinished();
                return engine;
            });
        };
    }
    QList<FinalResult> finals;
    QList<PartialResult> partials;
    IsolateSttEngine proxy;  // after the lists its results go to, so it goes first
};

// A toggle dictation whose audio comes faster than its long session's
// decodes (40 s at once, each window's decode 20 ms): the strategy says it
// is behind real time, and that goes through the engine's worker to the
// proxy; the stop decodes the whole backlog, and the proxy hears that the
// dictation is no longer behind.
TEST(RealtimeWhisperInAWorker, ALongDictationBehindRealTimeSaysSoThroughTheProxyAndTheStopHearsEveryWord) {
    HeronStandIn heron;
    QTemporaryDir spill;
    QTemporaryDir logDir;
    auto logger = FileLogger::openPath(logDir.filePath(QStringLiteral("debug.log")));
    std::shared_ptr<WhisperBindings> bindings = heron.bindings;
    // Word k at [k s + 200 ms, k s + 700 ms), each sample the second it lies in.
    LongWhisperSlidingSession::WindowDecoder slow = [](std::span<const float> s, microseconds offset,
                                                       const std::optional<QString>&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QList<TimedWord> words;
        const qint64 fromMs = offset.count() / 1000;
        const qint64 toMs = fromMs + qint64(s.size()) / 16;
        for (qint64 k = 0; k * 1000 + 700 <= toMs; ++k) {
            if (k * 1000 + 200 < fromMs) continue;
            const int heard = int(s[std::size_t((k * 1000 + 450 - fromMs) * 16)]);
            words << TimedWord{QStringLiteral("word") + QString::number(heard), microseconds((k * 1000 + 200) * 1000),
                               microseconds((k * 1000 + 700) * 1000), 0.9, true};
        }
        return WhisperDecodeResult{words};
    };
    SttIsolate::EngineCreator creator = [&](const SttWorkerArgs&, FfiLoader&) -> QFuture<std::shared_ptr<SttEngine>> {
        RealtimeWhisper::StrategyMaker maker = [&](RoutingDecision, RealtimeWhisper& e) -> std::unique_ptr<WhisperStrategy> {
            return std::make_unique<LongContinuousStrategy>(slow, spill.path(), HallucinationGuard(),
                                                            LongWhisperSlidingSession::CommittedPrompt(), logger, 50,
                                                            e.clock());
        };
        auto engine = std::make_shared<RealtimeWhisper>(bindings, std::nullopt, spill.path(), logger, nullptr,
                                                        RealtimeWhisper::TermSource(), SttEngineType::realtimeWhisper,
                                                        nullptr, maker);
        EngineConfig config;
        config.modelPath = QStringLiteral("/models/ggml-base.bin");
        config.language = QStringLiteral("en");
        config.tuning = {{QStringLiteral("short_preview_enabled"), false}};
        return engine->init(config).then([engine](QFuture<void> f) -> std::shared_ptr<SttEngine> {
            f.waitForFinished();
            return engine;
        });
    };
    QList<std::pair<bool, qint64>> backlog;
    QList<FinalResult> finals;
    IsolateSttEngine proxy(SttEngineType::realtimeWhisper, QString(), std::nullopt, creator);
    QObject::connect(&proxy, &SttEngine::decodeBacklogChanged,
                     [&](bool behind, qint64 ms) { backlog << std::pair{behind, ms}; });
    QObject::connect(&proxy, &SttEngine::finalResults, [&](const FinalResult& r) { finals << r; });
    awaitFuture(proxy.init({}));
    proxy.startStream();
    constexpr int kSeconds = 40;
    for (int i = 0; i < kSeconds * 16000; i += kChunk) {
        AudioChunk c;
        c.samples = QList<float>(kChunk);
        for (int j = 0; j < kChunk; ++j) c.samples[j] = float((i + j) / 16000);
        c.frameCount = kChunk / 160;
        c.timestamp = microseconds(qint64(i) * 1000000 / 16000);
        c.vadConfidence = 0.9;
        c.metrics.isSilent = false;
        proxy.pushAudio(c);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !backlog.isEmpty(); }, 20000));
    EXPECT_TRUE(backlog.first().first);
    EXPECT_GT(backlog.first().second, LongContinuousStrategy::kBehindMs);
    awaitFuture(proxy.endStream(), 20000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finals.isEmpty(); }, 20000));
    QStringList expected;
    for (int k = 0; k < kSeconds; ++k) expected << QStringLiteral("word") + QString::number(k);
    EXPECT_EQ(finals.last().text, expected.join(u' '));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !backlog.last().first; }, 20000));
    EXPECT_EQ(backlog.last(), (std::pair<bool, qint64>{false, 0}));
    logger->flush();
    EXPECT_TRUE(readTextFile(logDir.filePath(QStringLiteral("debug.log")))
                    .contains(QStringLiteral("[LONG] ⚠ decodes behind real time: backlog=")));
    awaitFuture(proxy.dispose(), 20000);
}

TEST(RealtimeWhisperInAWorker, TheStopCutsAPreviewInFlightAndTheFinalFollows) {
    HeronStandIn heron;
    ProxiedRealtimeWhisper rig(heron);
    IsolateSttEngine& proxy = rig.proxy;
    QList<FinalResult>& finals = rig.finals;
    QList<PartialResult>& partials = rig.partials;
    heron.answer("обрывок");
    heron.answer(kStandInSentence);
    HeldUntilCut held{&heron};
    heron.hold(&holdPreviewUntilCut, &held);
    proxy.startStream();
    for (int i = 0; i < 16000 / kChunk; ++i) {
        AudioChunk c;
        c.samples = QList<float>(kChunk, 0.1f);
        c.frameCount = kChunk / 160;
        c.timestamp = microseconds(qint64(i) * kChunk * 1000000 / 16000);
        c.vadConfidence = 0.9;
        c.metrics.isSilent = false;
        proxy.pushAudio(c);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.entered.load(); }, 20000));
    // The stop cuts the preview before it waits for the capture to end.
    proxy.cutPreview();
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.cut.load(); }, 20000));
    awaitFuture(proxy.endStream(), 20000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finals.isEmpty(); }, 20000));
    EXPECT_TRUE(held.cut.load());
    EXPECT_TRUE(partials.isEmpty());
    EXPECT_EQ(finals[0].text, QString::fromUtf8(kStandInSentence));
    const QList<StubHeronCall> calls = heron.calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_TRUE(calls[0].hasAbortFlag);
    EXPECT_TRUE(calls[1].hasAbortFlag);  // the cancel's abort flag: the stop never raises it
    EXPECT_EQ(calls[1].samples, 3200 + 16000 / kChunk * kChunk);
    EXPECT_TRUE(heron.events().contains(QStringLiteral("decode-aborted")));
    heron.hold(nullptr, nullptr);
    awaitFuture(proxy.dispose(), 20000);
}

// Holds the first decode with an abort flag until the test opens it, and
// notes whether the flag was up when it let go.
struct HeldFinal {
    HeronStandIn* heron;
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
    std::atomic<bool> abortSeen{false};
};
void holdFinalUntilOpened(void* arg) {
    auto* h = static_cast<HeldFinal*>(arg);
    const int32_t* flag = h->heron->abortFlag();
    if (!flag || h->entered.exchange(true)) return;
    for (int i = 0; i < 20000 && !h->open.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    h->abortSeen = __atomic_load_n(flag, __ATOMIC_RELAXED) != 0;
}

// The final's pass polls the abort flag that the proxy raises at once, ahead
// of every queued command (a cancel, the hang guard): held until the test
// lets it go, the pass then sees it and the final ends with no text; the
// next stream lowers the flag and decodes its own words.
TEST(RealtimeWhisperInAWorker, AnAbortReachesTheFinalsPassInFlightAndTheNextStreamDecodes) {
    HeronStandIn heron;
    ProxiedRealtimeWhisper rig(heron, false);
    IsolateSttEngine& proxy = rig.proxy;
    heron.answer("the given up words");
    heron.answer("the next words");
    HeldFinal held{&heron};
    heron.hold(&holdFinalUntilOpened, &held);
    auto speak = [&proxy] {
        AudioChunk c;
        c.samples = QList<float>(16000, 0.1f);
        c.frameCount = 100;
        c.vadConfidence = 0.9;
        c.metrics.isSilent = false;
        proxy.pushAudio(c);
    };
    proxy.startStream();
    speak();
    QFuture<void> ended = proxy.endStream();
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.entered.load(); }, 20000));
    EXPECT_TRUE(proxy.abortFinal());
    QFuture<void> cancelled = proxy.cancelStream();
    // The next stream's commands queue behind the held pass.
    proxy.startStream();
    speak();
    QFuture<void> next = proxy.endStream();
    EXPECT_FALSE(ended.isFinished());
    held.open = true;
    awaitFuture(ended, 20000);
    awaitFuture(cancelled, 20000);
    awaitFuture(next, 20000);
    EXPECT_TRUE(held.abortSeen.load());
    EXPECT_TRUE(heron.events().contains(QStringLiteral("decode-aborted")));
    QStringList texts;
    for (const FinalResult& f : rig.finals) texts << f.text;
    EXPECT_FALSE(texts.contains(QStringLiteral("the given up words"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("the next words"))) << texts.join(u'|').toStdString();
    const QList<StubHeronCall> calls = heron.calls();
    ASSERT_EQ(calls.size(), 2) << "no retry of the aborted pass";
    EXPECT_TRUE(calls[1].hasAbortFlag);
    heron.hold(nullptr, nullptr);
    awaitFuture(proxy.dispose(), 20000);
}

// The capture's pause chunk reaches the worker while a preview decodes: the
// proxy nudges it, the preview is cut, and the final's early decode of the
// audio up to the pause runs at once and is the final after the release.
TEST(RealtimeWhisperInAWorker, APauseCutsAPreviewInFlightAndItsEarlyFinalIsTheFinal) {
    HeronStandIn heron;
    ProxiedRealtimeWhisper rig(heron);
    IsolateSttEngine& proxy = rig.proxy;
    QList<FinalResult>& finals = rig.finals;
    QList<PartialResult>& partials = rig.partials;
    heron.answer("обрывок");
    heron.answer("at the pause");
    HeldUntilCut held{&heron};
    heron.hold(&holdPreviewUntilCut, &held);
    proxy.startStream();
    auto chunk = [](int samples, float probability, qint64 at) {
        AudioChunk c;
        c.samples = QList<float>(samples, probability >= 0.45f ? 0.1f : 0.001f);
        c.speechProbabilities = QList<float>(samples / 160, probability);
        c.frameCount = samples / 160;
        c.timestamp = microseconds(at * 1000000 / 16000);
        c.vadConfidence = probability;
        c.metrics.isSilent = probability < 0.45f;
        return c;
    };
    proxy.pushAudio(chunk(16000, 0.9f, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.entered.load(); }, 20000));
    proxy.pushAudio(chunk(2560, 0.1f, 16000));  // 160 ms of a pause
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.cut.load(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !partials.isEmpty(); }, 20000));
    EXPECT_EQ(partials.last().text, QStringLiteral("at the pause"));
    awaitFuture(proxy.endStream(), 20000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finals.isEmpty(); }, 20000));
    EXPECT_EQ(finals[0].text, QStringLiteral("at the pause"));
    const QList<StubHeronCall> calls = heron.calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_TRUE(calls[0].hasAbortFlag);
    EXPECT_TRUE(calls[1].hasAbortFlag) << "speech after the pause would cut it";
    EXPECT_EQ(calls[1].samples, 3200 + 16000 + 2560);
    heron.hold(nullptr, nullptr);
    awaitFuture(proxy.dispose(), 20000);
}

// Speech after the pause reaches the worker while the early final of that
// pause decodes: the proxy cuts it at once (not after it, behind which the
// chunk would queue), and the next pause's early final is the final, of the
// whole audio, with nothing decoded after the release.
TEST(RealtimeWhisperInAWorker, SpeechAfterAPauseCutsItsEarlyFinalInFlight) {
    HeronStandIn heron;
    ProxiedRealtimeWhisper rig(heron, false);
    IsolateSttEngine& proxy = rig.proxy;
    heron.answer("the whole sentence");
    heron.answer("the whole sentence");
    HeldUntilCut held{&heron};
    heron.hold(&holdPreviewUntilCut, &held);
    proxy.startStream();
    // As the capture sends them: judged by the raw probability.
    auto chunk = [](int samples, bool speech) {
        AudioChunk c;
        c.samples = QList<float>(samples, speech ? 0.1f : 0.001f);
        // The smoothed values still high through the pause: the raw
        // judgement is what counts.
        c.speechProbabilities = QList<float>(samples / 160, 0.9f);
        c.rawQuietMs = speech ? 0 : samples / 16;
        c.frameCount = samples / 160;
        c.vadConfidence = 0.9;
        c.metrics.isSilent = !speech;
        return c;
    };
    proxy.pushAudio(chunk(16000, true));
    proxy.pushAudio(chunk(960, false));  // 60 ms of a pause
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.entered.load(); }, 20000));
    proxy.pushAudio(chunk(640, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.cut.load(); }, 20000));
    proxy.pushAudio(chunk(960, false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.partials.isEmpty(); }, 20000));
    // More of the pause, the smoothed values still trailing the voice: not
    // speech, so the early final stands.
    proxy.pushAudio(chunk(1600, false));
    awaitFuture(proxy.endStream(), 20000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.finals.isEmpty(); }, 20000));
    EXPECT_EQ(rig.finals[0].text, QStringLiteral("the whole sentence"));
    const QList<StubHeronCall> calls = heron.calls();
    ASSERT_EQ(calls.size(), 2) << "the stop decodes nothing again";
    EXPECT_EQ(calls[0].samples, 3200 + 16000 + 960);
    EXPECT_EQ(calls[1].samples, 3200 + 16000 + 960 + 640 + 960);
    EXPECT_TRUE(heron.events().contains(QStringLiteral("decode-aborted")));
    heron.hold(nullptr, nullptr);
    awaitFuture(proxy.dispose(), 20000);
}

// ---- decodes and prompts -------------------------------------------------

TEST_F(RtFixture, SegmentDecodesChooseTheirEntryPointByTheWrapperAndThePrompt) {
    struct Case {
        const char* stub;
        std::optional<QString> prompt;
        const char* entry;
    };
    const QList<Case> cases = {
        {"libheron.so", std::nullopt, "wrapper_transcribe_tuned"},
        {"libheron.so", QStringLiteral("Словарь: Клод. "), "wrapper_transcribe_tuned"},
        {"libheron-notuned.so", QStringLiteral("Словарь: Клод. "), "wrapper_transcribe_with_prompt"},
        {"libheron-notuned.so", QString(), "wrapper_transcribe"},
    };
    const std::vector<float> audio(32000, 0.1f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        engine.reset();
        heron.reset();
        make({}, std::nullopt, QString::fromLatin1(c.stub));
        heron->queue(0);
        heron->segment(" один два", 30, 150);
        heron->segment(" три", 150, 200);
        const QList<Segment> segments = engine->decodeSegments(audio, c.prompt);
        EXPECT_STREQ(heron->lastCall().entry, c.entry);
        EXPECT_EQ(heron->lastCall().leadingZeros, 3200);
        ASSERT_EQ(segments.size(), 2);
        EXPECT_EQ(segments[0].toString(), QStringLiteral("Segment(\"один два\", 100ms-1300ms)"));
        heron->answer(" первый");
        EXPECT_EQ(engine->decodeText(audio), QStringLiteral("первый"));
        EXPECT_FALSE(engine->isDecoding());
    }
    heron->queue(0);
    heron->segment(" первый");
    heron->segment("  ");
    heron->segment(" второй ");
    EXPECT_EQ(engine->decodeText(audio), QStringLiteral("первый второй"));
    heron->queue(-1);
    EXPECT_FALSE(engine->decodeText(audio).has_value());
    EXPECT_TRUE(engine->decodeSegments({}, std::nullopt).isEmpty());
    LongSessionDecoder window(*engine);
    heron->answer(" окно");
    const auto words = window.decode(audio, milliseconds(3000));
    ASSERT_EQ(words.words.size(), 1);
    EXPECT_EQ(words.words[0].start, milliseconds(3000));
}

TEST_F(RtFixture, PromptsComeFromTheDictionaryOnlyWhenTheyApply) {
    heron = std::make_unique<HeronStandIn>();
    auto builder = std::make_shared<DomainPromptBuilder>();
    QList<TermReplacement> terms;
    auto termsSource = [&terms] { return terms; };
    const QStringList committed = {QStringLiteral("мы"), QStringLiteral("обсудили"), QStringLiteral("план")};
    struct Case {
        bool enabled;
        bool withTerms;
        QString forText;
        std::optional<QString> forCommitted;
    };
    TermReplacement claude;
    claude.replacement = QStringLiteral("Клод");
    const QList<Case> cases = {
        {false, true, QStringLiteral("текст"), QStringLiteral("обсудили план")},
        {true, false, QStringLiteral("текст"), QStringLiteral("обсудили план")},
        {true, true, QStringLiteral("Словарь: Клод. текст"), QStringLiteral("Словарь: Клод. обсудили план")},
    };
    for (const Case& c : cases) {
        terms = c.withTerms ? QList<TermReplacement>{claude} : QList<TermReplacement>{};
        RealtimeWhisper e(heron->bindings, std::nullopt, QString(), nullptr, builder, termsSource,
                          SttEngineType::realtimeWhisper, clock);
        EngineConfig config;
        config.modelPath = QStringLiteral("/m.bin");
        config.tuning = {{QStringLiteral("domain_prompt_enabled"), c.enabled}};
        awaitFuture(e.init(config));
        EXPECT_EQ(e.domainPromptsUsable(), c.enabled && c.withTerms);
        EXPECT_EQ(e.promptForText(QStringLiteral("текст")), c.forText);
        EXPECT_EQ(e.promptForCommitted(committed, 2), c.forCommitted);
        awaitFuture(e.dispose());
    }
}

// ---- init and dispose ----------------------------------------------------

TEST_F(RtFixture, InitReportsItsSettingsAndRefusesASecondInitOrAMissingModel) {
    make({{QStringLiteral("beam_size"), 5}, {QStringLiteral("temperature"), 0.2}});
    EXPECT_TRUE(console.has(QStringLiteral(
        "[rt-whisper] Инициализирован: модель=ggml-base.bin, язык=en, окно=6000мс, шаг=500мс, timestamps=true, "
        "prompt=true, tuned=true, decoder: T=0.20 beam=5 best_of=1, tuning: ")));
    EXPECT_TRUE(log().contains(QStringLiteral("ADR-4 decoder tuning active: T=0.20 beam=5 best_of=1")));
    EXPECT_TRUE(log().contains(QStringLiteral("[AUDIT] NEW INSTANCE id=") + QString::number(engine->instanceId())));
    EngineConfig again;
    again.modelPath = QStringLiteral("/x.bin");
    try {
        awaitFuture(engine->init(again));
        FAIL();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("[RealtimeWhisper] Уже инициализирован. Вызовите dispose() перед повторным init()."));
    }
    heron->failInit(true);
    RealtimeWhisper missing(heron->bindings);
    try {
        awaitFuture(missing.init(again));
        FAIL();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("[RealtimeWhisper] Не удалось загрузить модель: /x.bin"));
    }
    // Plain defaults: no tuning line.
    heron->failInit(false);
    const int before = log().count(QStringLiteral("ADR-4"));
    RealtimeWhisper plain(heron->bindings, std::nullopt, QString(), logger);
    EngineConfig c;
    c.modelPath = QStringLiteral("/m.bin");
    awaitFuture(plain.init(c));
    EXPECT_EQ(log().count(QStringLiteral("ADR-4")), before);
    EXPECT_EQ(plain.spillDir(), QDir::tempPath() + QStringLiteral("/stt-drafts"));
    awaitFuture(plain.dispose());
}

TEST_F(RtFixture, DisposeStopsTheStrategyThenFreesTheContextAndReports) {
    make();
    engine->startStream();
    feed(16000, false);
    awaitFuture(engine->dispose());
    EXPECT_EQ(heron->events().count(QStringLiteral("free")), 1);
    EXPECT_TRUE(log().contains(QStringLiteral("dispose: ресурсы освобождены [AUDIT instance=") +
                               QString::number(engine->instanceId()) + QStringLiteral(", lifetime pushAudio calls=34]")));
    clock->advance(milliseconds(5000));  // no preview after dispose
    EXPECT_TRUE(calls().isEmpty());
    EXPECT_FALSE(engine->isInitialized());
}

struct HeldRt {
    RtFixture* f;
    QFuture<void> dispose;
    QStringList eventsInside;
};
void disposeDuringDecode(void* arg) {
    auto* h = static_cast<HeldRt*>(arg);
    h->dispose = h->f->engine->dispose();
    h->f->clock->advance(milliseconds(6000));
    h->eventsInside = h->f->heron->events();
}

TEST_F(RtFixture, DisposeDuringAHeldPreviewNeverFreesUnderIt) {
    make();
    engine->startStream();
    heron->answer(kStandInSentence);
    feed(16000, false);
    HeldRt held{this, {}, {}};
    heron->hold(&disposeDuringDecode, &held);
    clock->advance(milliseconds(800));  // the preview decode holds
    EXPECT_FALSE(held.eventsInside.contains(QStringLiteral("free")));
    EXPECT_TRUE(log().contains(QStringLiteral("dispose: active inference не завершился за 5s — принудительный free")));
    const QStringList events = heron->events();
    EXPECT_EQ(events.count(QStringLiteral("free")), 1);
    EXPECT_GT(events.indexOf(QStringLiteral("free")), events.indexOf(QStringLiteral("decode-end")));
    EXPECT_TRUE(held.dispose.isFinished());
    EXPECT_TRUE(partials.isEmpty());
    heron->hold(nullptr, nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

// The short dictation hands the guard the speech under the decoded audio:
// the chunks' speech probabilities and whisper's token times. A dictation
// that begins with thanks, said over speech, is final whole; thanks written
// over the silence before any speech is thrown away; and a short reply whose
// one chunk ends on silence (its own figure 0.01) is not taken for silence.
TEST_F(RtFixture, TheGuardWeighsTheSpeechUnderTheWordsOfTheFinal) {
    make({{QStringLiteral("short_preview_enabled"), false}});
    // 3 s, speech from 0.3 s to 2.6 s; the last chunk's own figure is 0.01.
    engine->startStream();
    // Token times in 10 ms, behind the 200 ms pre-pad.
    heron->queue(0);
    heron->segment("Thank you for the report.", 20, 300);
    heron->token(" Thank", 52, 70);
    heron->token(" you", 70, 85);
    heron->token(" for", 85, 100);
    heron->token(" the", 100, 110);
    heron->token(" report.", 110, 180);
    feedSpoken(3000, 300, 2600);
    heron->queue(0);
    heron->segment("Thank you.", 20, 300);
    heron->token(" Thank", 40, 60);
    heron->token(" you.", 60, 80);
    feedSpoken(3000, 1500, 2800);
    heron->queue(0);
    heron->segment("OK.", 20, 100);
    heron->token(" OK.", 50, 80);
    feedSpoken(900, 300, 650);
    ASSERT_EQ(finals.size(), 3);
    EXPECT_EQ(finals[0].text, QStringLiteral("Thank you for the report."));
    EXPECT_EQ(finals[1].text, QString());
    EXPECT_EQ(finals[2].text, QStringLiteral("OK."));
    EXPECT_TRUE(console.has(QStringLiteral("[guard] FINAL REJECTED (hallucination): \"Thank you.\" → Whisper "
                                           "hallucination: \"thank you\" speech=0.00")))
        << console.text().toStdString();
}

// The whisper family's capture holds the silence ahead of the first word
// (up to 5 s) and sends it with the speech. The decode hears the session from
// a second before its first speech, and whisper's first words, timed from the
// start of that audio over the silence left in it, are weighed where the
// speech begins: a dictation that begins with thanks is final whole after any
// held silence. Thanks written over a held silence with no speech after it,
// or over a murmur too short to carry it, is still thrown away.
TEST_F(RtFixture, WordsTimedOverHeldSilenceAreWeighedFromTheFirstSpeech) {
    make({{QStringLiteral("short_preview_enabled"), false}, {QStringLiteral("speculative_pause_ms"), 0}});
    engine->startStream();
    struct Case {
        int leadMs;     // held silence ahead of the speech
        int speechMs;   // then speech for this long, then 300 ms of silence
        const char* expected;
    } const cases[] = {
        {4800, 2700, "Thank you for the report."},
        {1500, 2700, "Thank you for the report."},
        {600, 2700, "Thank you for the report."},
        {4800, 60, ""},
        {4800, 0, ""},
    };
    int decodes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leadMs);
        SCOPED_TRACE(c.speechMs);
        // Timed from the start of the decoded audio, spread over its first
        // 1.6 s (token times in 10 ms, behind the 200 ms pre-pad).
        heron->queue(0);
        heron->segment("Thank you for the report.", 0, 300);
        heron->token(" Thank", 0, 40);
        heron->token(" you", 40, 80);
        heron->token(" for", 80, 120);
        heron->token(" the", 120, 150);
        heron->token(" report.", 150, 180);
        const int totalMs = c.leadMs + c.speechMs + 300;
        const qsizetype before = finals.size();
        feedSpoken(totalMs, c.leadMs, c.speechMs > 0 ? c.leadMs + c.speechMs : -1);
        ASSERT_EQ(finals.size(), before + 1);
        EXPECT_EQ(finals.last().text, QString::fromUtf8(c.expected));
        if (c.speechMs > 0) {
            ASSERT_EQ(calls().size(), ++decodes);
            // From a second before the speech (all of it after less held silence), with the pre-pad.
            const int heardMs = totalMs - std::max(0, c.leadMs - ShortDictationStrategy::kDecodeLeadMs);
            EXPECT_EQ(calls().last().samples, 3200 + heardMs * 16);
        }
    }
}

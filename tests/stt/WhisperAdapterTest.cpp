// The batch whisper engine on the scriptable wrapper stand-in and a manual
// clock: how VAD segments aggregate into decodes, repeat and boundary
// de-duplication, the native decode paths, init, dispose and the language
// the engine passes.
#include "HeronStandIn.h"
#include "audio/AudioChunk.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "runtime/WhisperBindings.h"
#include "stt/EngineConfig.h"
#include "stt/WhisperAdapter.h"
#include "support/LogCapture.h"
#include "support/ManualEngineClock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

struct AdapterFixture : ::testing::Test {
    std::unique_ptr<HeronStandIn> heron;
    std::shared_ptr<ManualEngineClock> clock = std::make_shared<ManualEngineClock>();
    QTemporaryDir logDir;
    std::shared_ptr<FileLogger> logger = FileLogger::openPath(logDir.filePath(QStringLiteral("debug.log")));
    std::unique_ptr<WhisperAdapter> adapter;
    QList<FinalResult> finals;
    int partials = 0;
    bool closed = false;
    // Runs on across feed() calls, so consecutive segments get consecutive times. It starts at one
    // second, which is where the 1'000'000 in the expected result times comes from.
    qint64 t = 1'000'000;  // the next chunk's timestamp, µs
    LogCapture console;

    void make(const QString& stub = QStringLiteral("libheron.so"), const QVariantMap& tuning = {},
              std::optional<QString> language = QStringLiteral("ru"),
              SttEngineType type = SttEngineType::whisper, bool start = true) {
        if (!heron) heron = std::make_unique<HeronStandIn>(stub);
        adapter = std::make_unique<WhisperAdapter>(heron->bindings, logger, type, clock);
        // Connected before init() and startStream(), so no result can be published unseen.
        QObject::connect(adapter.get(), &SttEngine::finalResults, [this](const FinalResult& r) { finals << r; });
        QObject::connect(adapter.get(), &SttEngine::partialResults, [this](const PartialResult&) { ++partials; });
        QObject::connect(adapter.get(), &SttEngine::resultsClosed, [this] { closed = true; });
        EngineConfig config;
        config.modelPath = heron->sandboxPath(QStringLiteral("ggml-test.bin"));
        config.language = language;
        config.tuning = tuning;
        awaitFuture(adapter->init(config));
        if (start) adapter->startStream();
    }
    void TearDown() override {
        EXPECT_EQ(partials, 0) << "the batch engine publishes finals only";
        // Null when a test never called make() or has reset the adapter itself. Disposing a second
        // time is allowed, so tests may also dispose on their own.
        if (adapter) awaitFuture(adapter->dispose());
    }

    // Pushes samples in 30 ms chunks (the last one shorter when needed),
    // marking the last chunk final when asked.
    void feed(int samples, bool endsFinal, float amplitude = 0.1f) {
        int left = samples;
        while (left > 0) {
            // kChunk is 480 samples, 30 ms at 16 kHz. For example, 16,000 samples become 33 full
            // chunks and one of 160.
            const int n = std::min(kChunk, left);
            AudioChunk c;
            c.samples.resize(n);
            // One sample lasts 62.5 µs, so t / 62 is roughly the running sample number, and the
            // sine carries on from chunk to chunk instead of restarting.
            for (int i = 0; i < n; ++i) c.samples[i] = amplitude * float(std::sin(0.05 * double(t / 62 + i)));
            // With amplitude 0 the samples stay exact zeros, which is how a test feeds true
            // silence.
            if (amplitude != 0.0f) {
                // never an exact zero inside speech, so the stand-in counts
                // leading zeros and gaps exactly
                for (float& s : c.samples) {
                    if (s == 0.0f) s = 1e-4f;
                }
            }
            // A frame is 160 samples, 10 ms, so a full chunk has 3. A shorter last chunk rounds
            // down.
            c.frameCount = n / 160;
            c.timestamp = microseconds(t);
            left -= n;
            // Only the chunk that uses up the samples can be final, so one feed() call closes at
            // most one segment.
            c.isFinal = endsFinal && left == 0;
            adapter->pushAudio(c);
            // Moves on by the chunk's own length: 480 samples add 30,000 µs.
            t += qint64(n) * 1000000 / 16000;
        }
    }
    QString log() {
        // Without the flush, lines still held by the logger would be missing from the file.
        logger->flush();
        return readTextFile(logDir.filePath(QStringLiteral("debug.log")));
    }
    int decodes() const { return int(heron->calls().size()); }
};

// Runs of zero and non-zero samples, as (isZero, length) pairs.
QList<std::pair<bool, int>> runs(const std::vector<float>& samples) {
    QList<std::pair<bool, int>> out;
    for (float s : samples) {
        const bool zero = s == 0.0f;
        // A change of kind, or the very first sample, opens a run of length 0, and the line below
        // then counts the sample itself. The samples 0, 0, 0.1 give (true, 2), (false, 1).
        if (out.isEmpty() || out.last().first != zero) out << std::pair{zero, 0};
        out.last().second += 1;
    }
    return out;
}

// ---- aggregation ---------------------------------------------------------

TEST_F(AdapterFixture, AnOpenSegmentIsDecodedAtTwoSecondsAndNeverBelowOne) {
    make();
    heron->answer(kStandInSentence);
    feed(31680, false);  // 1.98 s: below the medium threshold, nothing yet
    EXPECT_EQ(decodes(), 0);
    feed(kChunk, false);  // 32,160 samples
    ASSERT_EQ(decodes(), 1);
    const StubHeronCall call = heron->lastCall();
    // The engine puts 3200 zeros, 200 ms, in front of the audio it passes to the native decode.
    EXPECT_EQ(call.samples, 3200 + 32160);
    EXPECT_EQ(call.leadingZeros, 3200);
    ASSERT_EQ(finals.size(), 1);
    EXPECT_EQ(finals[0].text, QString::fromUtf8(kStandInSentence));
    EXPECT_EQ(finals[0].start, microseconds(1'000'000));
    // 32,160 samples last 2.01 s. The times cover the fed audio only, without the 200 ms put in
    // front.
    EXPECT_EQ(finals[0].end, microseconds(1'000'000 + 2'010'000));
    EXPECT_EQ(finals[0].decodeType, SttDecodeType::whisper);
    // This line counts the samples before the leading zeros are added.
    EXPECT_TRUE(log().contains(QStringLiteral("transcribe: 32160smp (RMS=")));
    EXPECT_TRUE(log().contains(QStringLiteral("final: \"") + QString::fromUtf8(kStandInSentence)));
}

TEST_F(AdapterFixture, TheAggregationCapForcesADecodeAtSeventyTwoThousandSamples) {
    // Both thresholds are raised far above the cap, so nothing but the cap can start a decode
    // here.
    make(QStringLiteral("libheron.so"), {{QStringLiteral("medium_threshold"), 200000},
                                         {QStringLiteral("long_threshold"), 200000}});
    heron->answer(kStandInSentence);
    // 149 chunks of 480. One more makes exactly 72,000 samples, 4.5 s.
    feed(71520, false);
    EXPECT_EQ(decodes(), 0);
    feed(kChunk, false);
    ASSERT_EQ(decodes(), 1);
    EXPECT_EQ(heron->lastCall().samples, 3200 + 72000);
    EXPECT_TRUE(log().contains(QStringLiteral("max aggregation reached: 72000smp, force transcribe")));
}

TEST_F(AdapterFixture, AShortFinalSegmentWaitsOneSecondBehindThreeHundredMillisecondsOfSilence) {
    make();
    heron->answer(kStandInSentence);
    // Saved now because feed() moves t forward.
    const qint64 start = t;
    feed(4800, true);  // 0.3 s, closed by the VAD
    EXPECT_EQ(decodes(), 0);
    EXPECT_TRUE(log().contains(QStringLiteral("short segment aggregated: 4800smp (300ms), waiting for more speech")));
    // Stopping one millisecond short and then adding it pins the timer to exactly 1000 ms.
    clock->advance(milliseconds(999));
    EXPECT_EQ(decodes(), 0);
    clock->advance(milliseconds(1));
    ASSERT_EQ(decodes(), 1);
    // Leading zeros, then the 0.3 s of speech, then 4800 zeros, which is 300 ms of silence added
    // behind the closed segment.
    EXPECT_EQ(runs(heron->lastSamples()), (QList<std::pair<bool, int>>{{true, 3200}, {false, 4800}, {true, 4800}}));
    ASSERT_EQ(finals.size(), 1);
    EXPECT_EQ(finals[0].start, microseconds(start));
    EXPECT_EQ(finals[0].end, microseconds(start + 300'000));  // its last real chunk, not the timer
    // The count includes the added silence: 4800 + 4800.
    EXPECT_TRUE(log().contains(QStringLiteral("flush timer fired: 9600smp")));
    EXPECT_TRUE(log().contains(QStringLiteral("final(flush): \"")));
}

TEST_F(AdapterFixture, SpeechWithinTheFlushSecondJoinsTheShortSegment) {
    make();
    heron->answer(kStandInSentence);
    feed(4800, true);
    clock->advance(milliseconds(500));
    // The clock drives the flush timer while t stamps the chunks, so a pause in speech has to move
    // both.
    t += 500'000;
    feed(6400, true);  // 0.4 s more, closed: 16,000 samples in all
    // 4800 speech + 4800 silence + 6400 speech is 16,000 samples, one second, so the segment is
    // decoded as it closes, without any timer.
    ASSERT_EQ(decodes(), 1);
    EXPECT_EQ(runs(heron->lastSamples()),
              (QList<std::pair<bool, int>>{{true, 3200}, {false, 4800}, {true, 4800}, {false, 6400}}));
    EXPECT_TRUE(log().contains(QStringLiteral("flush timer cancelled — new speech")));
    // Well past the first timer's due time: had it not been cancelled, a second decode would show
    // up here.
    clock->advance(milliseconds(3000));
    EXPECT_EQ(decodes(), 1);
    EXPECT_EQ(finals.size(), 1);
}

TEST_F(AdapterFixture, TwoShortFinalSegmentsDecodeOnceWithTheSilenceBetweenThem) {
    // Padding counts toward the minimum: the second segment completes it.
    make();
    heron->answer(kStandInSentence);
    feed(3200, true);
    feed(3200, true);
    ASSERT_EQ(decodes(), 1);
    // The clock has not moved, so closing the second segment started this decode by itself. The
    // silence stands between the two parts, and none follows the last one.
    EXPECT_EQ(runs(heron->lastSamples()),
              (QList<std::pair<bool, int>>{{true, 3200}, {false, 3200}, {true, 4800}, {false, 3200}}));
    clock->advance(milliseconds(2000));
    EXPECT_EQ(decodes(), 1);
    EXPECT_EQ(finals.size(), 1);
}

TEST_F(AdapterFixture, CancelDropsAWaitingSegmentWithoutAFinal) {
    make();
    feed(4800, true);
    awaitFuture(adapter->cancelStream());
    // Twice the flush delay, which shows that the cancel dropped the waiting timer along with the
    // audio.
    clock->advance(milliseconds(2000));
    EXPECT_EQ(decodes(), 0);
    EXPECT_TRUE(finals.isEmpty());
    feed(32160, false);  // outside a stream: ignored
    EXPECT_EQ(decodes(), 0);
}

// ---- de-duplication ------------------------------------------------------

TEST_F(AdapterFixture, TheFirstRepeatOfAnAutomaticDecodePassesTheSecondIsSuppressed) {
    make();
    // One queued answer for each of the three decodes below.
    for (int i = 0; i < 3; ++i) heron->answer(kStandInSentence);
    feed(32160, false);
    feed(32160, false);
    feed(32160, false);
    // All three reach the native decode. Suppression works on the resulting text, so it saves no
    // decoding time.
    EXPECT_EQ(decodes(), 3);
    // The first text and its first repeat. The number in the log line counts repeats, so the third
    // identical text is #2.
    ASSERT_EQ(finals.size(), 2);
    EXPECT_EQ(finals[1].text, QString::fromUtf8(kStandInSentence));
    EXPECT_TRUE(log().contains(QStringLiteral("repeat suppressed #2: \"")));
    EXPECT_TRUE(log().contains(QStringLiteral("reject (no emit, mustEmit=false): cross-chunk-dedup")));
}

TEST_F(AdapterFixture, WordsRepeatingTheEndOfThePreviousFinalAreDropped) {
    make();
    heron->answer("мы пошли в магазин");
    heron->answer("магазин и купили хлеб");
    // One second closed by a final chunk is long enough to be decoded at once, so each call gives
    // one decode.
    feed(16000, true);
    feed(16000, true);
    ASSERT_EQ(finals.size(), 2);
    EXPECT_EQ(finals[1].text, QStringLiteral("и купили хлеб"));
    // Only "магазин" is cut, since it ends the previous text and starts this one. The logged tail
    // is the last three words of the previous text.
    EXPECT_TRUE(log().contains(QStringLiteral("boundary-dedup #1: orig=\"магазин и купили хлеб\" → trimmed=\"и купили "
                                              "хлеб\" (prev_tail=\"пошли в магазин\")")));
    // The trim count is reported only when the stream ends.
    awaitFuture(adapter->endStream());
    EXPECT_TRUE(log().contains(QStringLiteral("endStream: buf=0, streaming=true")));
    EXPECT_TRUE(log().contains(QStringLiteral("session summary: boundary-dedup trims=1")));
}

TEST_F(AdapterFixture, AChunkThatOnlyRepeatsThePreviousEndGivesNoTextEmptyWhenItClosesASegment) {
    make();
    heron->answer("мы пошли в магазин");
    heron->answer("в магазин");
    heron->answer("в магазин");
    feed(16000, true);
    feed(32160, false);  // automatic decode: nothing at all
    EXPECT_EQ(finals.size(), 1);
    feed(16000, true);   // closed segment: one empty final
    // An automatic decode may stay silent, but a closed segment owes its listener a result, so the
    // same overlap now gives an empty final.
    ASSERT_EQ(finals.size(), 2);
    EXPECT_EQ(finals[1].text, QString());
    EXPECT_TRUE(log().contains(QStringLiteral("boundary-dedup: whole chunk overlaps previous — skip emit")));
    EXPECT_TRUE(console.has(QStringLiteral("[SttFinalizePipeline] WARN empty emit (mustEmit=true): boundary-overlap-full")));
}

TEST(WhisperBoundaryOverlap, TrimsTheShortestMatchingRunOfUpToFiveWords) {
    struct Case {
        const char* text;
        const char* previous;
        const char* expected;
    };
    // The trimmed words must both start the text and end the previous one. In "b c d e f tail"
    // after "a b c d e f", five words go and "tail" stays. With six words in common, no run of one
    // to five matches both ends, so the text comes back whole.
    const Case cases[] = {
        {"магазин и купили хлеб", "мы пошли в магазин", "и купили хлеб"},
        {"в магазин", "мы пошли в магазин", ""},
        {"В МАГАЗИН, и домой", "мы пошли в магазин.", "и домой"},  // case and punctuation
        {"ещё раз", "сказал еще", "раз"},                            // ё as е
        {"a b c d e f g", "x a b c d e f", "a b c d e f g"},         // six words overlap: beyond the limit
        {"b c d e f tail", "a b c d e f", "tail"},                   // five
        {"новый текст", "", "новый текст"},
        {"", "что-то", ""},
        {"совсем другое", "мы пошли в магазин", "совсем другое"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WhisperAdapter::trimBoundaryOverlap(QString::fromUtf8(c.text), QString::fromUtf8(c.previous)),
                  QString::fromUtf8(c.expected))
            << c.text << " after " << c.previous;
    }
}

TEST_F(AdapterFixture, ASilentAutomaticDecodeIsOwedAsOneEmptyFinalAtTheSegmentEnd) {
    make();
    // Amplitude 0 makes the RMS exactly 0, while the length is enough to start an automatic
    // decode.
    feed(32160, false, 0.0f);
    EXPECT_EQ(decodes(), 0);  // skipped, never decoded
    EXPECT_TRUE(log().contains(QStringLiteral("silence skip: RMS=0.0000")));
    EXPECT_TRUE(finals.isEmpty());
    awaitFuture(adapter->endSegment());
    ASSERT_EQ(finals.size(), 1);
    EXPECT_EQ(finals[0].text, QString());
    // The empty final has no length: both times are the end of the last chunk fed, 2.01 s after
    // the start.
    EXPECT_EQ(finals[0].start, finals[0].end);
    EXPECT_EQ(finals[0].end, microseconds(1'000'000 + 2'010'000));
    EXPECT_TRUE(console.has(QStringLiteral("WARN empty emit (mustEmit=true): aggregation-consumed")));
    // The owed final is paid once; a second call with nothing new adds none.
    awaitFuture(adapter->endSegment());
    EXPECT_EQ(finals.size(), 1);
}

TEST_F(AdapterFixture, RawModePublishesTheUnfilteredTextAndNothingForAnEmptyDecode) {
    make();
    adapter->setRawMode(true);
    EXPECT_TRUE(log().contains(QStringLiteral("Raw mode: ON")));
    heron->answer("Спасибо за просмотр");
    // A decode that succeeds but returns no segments, used by the second feed() below.
    heron->queue(0);  // no segments
    feed(16000, true);
    ASSERT_EQ(finals.size(), 1);
    EXPECT_EQ(finals[0].text, QStringLiteral("Спасибо за просмотр"));
    // The log sets the raw text beside what the filter would have made of it. Here the filter
    // would have rejected the text, yet it was published above.
    EXPECT_TRUE(log().contains(QStringLiteral(
        "[RAW] COMPARISON: raw=\"Спасибо за просмотр\" vs would-be-filtered=[REJECTED]")));
    // A closed segment too, but raw mode pays no empty final for it, unlike the filtered mode.
    feed(16000, true);
    EXPECT_EQ(finals.size(), 1);
    EXPECT_TRUE(log().contains(QStringLiteral("[RAW] Empty result after ")));
    adapter->setRawMode(false);
    EXPECT_TRUE(log().contains(QStringLiteral("Raw mode: OFF")));
}

// ---- native decode -------------------------------------------------------

TEST(WhisperAdapterDecode, PathsByTheWrapperAndTheThreeTuningSettings) {
    struct Case {
        const char* stub;
        QVariantMap tuning;
        bool stateFails;
        const char* entry;
        float temperature;
        int beam, bestOf;
    };
    // Settings equal to the defaults (beam 0, best_of 1, temperature 0) keep the plain function,
    // and any other value selects the tuned one, even beam_size 1. Fractions are cut, so best_of
    // 2.9 becomes 2. The plain functions take none of the three, so their rows expect 0. Without a
    // decoder state the names lose "_with_state", and the bare wrapper, which has no tuned
    // function, decodes plainly in spite of beam_size 5.
    const QList<Case> cases = {
        {"libheron.so", {}, false, "wrapper_transcribe_with_state", 0, 0, 0},
        {"libheron.so", {{"beam_size", 0}, {"best_of", 1}, {"temperature", 0.0}}, false,
         "wrapper_transcribe_with_state", 0, 0, 0},
        {"libheron.so", {{"beam_size", 5}}, false, "wrapper_transcribe_tuned_with_state", 0, 5, 1},
        {"libheron.so", {{"beam_size", 1}}, false, "wrapper_transcribe_tuned_with_state", 0, 1, 1},
        {"libheron.so", {{"temperature", 0.2}}, false, "wrapper_transcribe_tuned_with_state", 0.2f, 0, 1},
        {"libheron.so", {{"best_of", 2.9}}, false, "wrapper_transcribe_tuned_with_state", 0, 0, 2},
        {"libheron.so", {}, true, "wrapper_transcribe", 0, 0, 0},
        {"libheron-nostates.so", {}, false, "wrapper_transcribe", 0, 0, 0},
        {"libheron-nostates.so", {{"beam_size", 5}}, false, "wrapper_transcribe_tuned", 0, 5, 1},
        {"libheron-bare.so", {{"beam_size", 5}}, false, "wrapper_transcribe", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stub) + " " + c.entry);
        HeronStandIn heron{QString::fromLatin1(c.stub)};
        // Has to come before init(), which is where the engine asks for its decoder state.
        heron.failState(c.stateFails);
        auto clock = std::make_shared<ManualEngineClock>();
        // The engine also runs with no file logger at all.
        WhisperAdapter adapter(heron.bindings, nullptr, SttEngineType::whisper, clock);
        EngineConfig config;
        config.modelPath = QStringLiteral("/models/ggml-test.bin");
        config.language = QStringLiteral("en");
        config.tuning = c.tuning;
        // Added to every row. The first row still takes the plain function, so the thread count
        // does not count as tuning.
        config.tuning.insert(QStringLiteral("n_threads"), 3);
        awaitFuture(adapter.init(config));
        // The expected function's name tells whether this row should have a state.
        EXPECT_EQ(adapter.hasState(), QString::fromLatin1(c.entry).contains(QStringLiteral("state")));
        adapter.startStream();
        heron.answer("the plan for next week is ready");
        AudioChunk chunk;
        // One second, marked final below, so the decode happens inside pushAudio() and lastCall()
        // is ready right after it.
        chunk.samples = QList<float>(16000, 0.1f);
        chunk.isFinal = true;
        adapter.pushAudio(chunk);
        const StubHeronCall call = heron.lastCall();
        EXPECT_STREQ(call.entry, c.entry);
        EXPECT_EQ(call.samples, 3200 + 16000);
        EXPECT_EQ(call.leadingZeros, 3200);
        EXPECT_STREQ(call.language, "en");
        EXPECT_EQ(call.threads, 3);
        EXPECT_FLOAT_EQ(call.temperature, c.temperature);
        EXPECT_EQ(call.beamSize, c.beam);
        EXPECT_EQ(call.bestOf, c.bestOf);
        EXPECT_EQ(call.hasPrompt, 0);
        EXPECT_EQ(call.state != nullptr, adapter.hasState());
        awaitFuture(adapter.dispose());
    }
}

TEST_F(AdapterFixture, AFailedNativeDecodeClosesTheSegmentWithAnEmptyFinal) {
    make();
    // Two failing native calls, one for each feed() below.
    heron->queue(-3);
    heron->queue(-3);
    feed(32160, false);  // automatic: nothing
    EXPECT_TRUE(finals.isEmpty());
    // The failed automatic decode published nothing. Closing the segment must still give a result,
    // so its failure comes out as one empty final.
    feed(16000, true);
    ASSERT_EQ(finals.size(), 1);
    EXPECT_EQ(finals[0].text, QString());
    EXPECT_TRUE(console.has(QStringLiteral("WARN empty emit (mustEmit=true): empty-decode")));
}

TEST_F(AdapterFixture, DecodeJoinsSegmentsWithoutASeparatorAndKeepsWordsOnlyWhenAllAreTimed) {
    make();
    heron->queue(0);
    // Times are in units of 10 ms and count from the start of the padded audio.
    heron->segment(" Moscow", 0, 50);
    heron->token(" Mos", 20, 35);
    // No leading space, so this token continues the word before it: " Mos" and "cow" make one word
    // lasting from 20 to 50.
    heron->token("cow", 35, 50);
    heron->segment(" is big", 50, 100);
    heron->token(" is", 50, 60);
    heron->token(" big", 60, 100);
    // One second in an open segment is below the two-second threshold, so the audio stays in the
    // buffer. decodeBuffer() does not use it up, which lets the three calls below work on the same
    // samples.
    feed(16000, false);
    auto transcript = adapter->decodeBuffer();
    ASSERT_TRUE(transcript.has_value());
    EXPECT_EQ(transcript->text, QStringLiteral("Moscow is big"));
    ASSERT_EQ(transcript->words.size(), 3);
    EXPECT_EQ(transcript->words[0].text, QStringLiteral("Moscow"));
    EXPECT_EQ(transcript->words[0].start, microseconds(1'000'000));  // 200 ms into the padded audio
    // 100 units are 1000 ms, less the 200 ms of leading zeros gives 800 ms after the first chunk's
    // time.
    EXPECT_EQ(transcript->words[2].end, microseconds(1'000'000 + 800'000));

    heron->queue(0);
    heron->segment(" Moscow is", 0, 50);
    heron->token(" Mos", 20, 35);
    heron->token("cow", 35, 50);
    heron->token(" i", 50, 55);
    heron->token(" s", 55, 60);  // three groups for two words: no timing
    heron->segment(" big", 50, 100);
    heron->token(" big", 60, 100);
    transcript = adapter->decodeBuffer();
    ASSERT_TRUE(transcript.has_value());
    EXPECT_EQ(transcript->text, QStringLiteral("Moscow is big"));
    // One segment whose tokens do not match its words discards the timing of the whole transcript,
    // including the well-timed "big". The text is not affected.
    EXPECT_TRUE(transcript->words.isEmpty());

    heron->queue(0);
    // Only spaces: after trimming nothing is left, which counts as no transcript.
    heron->segment("   ");
    EXPECT_FALSE(adapter->decodeBuffer().has_value());
    EXPECT_FALSE(adapter->isDecoding());
}

// ---- init and dispose ----------------------------------------------------

TEST_F(AdapterFixture, InitReportsItsSettingsAndRefusesASecondInitOrAMissingModel) {
    make(QStringLiteral("libheron.so"), {{QStringLiteral("n_threads"), 3}}, QStringLiteral("ru"),
         SttEngineType::whisperZedoravuLarge);
    const QString text = log();
    EXPECT_TRUE(text.contains(QStringLiteral("[whisper       ] [WhisperAdapter.threads] resolved=3 source=config cores=")));
    // The stream id differs from one adapter to another, so it is read from the engine and not
    // written out.
    EXPECT_TRUE(text.contains(QStringLiteral("[WhisperAdapter.state] создан streamId=") +
                              QString::number(adapter->streamId())));
    EXPECT_TRUE(text.contains(
        QStringLiteral("Инициализирован whisperZedoravuLarge: модель=ggml-test.bin, язык=ru, tuning: n_threads=3")));
    EXPECT_EQ(adapter->engineType(), SttEngineType::whisperZedoravuLarge);

    EngineConfig again;
    again.modelPath = QStringLiteral("/x.bin");
    // The failure travels through the future and is thrown again by awaitFuture().
    try {
        awaitFuture(adapter->init(again));
        FAIL();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("[Whisper] Уже инициализирован. Вызовите dispose() перед повторным init()."));
    }

    // Switched on only now, since the fixture's own engine had to initialize first.
    heron->failInit(true);
    WhisperAdapter missing(heron->bindings, logger, SttEngineType::whisper, clock);
    EngineConfig bad;
    bad.modelPath = QStringLiteral("/nowhere/ggml-none.bin");
    try {
        awaitFuture(missing.init(bad));
        FAIL();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("[Whisper] Не удалось загрузить модель: /nowhere/ggml-none.bin"));
    }
    // After a failed init() the engine must not pass for a usable one.
    EXPECT_FALSE(missing.isInitialized());
}

TEST_F(AdapterFixture, WithoutADecoderStateItSaysSoAndDecodesOnTheContext) {
    heron = std::make_unique<HeronStandIn>();
    heron->failState(true);
    make();
    EXPECT_FALSE(adapter->hasState());
    EXPECT_TRUE(log().contains(QStringLiteral("[WhisperAdapter.state] ОШИБКА: initState вернул null streamId=") +
                               QString::number(adapter->streamId()) + QStringLiteral(" — откат на ctx-based decode")));
    awaitFuture(adapter->dispose());
    // There was no state to free, but the context still has to go, exactly once.
    EXPECT_FALSE(heron->events().contains(QStringLiteral("free_state")));
    EXPECT_EQ(heron->events().count(QStringLiteral("free")), 1);
}

TEST_F(AdapterFixture, DisposeFreesStateThenContextThenClosesTheResults) {
    make();
    feed(4800, true);  // a short segment waiting on its timer
    QFuture<void> done = adapter->dispose();
    // With no decode running there is nothing to wait for, so the future is already finished on
    // return.
    EXPECT_TRUE(done.isFinished());
    EXPECT_TRUE(closed);
    // The decoder state is freed before the context it was created from.
    EXPECT_EQ(heron->events(), (QStringList{QStringLiteral("init"), QStringLiteral("init_state"),
                                            QStringLiteral("free_state"), QStringLiteral("free")}));
    EXPECT_TRUE(log().contains(QStringLiteral("[WhisperAdapter.state] освобождён streamId=")));
    EXPECT_FALSE(adapter->isInitialized());
    clock->advance(milliseconds(2000));  // the cancelled flush timer stays quiet
    EXPECT_EQ(decodes(), 0);
    // Enough audio to be decoded at once in a live engine; after dispose() it is dropped.
    feed(16000, true);
    EXPECT_EQ(decodes(), 0);
    EXPECT_TRUE(adapter->dispose().isFinished());  // again: nothing more
    EXPECT_EQ(heron->events().count(QStringLiteral("free")), 1);
}

// A dispose that arrives while a decode is still running (here from inside
// the native call) never frees under it: the context goes once the decode
// has returned, whether the wait ran out or not.
struct HeldDecode {
    AdapterFixture* fixture;
    int holdMs;
    QFuture<void> dispose;
    bool disposeFinishedInside = false;
    QStringList eventsInside;
};

void holdDuringDecode(void* arg) {
    auto* h = static_cast<HeldDecode*>(arg);
    h->dispose = h->fixture->adapter->dispose();
    h->fixture->clock->advance(milliseconds(h->holdMs));
    h->disposeFinishedInside = h->dispose.isFinished();
    h->eventsInside = h->fixture->heron->events();
}

TEST_F(AdapterFixture, DisposeDuringAHeldDecodeFreesTheContextOnceAfterIt) {
    struct Case {
        int holdMs;
        bool timesOut;
    };
    // dispose() waits at most 5 s for a running decode: 6000 ms runs past that limit, 1000 ms
    // stays within it.
    for (const Case c : {Case{6000, true}, Case{1000, false}}) {
        SCOPED_TRACE(c.holdMs);
        heron.reset();
        finals.clear();
        console.clear();
        make();
        HeldDecode held{this, c.holdMs, {}, false, {}};
        heron->answer(kStandInSentence);
        heron->hold(&holdDuringDecode, &held);
        feed(16000, true);
        // When the wait runs out, the future finishes while the decode is still running. Otherwise
        // it finishes only after the decode has returned.
        EXPECT_EQ(held.disposeFinishedInside, c.timesOut);
        EXPECT_FALSE(held.eventsInside.contains(QStringLiteral("free")));
        EXPECT_FALSE(held.eventsInside.contains(QStringLiteral("free_state")));
        EXPECT_EQ(console.has(QStringLiteral("[whisper] dispose: inference не завершился за 5s — force free")),
                  c.timesOut);
        const QStringList events = heron->events();
        EXPECT_EQ(events.count(QStringLiteral("free")), 1);
        EXPECT_EQ(events.count(QStringLiteral("free_state")), 1);
        // Position in the event list gives the order: decode end, then state, then context. It is
        // the same whether or not the wait ran out.
        EXPECT_GT(events.indexOf(QStringLiteral("free_state")), events.indexOf(QStringLiteral("decode-end")));
        EXPECT_GT(events.indexOf(QStringLiteral("free")), events.indexOf(QStringLiteral("free_state")));
        EXPECT_TRUE(held.dispose.isFinished());
        EXPECT_TRUE(closed);
        EXPECT_TRUE(finals.isEmpty());  // the streams closed before the decode's final
        heron->hold(nullptr, nullptr);
        adapter.reset();
        closed = false;
    }
}

// ---- language ------------------------------------------------------------

TEST_F(AdapterFixture, TheEnginePassesTheConfiguredOrInterfaceLanguageAsItIs) {
    // This test builds its own engines and never calls make(), so the fixture's adapter stays
    // null.
    heron = std::make_unique<HeronStandIn>();
    // A whisper configuration of the installed layout, as the main side
    // builds it: the model file in the bundle's models folder.
    ASSERT_TRUE(writeFile(heron->bundleBase() + QStringLiteral("models/ggml-base.bin"), QByteArray("x")));
    const auto installed =
        EngineConfig::forType(SttEngineType::whisper, heron->bundleBase(), {}, std::nullopt, QStringLiteral("base"));
    ASSERT_TRUE(installed.has_value());
    EXPECT_FALSE(installed->language.has_value());
    struct Case {
        std::optional<QString> configured;
        QString interfaceLanguage;
        const char* passed;
    };
    // A configured language wins over the interface language, and "auto" counts as configured. A
    // blank one such as two spaces is treated as not set.
    const QList<Case> cases = {
        {std::nullopt, QStringLiteral("en"), "en"},
        {std::nullopt, QStringLiteral("ru"), "ru"},
        {QStringLiteral("  "), QStringLiteral("en"), "en"},
        {QStringLiteral("ru"), QStringLiteral("en"), "ru"},
        {QStringLiteral("auto"), QStringLiteral("ru"), "auto"},
        {std::nullopt, QString(), "auto"},  // nothing filled in: whisper detects it
    };
    for (const Case& c : cases) {
        // Each row starts from a fresh copy, so a language filled in for one row cannot reach the
        // next.
        EngineConfig config = *installed;
        config.language = c.configured;
        config = EngineConfig::withInterfaceLanguage(config, c.interfaceLanguage);
        WhisperAdapter engine(heron->bindings, logger, SttEngineType::whisper, clock);
        awaitFuture(engine.init(config));
        engine.startStream();
        heron->answer(kStandInSentence);
        AudioChunk chunk;
        chunk.samples = QList<float>(16000, 0.1f);
        chunk.isFinal = true;
        engine.pushAudio(chunk);
        // Checks the string the native call received, after the configuration and the engine have
        // both handled it.
        EXPECT_STREQ(heron->lastCall().language, c.passed) << c.interfaceLanguage.toStdString();
        EXPECT_TRUE(log().contains(QStringLiteral("модель=ggml-base.bin, язык=") + QString::fromLatin1(c.passed)));
        awaitFuture(engine.dispose());
    }
}

}  // namespace

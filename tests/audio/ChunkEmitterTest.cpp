#include "audio/ChunkEmitter.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <vector>

using namespace varnel;
using namespace std::chrono_literals;

namespace {

constexpr double kSpeech = 0.9;
constexpr double kSilence = 0.1;

// Feeds scripted probabilities frame by frame and records what comes out.
// Every sample carries its own stream position (scaled), so tests can tell
// exactly which audio a chunk holds.
struct Harness {
    explicit Harness(AudioEngineConfig config = {})
        : emitter(
              config, [this](const AudioChunk& c) { events.push_back("chunk"), chunks.push_back(c); },
              [this](const VadEvent& e) {
                  events.push_back(e.type == VadEventType::speechStart ? "start" : "end");
                  vad.push_back(e);
              },
              [this](const QString& line) { logs << line; }) {
        emitter.start();
    }

    static float sampleAt(qint64 position) { return static_cast<float>(position % 100000) * 1e-5f; }

    // raw: the detector's value before smoothing (negative: none).
    void frame(double probability, int length = 512, double raw = -1.0) {
        std::vector<float> f(length);
        for (int i = 0; i < length; ++i) f[i] = sampleAt(fed + i);
        fed += length;
        // With paired, each frame comes with its copy before noise
        // suppression: the negated samples, to tell them apart.
        std::vector<float> u;
        if (paired) {
            u.resize(f.size());
            for (int i = 0; i < length; ++i) u[i] = -f[i];
        }
        emitter.onFrame(f, probability, FrameMetrics{0.2, 0.4, -14.0, 0.01, 20.0}, u, raw);
    }
    void frames(int count, double probability, double raw = -1.0) {
        for (int i = 0; i < count; ++i) frame(probability, 512, raw);
    }

    ChunkEmitter emitter;
    std::vector<AudioChunk> chunks;
    std::vector<VadEvent> vad;
    std::vector<std::string> events;
    QStringList logs;
    qint64 fed = 0;
    bool paired = false;
};

// The chunk holds the stream's samples [from, from + length) exactly.
void expectStreamSamples(const AudioChunk& c, qint64 from, qint64 length) {
    ASSERT_GE(c.samples.size(), length);
    for (qint64 i = 0; i < length; ++i) {
        ASSERT_EQ(c.samples[i], Harness::sampleAt(from + i)) << "sample " << i;
    }
}

}  // namespace

TEST(ChunkEmitterTest, DerivedFrameCounts) {
    EXPECT_EQ(ChunkEmitter::pauseFrames(384), 12);
    EXPECT_EQ(ChunkEmitter::pauseFrames(1500), 47);
    EXPECT_EQ(ChunkEmitter::pauseFrames(96), 3);
    EXPECT_EQ(ChunkEmitter::samplesToUs(4800), 300000us);
    EXPECT_EQ(ChunkEmitter::samplesToUs(1), 62us);
}

TEST(ChunkEmitterTest, SpeechAfterTwoSecondsOfSilenceGetsThePreRoll) {
    Harness h;
    h.frames(63, kSilence);  // 32,256 samples of silence
    EXPECT_EQ(h.emitter.preRollLength(), 4800);
    h.frame(kSpeech);
    const qint64 total = 64 * 512;
    ASSERT_EQ(h.vad.size(), 1u);
    EXPECT_EQ(h.vad[0].type, VadEventType::speechStart);
    // Where the chunk's first sample is: the pre-roll before the speech frame.
    EXPECT_EQ(h.vad[0].timestamp.count(), (total - 512 - 4800) * 1000000 / 16000);  // 1,716,000 µs
    EXPECT_EQ(h.vad[0].probability, kSpeech);
    EXPECT_TRUE(h.logs.contains("[chunk_emitter] Pre-roll: prepended 4800 samples (300ms)"));

    // samplesSinceChunk starts at 4,800 + 512: the greedy chunk comes after
    // 15 more frames (5,312 + 15 × 512 = 12,992 ≥ 12,800).
    h.frames(14, kSpeech);
    EXPECT_TRUE(h.chunks.empty());
    h.frame(kSpeech);
    ASSERT_EQ(h.chunks.size(), 1u);
    const AudioChunk& c = h.chunks[0];
    EXPECT_FALSE(c.isFinal);
    EXPECT_EQ(c.samples.size(), 12960);  // 12,992 rounded down to 160
    EXPECT_EQ(c.frameCount, 81);
    EXPECT_EQ(c.timestamp, h.vad[0].timestamp);
    expectStreamSamples(c, total - 512 - 4800, 12960);  // begins with the pre-roll
    EXPECT_EQ(c.vadConfidence, kSpeech);
    EXPECT_EQ(c.metrics.rms, 0.2);
    EXPECT_EQ(c.metrics.snr, 20.0);
    EXPECT_FALSE(c.metrics.isSilent);
    EXPECT_EQ(h.emitter.segmentLength(), 32);  // the remainder waits for the next chunk
}

TEST(ChunkEmitterTest, SpeechInTheFirstFrameHasNoPreRoll) {
    Harness h;
    h.frame(kSpeech);
    ASSERT_EQ(h.vad.size(), 1u);
    EXPECT_EQ(h.vad[0].timestamp, 0us);
    EXPECT_FALSE(h.logs.join("\n").contains("Pre-roll"));
    h.frames(23, kSpeech);
    EXPECT_TRUE(h.chunks.empty());
    h.frame(kSpeech);  // 25 × 512 = 12,800
    ASSERT_EQ(h.chunks.size(), 1u);
    EXPECT_EQ(h.chunks[0].samples.size(), 12800);
    EXPECT_EQ(h.chunks[0].timestamp, 0us);
    expectStreamSamples(h.chunks[0], 0, 12800);
}

TEST(ChunkEmitterTest, ContinuousSpeechCarriesRemaindersAndTimestampsFollowTheSamples) {
    AudioEngineConfig cfg;
    cfg.greedyThresholdMs = 250;  // 4,000 samples: remainders of 96 build up
    Harness h(cfg);
    h.frames(400, kSpeech);
    ASSERT_GE(h.chunks.size(), 40u);
    qint64 position = 0;
    auto expected = h.vad.at(0).timestamp;
    for (const AudioChunk& c : h.chunks) {
        EXPECT_EQ(c.samples.size() % 160, 0);
        EXPECT_EQ(c.frameCount, c.samples.size() / 160);
        EXPECT_EQ(c.timestamp, expected);
        expectStreamSamples(c, position, c.samples.size());
        position += c.samples.size();
        expected += ChunkEmitter::samplesToUs(c.samples.size());
    }
    EXPECT_EQ(position + h.emitter.segmentLength(), 400 * 512);
}

TEST(ChunkEmitterTest, SoftPauseThenHardPause) {
    Harness h;
    h.frames(10, kSpeech);
    h.frames(11, kSilence);
    EXPECT_TRUE(h.chunks.empty());
    h.frame(kSilence);  // 12th silent frame
    ASSERT_EQ(h.chunks.size(), 1u);
    EXPECT_FALSE(h.chunks[0].isFinal);
    EXPECT_EQ(h.chunks[0].samples.size(), 22 * 512 - (22 * 512) % 160);
    h.frames(34, kSilence);  // 46 silent frames
    EXPECT_EQ(h.chunks.size(), 1u);
    EXPECT_EQ(h.vad.size(), 1u);
    h.frame(kSilence);  // 47th
    ASSERT_EQ(h.chunks.size(), 2u);
    const AudioChunk& f = h.chunks[1];
    EXPECT_TRUE(f.isFinal);
    // The final chunk carries the rest of the pause audio, not padded.
    const qint64 afterSoft = h.chunks[0].samples.size();
    EXPECT_EQ(f.samples.size(), (57 * 512 - afterSoft) / 160 * 160);
    expectStreamSamples(f, afterSoft, f.samples.size());
    EXPECT_EQ(f.timestamp, h.chunks[0].timestamp + ChunkEmitter::samplesToUs(afterSoft));
    EXPECT_EQ(f.vadConfidence, kSilence);
    ASSERT_EQ(h.vad.size(), 2u);
    EXPECT_EQ(h.vad[1].type, VadEventType::speechEnd);
    EXPECT_EQ(h.vad[1].timestamp, ChunkEmitter::samplesToUs(57 * 512));
    EXPECT_EQ(h.events, (std::vector<std::string>{"start", "chunk", "chunk", "end"}));
    EXPECT_EQ(h.emitter.state(), EmitterState::listening);
    EXPECT_EQ(h.emitter.segmentLength(), 0);
}

// The pause chunk comes once per pause, at its own length of non-speech,
// before the soft pause's; the two together carry the stream in order. One
// not shorter than the soft pause sends nothing of its own.
TEST(ChunkEmitterTest, PauseChunkComesOncePerPauseBeforeTheSoftPause) {
    AudioEngineConfig config;
    config.pauseChunkMs = 160;  // 5 frames; the soft pause is 12
    Harness h(config);
    h.frames(10, kSpeech);
    h.frames(4, kSilence);
    EXPECT_TRUE(h.chunks.empty());
    h.frame(kSilence);
    ASSERT_EQ(h.chunks.size(), 1u);
    EXPECT_FALSE(h.chunks[0].isFinal);
    EXPECT_EQ(h.chunks[0].samples.size(), 15 * 512 - (15 * 512) % 160);
    // Its last 160 ms are what the detector called silence.
    const QList<float>& p = h.chunks[0].speechProbabilities;
    ASSERT_GE(p.size(), 16);
    for (qsizetype i = p.size() - 16; i < p.size(); ++i) EXPECT_LT(p[i], 0.45f) << i;
    h.frames(6, kSilence);
    EXPECT_EQ(h.chunks.size(), 1u);
    h.frame(kSilence);  // the 12th: the soft pause
    ASSERT_EQ(h.chunks.size(), 2u);
    EXPECT_FALSE(h.chunks[1].isFinal);
    expectStreamSamples(h.chunks[1], h.chunks[0].samples.size(), h.chunks[1].samples.size());
    EXPECT_EQ(h.chunks[0].samples.size() + h.chunks[1].samples.size(), 22 * 512 - (22 * 512) % 160);
    h.frames(20, kSilence);
    EXPECT_EQ(h.chunks.size(), 2u) << "once per pause";
    h.frame(kSpeech);
    ASSERT_EQ(h.chunks.size(), 3u) << "speech after the pause chunk is sent at once";
    EXPECT_FALSE(h.chunks[2].isFinal);
    EXPECT_GE(h.chunks[2].speechProbabilities.last(), 0.45f);
    h.frames(2, kSpeech);
    h.frames(5, kSilence);
    EXPECT_EQ(h.chunks.size(), 4u) << "the next pause has its own";

    config.pauseChunkMs = 600;
    Harness same(config);
    same.frames(10, kSpeech);
    same.frames(11, kSilence);
    EXPECT_TRUE(same.chunks.empty());
    same.frame(kSilence);
    EXPECT_EQ(same.chunks.size(), 1u);
}

TEST(ChunkEmitterTest, ShortPauseRestartsTheCount) {
    Harness h;
    h.frames(10, kSpeech);
    h.frames(11, kSilence);
    h.frame(kSpeech);
    EXPECT_EQ(h.emitter.state(), EmitterState::speechActive);
    h.frames(11, kSilence);
    EXPECT_TRUE(h.chunks.empty());
    h.frame(kSilence);
    EXPECT_EQ(h.chunks.size(), 1u);
}

TEST(ChunkEmitterTest, ShortSegmentIsDroppedAtTheHardPause) {
    AudioEngineConfig cfg;
    cfg.hardPauseMs = 96;  // 3 frames
    Harness h(cfg);
    h.frame(kSpeech);
    h.frames(3, kSilence);
    EXPECT_TRUE(h.chunks.empty());
    EXPECT_TRUE(h.logs.contains("[chunk_emitter] WARN: dropped short segment 128ms < 200ms"));
    EXPECT_EQ(h.events, (std::vector<std::string>{"start", "end"}));
    EXPECT_EQ(h.emitter.state(), EmitterState::listening);
}

TEST(ChunkEmitterTest, PauseFlushesThePaddedSegmentWithoutSpeechEnd) {
    Harness h;
    h.frame(kSpeech, 1100);
    h.emitter.finalize();
    ASSERT_EQ(h.chunks.size(), 1u);
    const AudioChunk& c = h.chunks[0];
    EXPECT_TRUE(c.isFinal);
    EXPECT_EQ(c.samples.size(), 1120);
    EXPECT_EQ(c.frameCount, 7);
    expectStreamSamples(c, 0, 1100);
    for (int i = 1100; i < 1120; ++i) EXPECT_EQ(c.samples[i], 0.0f);
    EXPECT_EQ(h.events, (std::vector<std::string>{"start", "chunk"}));
    EXPECT_EQ(h.emitter.state(), EmitterState::idle);
    h.frame(kSpeech);  // idle ignores frames
    EXPECT_EQ(h.events.size(), 2u);

    Harness listening;
    listening.frames(5, kSilence);
    listening.emitter.finalize();  // pre-roll only: nothing goes out
    EXPECT_TRUE(listening.chunks.empty());
}

TEST(ChunkEmitterTest, ThresholdEqualityOverridesAndConfigSwap) {
    struct Case {
        std::optional<double> override;
        double probability;
        bool speech;
    } cases[] = {
        {std::nullopt, 0.5, true}, {std::nullopt, 0.4999, false}, {0.3, 0.3, true},   {0.3, 0.29, false},
        {0.99, 0.95, true},        {0.99, 0.949, false},          {0.01, 0.1, true}, {0.01, 0.09, false},
    };
    for (const auto& c : cases) {
        Harness h;
        if (c.override) h.emitter.setThresholdOverride(*c.override);
        h.frame(c.probability);
        EXPECT_EQ(h.emitter.state() == EmitterState::speechActive, c.speech)
            << "override " << c.override.value_or(-1) << " p=" << c.probability;
    }
    Harness h;
    h.emitter.setThresholdOverride(0.3);
    EXPECT_EQ(h.emitter.thresholdOverride(), 0.3);
    h.emitter.setConfig(AudioEngineConfig{});
    EXPECT_FALSE(h.emitter.thresholdOverride());
    h.frame(0.35);
    EXPECT_EQ(h.emitter.state(), EmitterState::listening);
}

TEST(ChunkEmitterTest, FixedWindowCutsFinalChunksRegardlessOfSpeech) {
    Harness h;
    h.emitter.setFixedWindow(true, 5000);
    EXPECT_TRUE(h.logs.contains("[chunk_emitter] Fixed window mode: ON, window=5000ms (80000 samples)"));
    h.frames(20, kSilence);
    h.frames(30, kSpeech);
    h.frames(106, kSilence);  // 156 frames: 79,872 samples
    EXPECT_TRUE(h.chunks.empty());
    h.frame(kSilence);  // 157th: 80,384
    ASSERT_EQ(h.chunks.size(), 1u);
    const AudioChunk& c = h.chunks[0];
    EXPECT_TRUE(c.isFinal);
    EXPECT_EQ(c.samples.size(), 80480);
    EXPECT_EQ(c.frameCount, 503);
    EXPECT_EQ(c.timestamp, 0us);
    expectStreamSamples(c, 0, 80384);
    for (int i = 80384; i < 80480; ++i) EXPECT_EQ(c.samples[i], 0.0f);
    EXPECT_TRUE(h.vad.empty());
    EXPECT_TRUE(h.logs.contains("[chunk_emitter] VAD would have: speechStart at 672ms (prob=0.900)"));
    // 47 silent frames after the speech end at frame 50: frame 97, 49,664 samples.
    EXPECT_TRUE(h.logs.contains("[chunk_emitter] VAD would have: speechEnd at 3104ms (silence=47 frames)"));
    EXPECT_TRUE(h.logs.contains("[chunk_emitter] Fixed window mode: emit 80384 samples (5024ms)"));

    h.frames(2, kSpeech);
    h.emitter.finalize();
    ASSERT_EQ(h.chunks.size(), 2u);
    EXPECT_EQ(h.chunks[1].samples.size(), 1120);
    EXPECT_TRUE(h.chunks[1].isFinal);
    EXPECT_EQ(h.chunks[1].timestamp, ChunkEmitter::samplesToUs(80480));
    EXPECT_TRUE(h.logs.contains("[chunk_emitter] Fixed window mode: flush remaining 1024 samples (64ms)"));
    EXPECT_TRUE(h.vad.empty());

    Harness off;
    off.emitter.setFixedWindow(false, 2000);
    EXPECT_TRUE(off.logs.contains("[chunk_emitter] Fixed window mode: OFF, window=2000ms (32000 samples)"));
}

// Frames that come with their copy before noise suppression: every chunk
// carries that copy over exactly its own samples, the pre-roll, the
// remainders between chunks, the pause tail and the padding included; the
// voice-activity logic and the samples themselves are those of the frames.
TEST(ChunkEmitterTest, EveryChunkCarriesItsSamplesBeforeNoiseSuppression) {
    AudioEngineConfig config;
    config.greedyThresholdMs = 100;  // a non-final chunk every 100 ms of speech
    Harness h(config);
    h.paired = true;
    h.frames(3, kSilence);   // pre-roll
    h.frames(10, kSpeech);   // non-final chunks with remainders
    h.frames(13, kSilence);  // the soft pause's chunk
    h.frame(kSpeech, 300);
    const std::vector<float> tail = {0.5f, 0.25f};
    const std::vector<float> tailCopy = {-0.5f, -0.25f};
    h.emitter.finalize(tail, tailCopy);
    ASSERT_GE(h.chunks.size(), 4u);
    EXPECT_TRUE(h.chunks.back().isFinal);
    qint64 position = 0;
    for (const AudioChunk& c : h.chunks) {
        SCOPED_TRACE(testing::Message() << "chunk at " << position);
        ASSERT_EQ(c.unsuppressed.size(), c.samples.size());
        for (qsizetype i = 0; i < c.samples.size(); ++i) ASSERT_EQ(c.unsuppressed[i], -c.samples[i]) << i;
        EXPECT_EQ(c.withoutSuppression().data(), c.unsuppressed.constData());
        position += c.samples.size();
    }
    const AudioChunk& last = h.chunks.back();
    EXPECT_TRUE(last.samples.contains(0.5f) && last.unsuppressed.contains(-0.5f)) << "the tail closes the last chunk";
    expectStreamSamples(h.chunks.front(), 0, 3 * 512);  // the pre-roll leads

    // Without copies nothing extra is carried; the decode takes the samples.
    Harness plain;
    plain.frames(3, kSpeech);
    plain.emitter.finalize();
    ASSERT_EQ(plain.chunks.size(), 1u);
    EXPECT_TRUE(plain.chunks[0].unsuppressed.isEmpty());
    EXPECT_EQ(plain.chunks[0].withoutSuppression().data(), plain.chunks[0].samples.constData());
}

// Every chunk carries the speech probability under each of its 10 ms, cut
// with its samples: the pre-roll's silence, then the speech frames, then the
// pause, so the recogniser's guard can tell which words were said over
// silence. The probabilities travel with the chunk's map form.
TEST(ChunkEmitterTest, ChunksCarryTheSpeechProbabilityOfEveryTenMilliseconds) {
    Harness h;
    h.frames(20, 0.05);
    h.frames(30, 0.8);
    h.frames(47, 0.05);  // the hard pause: a final chunk
    qint64 granules = 0;
    QList<float> all;
    for (const AudioChunk& c : h.chunks) {
        ASSERT_EQ(c.speechProbabilities.size(), c.frameCount);
        granules += c.frameCount;
        all.append(c.speechProbabilities);
    }
    ASSERT_TRUE(h.chunks.back().isFinal);
    ASSERT_EQ(all.size(), granules);
    // The stream: the 4,800-sample pre-roll begins at 20 × 512 − 4,800.
    const qint64 first = 20 * 512 - 4800;
    for (qsizetype g = 0; g < all.size(); ++g) {
        const qint64 from = first + g * 160;
        const qint64 to = from + 160;
        double expected = 0;
        for (qint64 s = from; s < to; ++s) {
            const qint64 frame = s / 512;
            expected += (frame >= 20 && frame < 50) ? 0.8 : 0.05;
        }
        ASSERT_NEAR(all[g], expected / 160, 1e-5) << "granule " << g;
    }
    const AudioChunk back = AudioChunk::fromMap(h.chunks.front().toMap());
    EXPECT_EQ(back.speechProbabilities, h.chunks.front().speechProbabilities);
    QVariantMap wrong = h.chunks.front().toMap();
    wrong.insert(QStringLiteral("speechProbabilities"), QVariant::fromValue(QList<float>{0.5f}));
    EXPECT_ANY_THROW(AudioChunk::fromMap(wrong));
}

// For a recogniser of whole utterances nothing is dropped: the silence before
// the first word (far beyond the pre-roll), pauses past the hard pause, a
// segment too short to stand alone and the audio after the last segment all
// reach a chunk, every sample once and in order, while the segments, their
// final chunks and the events stay where the voice activity puts them.
namespace {
std::vector<float> wholeStream(const Harness& h) {
    std::vector<float> heard;
    qint64 position = 0;
    for (const AudioChunk& c : h.chunks) {
        EXPECT_TRUE(c.isFinal);
        EXPECT_EQ(c.timestamp, ChunkEmitter::samplesToUs(position)) << "chunk at " << position;
        EXPECT_EQ(c.unsuppressed.size(), c.samples.size());
        for (qsizetype i = 0; i < std::min(c.samples.size(), c.unsuppressed.size()); ++i) {
            if (c.unsuppressed[i] != -c.samples[i]) {
                ADD_FAILURE() << "the copy differs at " << position + i;
                break;
            }
        }
        heard.insert(heard.end(), c.samples.begin(), c.samples.end());
        position += c.samples.size();
    }
    return heard;
}

void expectWhole(const std::vector<float>& heard, qint64 fed, const std::vector<float>& tail) {
    ASSERT_GE(qint64(heard.size()), fed + qint64(tail.size()));
    for (qint64 i = 0; i < fed; ++i) ASSERT_EQ(heard[std::size_t(i)], Harness::sampleAt(i)) << "sample " << i;
    for (std::size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(heard[std::size_t(fed) + i], tail[i]);
    for (std::size_t i = std::size_t(fed) + tail.size(); i < heard.size(); ++i) EXPECT_EQ(heard[i], 0.0f) << "padding";
    EXPECT_LT(heard.size() - std::size_t(fed) - tail.size(), 160u);
}
}  // namespace

TEST(ChunkEmitterTest, AWholeUtteranceReachesTheChunksSampleForSample) {
    AudioEngineConfig config;
    config.wholeUtterance = true;
    config.hardPauseMs = 160;  // 5 frames
    config.softPauseMs = 20000;
    config.greedyThresholdMs = 20000;
    const std::vector<float> tail = {0.5f, 0.25f};
    const std::vector<float> tailCopy = {-0.5f, -0.25f};
    Harness h(config);
    h.paired = true;
    h.frames(40, kSilence);  // 1.3 s before the first word
    h.frames(12, kSpeech);
    h.frames(20, kSilence);  // the hard pause ends the segment, then more silence
    h.frames(3, kSpeech);
    h.frames(5, kSilence);
    h.frames(8, kSpeech);
    h.frames(6, kSilence);
    h.frame(kSilence, 300);  // to the release, a last word the voice activity missed
    h.emitter.finalize(tail, tailCopy);
    EXPECT_EQ(h.events, (std::vector<std::string>{"start", "chunk", "end", "start", "chunk", "end", "start", "chunk",
                                                  "end", "chunk"}));
    expectWhole(wholeStream(h), h.fed, tail);

    // A first segment too short to stand alone is held, not dropped.
    Harness blip(config);
    blip.paired = true;
    blip.frame(kSpeech);
    blip.frames(5, kSilence);
    EXPECT_EQ(blip.events, (std::vector<std::string>{"start", "end"}));
    blip.frames(3, kSilence);
    blip.emitter.finalize(tail, tailCopy);
    EXPECT_FALSE(blip.logs.join("\n").contains("dropped short segment"));
    expectWhole(wholeStream(blip), blip.fed, tail);

    // The same frames without it: the pre-roll only, the short segment dropped.
    AudioEngineConfig segmented = config;
    segmented.wholeUtterance = false;
    Harness cut(segmented);
    cut.frames(40, kSilence);
    cut.frames(12, kSpeech);
    cut.frames(5, kSilence);
    ASSERT_EQ(cut.chunks.size(), 1u);
    EXPECT_EQ(cut.chunks[0].timestamp, ChunkEmitter::samplesToUs(40 * 512 - ChunkEmitter::kPreRollSamples));
    Harness cutBlip(segmented);
    cutBlip.frame(kSpeech);
    cutBlip.frames(5, kSilence);
    cutBlip.emitter.finalize();
    EXPECT_TRUE(cutBlip.chunks.empty());
}

// Held silence is bounded (kMaxHeldSamples, trimmed a second at a time), and
// a capture the voice activity never heard speech in sends nothing, so the
// silent dictation's fast path stays.
TEST(ChunkEmitterTest, HeldSilenceIsBoundedAndSilenceAloneSendsNothing) {
    AudioEngineConfig config;
    config.wholeUtterance = true;
    config.greedyThresholdMs = 20000;
    Harness h(config);
    for (int i = 0; i < 400; ++i) {
        h.frame(kSilence);
        ASSERT_LE(h.emitter.preRollLength(), ChunkEmitter::kMaxHeldSamples + ChunkEmitter::kSampleRate);
    }
    EXPECT_GE(h.emitter.preRollLength(), ChunkEmitter::kMaxHeldSamples);
    const std::vector<float> tail = {0.5f};
    h.emitter.finalize(tail);
    EXPECT_TRUE(h.chunks.empty());
    EXPECT_TRUE(h.events.empty());

    Harness speech(config);
    speech.frames(400, kSilence);
    speech.frames(10, kSpeech);
    speech.emitter.finalize();
    ASSERT_EQ(speech.chunks.size(), 1u);
    const qint64 held = speech.chunks[0].samples.size() - 10 * 512;
    EXPECT_GE(held, ChunkEmitter::kMaxHeldSamples);
    EXPECT_LE(held, ChunkEmitter::kMaxHeldSamples + ChunkEmitter::kSampleRate);
    expectStreamSamples(speech.chunks[0], 410 * 512 - speech.chunks[0].samples.size(), speech.chunks[0].samples.size());
}

// A chunk is silent by its loudest 320 ms: a short quiet word after seconds
// of held silence is one chunk whose mean level is below the silence line
// (so a recogniser that took it for silence would decode nothing), while a
// chunk of silence alone stays silent.
TEST(ChunkEmitterTest, AShortWordAfterHeldSilenceIsNotASilentChunk) {
    AudioEngineConfig config;
    config.wholeUtterance = true;
    config.greedyThresholdMs = 20000;
    for (const bool word : {true, false}) {
        SCOPED_TRACE(word ? "word" : "silence only");
        std::vector<AudioChunk> chunks;
        ChunkEmitter emitter(config, [&](const AudioChunk& c) { chunks.push_back(c); }, {}, [](const QString&) {});
        emitter.start();
        const std::vector<float> quiet(512, 0.0f);
        for (int i = 0; i < 160; ++i) emitter.onFrame(quiet, kSilence, FrameMetrics{});  // 5.1 s
        std::vector<float> voice(512);
        for (int i = 0; i < 512; ++i) voice[std::size_t(i)] = word ? (i % 2 ? 0.02f : -0.02f) : 0.0f;
        for (int i = 0; i < 10; ++i) emitter.onFrame(voice, kSpeech, FrameMetrics{});  // 320 ms
        emitter.finalize();
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_GT(chunks[0].samples.size(), 160 * 512);
        EXPECT_EQ(chunks[0].metrics.isSilent, !word);
    }
}

// With the detector's raw value beside the smoothed one, the pause chunk
// and the chunk of speech after it follow the raw value (the smoothed one
// still calls it speech), the segmenter's own pauses keep the smoothed one,
// and every chunk of the segment tells how long its end was quiet by it.
TEST(ChunkEmitterTest, TheRawProbabilityJudgesThePauseChunkAndTheSpeechAfterIt) {
    AudioEngineConfig config;
    config.pauseChunkMs = 64;  // 2 frames
    Harness h(config);
    h.frames(10, kSpeech, kSpeech);
    h.frame(kSpeech, 512, kSilence);
    EXPECT_TRUE(h.chunks.empty());
    h.frame(kSpeech, 512, kSilence);
    ASSERT_EQ(h.chunks.size(), 1u);
    const AudioChunk pause = h.chunks[0];
    EXPECT_FALSE(pause.isFinal);
    EXPECT_EQ(pause.samples.size(), 12 * 512 - (12 * 512) % 160);
    expectStreamSamples(pause, 0, pause.samples.size());
    // The 64 ms less what stays behind short of a granule.
    EXPECT_EQ(pause.rawQuietMs, (2 * 512 - (12 * 512) % 160) / 16);
    EXPECT_TRUE(pause.hasSpeech(0.45f)) << "its words";
    EXPECT_EQ(pause.pauseMs(0.45f), pause.rawQuietMs);
    EXPECT_EQ(h.emitter.state(), EmitterState::speechActive) << "the smoothed value still hears speech";
    ASSERT_TRUE(h.logs.filter(QStringLiteral("[chunk_emitter] pause chunk: quietMs=64 smoothedQuietMs=0 judged=raw")).size() == 1)
        << h.logs.join(u'\n').toStdString();

    h.frames(3, kSpeech, kSilence);
    EXPECT_EQ(h.chunks.size(), 1u) << "once per pause";
    h.frame(kSpeech, 512, kSpeech);
    ASSERT_EQ(h.chunks.size(), 2u) << "speech is back";
    EXPECT_EQ(h.chunks[1].rawQuietMs, 0);
    EXPECT_TRUE(h.chunks[1].hasSpeech(0.45f));
    expectStreamSamples(h.chunks[1], pause.samples.size(), h.chunks[1].samples.size());

    // A quiet end the smoothed value agrees with: its soft pause chunk is
    // quiet to its end by the raw value too, and the final chunk's tail is
    // judged as the last frame was.
    h.frames(2, kSilence, kSilence);
    ASSERT_EQ(h.chunks.size(), 3u);
    h.frames(11, kSilence, kSilence);
    ASSERT_EQ(h.chunks.size(), 4u) << "the soft pause";
    EXPECT_EQ(h.chunks[3].rawQuietMs, h.chunks[3].samples.size() / 16);
    h.frames(2, kSilence, kSilence);
    const std::vector<float> tail(100, 0.0f);
    h.emitter.finalize(tail);
    ASSERT_EQ(h.chunks.size(), 5u);
    EXPECT_TRUE(h.chunks[4].isFinal);
    EXPECT_EQ(h.chunks[4].rawQuietMs, h.chunks[4].samples.size() / 16);
    EXPECT_FALSE(h.chunks[4].hasSpeech(0.45f));
}

// Frames without a raw value: nothing is judged by it (the chunks leave
// rawQuietMs unset and fall back on the smoothed values).
TEST(ChunkEmitterTest, WithoutTheRawProbabilityChunksAreNotJudged) {
    AudioEngineConfig config;
    config.pauseChunkMs = 64;
    Harness h(config);
    h.frames(10, kSpeech);
    h.frame(kSpeech, 512, kSilence);  // raw now, but the smoothed value is speech
    h.frames(3, kSilence);
    ASSERT_EQ(h.chunks.size(), 1u);
    EXPECT_GE(h.chunks[0].rawQuietMs, 0) << "judged since a frame came with its raw value";
    Harness plain(config);
    plain.frames(10, kSpeech);
    plain.frames(2, kSilence);
    ASSERT_EQ(plain.chunks.size(), 1u);
    EXPECT_EQ(plain.chunks[0].rawQuietMs, -1);
    EXPECT_EQ(plain.chunks[0].pauseMs(0.45f), plain.chunks[0].trailingNonSpeechMs(0.45f));
    plain.emitter.finalize();
    ASSERT_EQ(plain.chunks.size(), 2u);
    EXPECT_EQ(plain.chunks[1].rawQuietMs, -1);
}

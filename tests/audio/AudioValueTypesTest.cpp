/*
 * Pins down how the audio value types turn into QVariantMap messages and back, and how they print.
 * Most tests build a value or a map, decode or encode it and compare the result, and check that a
 * malformed map throws AudioMessageTypeError. Others check the arithmetic for levels, pauses and
 * speech. The tests share no state; those that start from chunkMap() get a fresh map each time.
 */
#include "audio/AudioChunk.h"
#include "audio/AudioEngineConfig.h"
#include "audio/AudioMessageTypeError.h"
#include "audio/AudioMeterSample.h"
#include "audio/AudioMetricsV3.h"
#include "audio/TimestampedPcm.h"
#include "audio/VadEvent.h"

#include <gtest/gtest.h>

#include <vector>

using namespace varnel;
using namespace std::chrono_literals;

namespace {

// A valid chunk without the optional keys hasGap, rawQuietMs and unsuppressedPcmData. It holds two
// samples, so an unsuppressed copy added to it needs two as well.
QVariantMap chunkMap() {
    return {{"pcmData", QVariant::fromValue(QList<float>{0.25f, -0.5f})},
            {"frameCount", 0},
            {"timestampUs", qint64(32000)},
            {"vadConfidence", 0.75},
            {"metrics", QVariantMap{{"rms", 0.2}}},
            {"isFinal", true}};
}

}  // namespace

// Defaults are not worked out from the keys present: an rms of 0.3 would be about -10.5 dB, yet db
// stays at -60 and isSilent at true.
TEST(AudioMetricsV3Test, MissingKeysTakeTheirDefaults) {
    const auto m = AudioMetricsV3::fromMap({{"rms", 0.3}});
    EXPECT_DOUBLE_EQ(m.rms, 0.3);
    EXPECT_EQ(m.peak, 0.0);
    EXPECT_EQ(m.db, -60.0);
    EXPECT_EQ(m.snr, 0.0);
    EXPECT_EQ(m.clippingRatio, 0.0);
    EXPECT_TRUE(m.isSilent);
    EXPECT_EQ(m.speechRate, 0.0);
}

// Numbers may arrive as int, qint64 or double, whichever the sender stored; text is refused rather
// than converted.
TEST(AudioMetricsV3Test, IntegersDecodeAsNumbersAndTheMapRoundTrips) {
    const auto m = AudioMetricsV3::fromMap({{"rms", 1}, {"snr", qint64(40)}, {"db", 0}, {"isSilent", false}});
    EXPECT_EQ(m.rms, 1.0);
    EXPECT_EQ(m.snr, 40.0);
    EXPECT_EQ(m.db, 0.0);
    EXPECT_FALSE(m.isSilent);
    EXPECT_EQ(AudioMetricsV3::fromMap(m.toMap()), m);
    EXPECT_THROW(AudioMetricsV3::fromMap({{"rms", "loud"}}), AudioMessageTypeError);
}

// The clipping ratio prints as a percentage: 0.0123 becomes 1.23 and is cut to one decimal, 1.2%.
TEST(AudioMetricsV3Test, TextForm) {
    AudioMetricsV3 m;
    m.rms = 0.12345;
    m.snr = 17.26;
    m.clippingRatio = 0.0123;
    EXPECT_EQ(m.toString(), "AudioMetricsV3(rms=0.123, snr=17.3dB, clip=1.2%)");
    EXPECT_EQ(AudioMetricsV3{}.toString(), "AudioMetricsV3(rms=0.000, snr=0.0dB, clip=0.0%)");
}

// A QDateTime built without a zone is local time, so the expected text does not depend on the
// machine's time zone.
TEST(AudioMeterSampleTest, TextFormHasThreeDecimalsAndTheLocalTime) {
    const AudioMeterSample s{0.5, 0.35355, QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9, 120))};
    EXPECT_EQ(s.toString(), "AudioMeterSample(peak=0.500, rms=0.354, ts=2025-03-01 14:05:09.120)");
}

// The level is 20·log10(rms) with a floor of -60, which 0.001 just reaches. Zero has no finite
// logarithm and gives the floor too. Computed levels are compared with a tolerance.
TEST(AudioMetricsV3Test, DbFromRms) {
    EXPECT_EQ(AudioMetricsV3::dbFromRms(0.001), -60.0);
    EXPECT_EQ(AudioMetricsV3::dbFromRms(0.0), -60.0);
    EXPECT_NEAR(AudioMetricsV3::dbFromRms(0.1), -20.0, 1e-9);
    EXPECT_NEAR(AudioMetricsV3::dbFromRms(1.0), 0.0, 1e-12);
}

// Each probability stands for 10 ms, counted back from the end up to the first one at or above the
// threshold. In the fourth case 0.1 counts, 0.45 stops the count, and the 0.2 before it is not
// reached.
TEST(AudioChunkTest, TrailingNonSpeechCountsTheQuietTenMillisecondsAtTheEnd) {
    struct Case {
        QList<float> probabilities;
        int ms;
    };
    const std::vector<Case> cases{
        {{}, 0},                         // no voice activity
        {{0.9f, 0.9f}, 0},               // speech to the end
        {{0.9f, 0.2f, 0.44f}, 20},       // below the threshold only
        {{0.2f, 0.9f, 0.45f, 0.1f}, 10}, // at the threshold is speech
        {{0.1f, 0.1f, 0.1f}, 30},        // all of it
    };
    for (const Case& c : cases) {
        AudioChunk chunk;
        chunk.speechProbabilities = c.probabilities;
        EXPECT_EQ(chunk.trailingNonSpeechMs(0.45f), c.ms) << c.probabilities.size();
    }
}

// The raw judgement, when the capture made one, holds over the smoothed
// values in both directions; without one the smoothed values decide.
TEST(AudioChunkTest, ThePauseAndTheSpeechOfAChunkTakeItsRawJudgementFirst) {
    struct Case {
        int samples;
        QList<float> probabilities;
        int rawQuietMs;
        int pauseMs;
        bool speech;
    };
    // At 160 samples per 10 ms, 480 samples last 30 ms. A quiet end as long as the chunk leaves no
    // speech, so 20 still has some and 30 has none. A rawQuietMs of -1 means not judged.
    const std::vector<Case> cases{
        {480, {0.9f, 0.9f, 0.9f}, 20, 20, true},   // quiet by the raw value while smoothed speech
        {480, {0.9f, 0.9f, 0.9f}, 30, 30, false},  // quiet to its start: no speech
        {480, {0.1f, 0.1f, 0.1f}, 0, 0, true},     // raw speech at the end, smoothed still quiet
        {480, {0.9f, 0.2f, 0.1f}, -1, 20, true},   // not judged: the smoothed values
        {480, {0.1f, 0.1f, 0.1f}, -1, 30, false},
        {480, {}, -1, 0, true},                    // not weighed at all: speech
        {0, {}, -1, 0, false},
    };
    for (const Case& c : cases) {
        AudioChunk chunk;
        chunk.samples = QList<float>(c.samples, 0.1f);
        chunk.frameCount = c.samples / 160;
        chunk.speechProbabilities = c.probabilities;
        chunk.rawQuietMs = c.rawQuietMs;
        SCOPED_TRACE(testing::Message() << c.samples << " samples, raw quiet " << c.rawQuietMs);
        EXPECT_EQ(chunk.pauseMs(0.45f), c.pauseMs);
        EXPECT_EQ(chunk.hasSpeech(0.45f), c.speech);
    }
}

// The key is written when a judgement exists, and a missing key reads back as -1. The quiet end
// cannot exceed the chunk: three frames last 30 ms, so 31 is refused, as is -2.
TEST(AudioChunkTest, TheRawQuietEndCrossesTheMapAndIsChecked) {
    AudioChunk chunk;
    chunk.samples = QList<float>(480, 0.1f);
    chunk.frameCount = 3;
    chunk.rawQuietMs = 20;
    const QVariantMap m = chunk.toMap();
    EXPECT_EQ(m.value(QStringLiteral("rawQuietMs")).toInt(), 20);
    EXPECT_EQ(AudioChunk::fromMap(m), chunk);
    chunk.rawQuietMs = -1;
    EXPECT_FALSE(chunk.toMap().contains(QStringLiteral("rawQuietMs")));
    EXPECT_EQ(AudioChunk::fromMap(chunk.toMap()).rawQuietMs, -1);
    for (const int bad : {31, -2}) {
        QVariantMap wrong = m;
        wrong.insert(QStringLiteral("rawQuietMs"), bad);
        EXPECT_THROW(AudioChunk::fromMap(wrong), AudioMessageTypeError) << bad;
    }
}

// The source is not taken from the map here but from the second argument, so the round trip has to
// pass it again to compare equal.
TEST(AudioChunkTest, DecodesAMapWithoutHasGap) {
    const auto c = AudioChunk::fromMap(chunkMap(), CaptureSource::systemAudio);
    EXPECT_EQ(c.samples, (QList<float>{0.25f, -0.5f}));
    EXPECT_EQ(c.timestamp, 32000us);
    EXPECT_EQ(c.vadConfidence, 0.75);
    EXPECT_TRUE(c.isFinal);
    EXPECT_FALSE(c.hasGap);
    EXPECT_EQ(c.source, CaptureSource::systemAudio);
    EXPECT_EQ(c.metrics.rms, 0.2);
    EXPECT_EQ(AudioChunk::fromMap(c.toMap(), CaptureSource::systemAudio), c);
}

// The copy before noise suppression crosses with the chunk when there is
// one; a chunk without it decodes with the samples standing for it.
TEST(AudioChunkTest, TheUnsuppressedCopyRoundTripsOnlyWhenPresent) {
    AudioChunk c = AudioChunk::fromMap(chunkMap());
    EXPECT_FALSE(c.toMap().contains("unsuppressedPcmData"));
    EXPECT_EQ(c.withoutSuppression().size(), 2u);
    EXPECT_EQ(c.withoutSuppression()[1], -0.5f);
    // The copy now differs from the samples, so the checks below show which is read: -0.6 from the
    // copy, -0.5 from the samples.
    c.unsuppressed = {0.3f, -0.6f};
    const AudioChunk back = AudioChunk::fromMap(c.toMap());
    EXPECT_EQ(back, c);
    EXPECT_EQ(back.withoutSuppression()[1], -0.6f);
    EXPECT_EQ(back.samples, (QList<float>{0.25f, -0.5f}));
}

// One key is spoilt at a time in an otherwise valid map, so the throw comes from that key.
// QVariant itself would convert several of these, such as true to 1, so fromMap has to check the
// stored type.
TEST(AudioChunkTest, KeysOfTheWrongTypeAreTypeErrors) {
    struct Case {
        const char* key;
        QVariant value;
    } cases[] = {
        {"pcmData", QVariant::fromValue(QList<double>{0.1})},
        {"pcmData", QVariant()},
        {"frameCount", 1.0},
        {"timestampUs", QString("0")},
        {"vadConfidence", true},
        {"isFinal", 1},
        {"metrics", QVariant::fromValue(QList<float>{})},
        {"hasGap", 0},
        {"unsuppressedPcmData", QVariant::fromValue(QList<double>{0.1, 0.2})},
        // The copy before noise suppression covers exactly the samples.
        {"unsuppressedPcmData", QVariant::fromValue(QList<float>{0.1f})},
    };
    for (const auto& c : cases) {
        QVariantMap m = chunkMap();
        // An invalid QVariant in the table stands for leaving the key out, which tests a missing
        // pcmData.
        if (c.value.isValid()) {
            m.insert(c.key, c.value);
        } else {
            m.remove(c.key);
        }
        EXPECT_THROW(AudioChunk::fromMap(m), AudioMessageTypeError) << c.key;
    }
}

// Unlike the metrics, an event has no defaults: each of its three keys is required. The type
// crosses as its number, speechEnd being 1, and 4 is past the last one. Plain ints are accepted
// for the time and the probability.
TEST(VadEventTest, RoundTripRequiredKeysAndTextForm) {
    const VadEvent e{VadEventType::speechEnd, 1500000us, 0.875};
    const QVariantMap m = e.toMap();
    EXPECT_EQ(m["eventType"].toInt(), 1);
    EXPECT_EQ(VadEvent::fromMap(m), e);
    EXPECT_EQ(e.toString(), "VadEvent(VadEventType.speechEnd, prob=0.88)");
    EXPECT_EQ(VadEvent::fromMap({{"eventType", 0}, {"timestampUs", 5}, {"probability", 1}}).probability, 1.0);
    for (const char* key : {"eventType", "timestampUs", "probability"}) {
        QVariantMap missing = m;
        missing.remove(key);
        EXPECT_THROW(VadEvent::fromMap(missing), AudioMessageTypeError) << key;
    }
    QVariantMap outOfRange = m;
    outOfRange["eventType"] = 4;
    EXPECT_THROW(VadEvent::fromMap(outOfRange), AudioMessageTypeError);
}

// The time is too large for 32 bits, so a narrowed field would fail the comparison.
TEST(TimestampedPcmTest, RoundTrip) {
    const TimestampedPcm p{{0.5f, 0.25f}, 1765000000123456};
    EXPECT_EQ(TimestampedPcm::fromMap(p.toMap()), p);
}

// An empty map decodes to the same defaults, so a key left out means its default. An unset device
// is left out rather than sent empty.
TEST(AudioEngineConfigTest, DefaultsAndMapForm) {
    const AudioEngineConfig c;
    const QVariantMap m = c.toMap();
    EXPECT_EQ(m.value("denoiseEnabled"), true);
    EXPECT_EQ(m.value("vadThreshold").toDouble(), 0.5);
    EXPECT_EQ(m.value("useGpu"), true);
    EXPECT_EQ(m.value("softPauseMs").toInt(), 384);
    EXPECT_EQ(m.value("hardPauseMs").toInt(), 1500);
    EXPECT_EQ(m.value("greedyThresholdMs").toInt(), 800);
    EXPECT_EQ(m.value("pauseChunkMs").toInt(), 0);
    EXPECT_EQ(m.value("wholeUtterance"), false);
    EXPECT_EQ(m.value("applyAgc"), true);
    EXPECT_EQ(m.value("isSystemAudio"), false);
    EXPECT_FALSE(m.contains("deviceId"));
    EXPECT_FALSE(m.contains("captureSource"));
    EXPECT_EQ(AudioEngineConfig::fromMap({}), c);
}

// applyAgc and isSystemAudio are derived from the source, but the source itself does not come
// back: the decoded config says mic. The test therefore compares single fields, not whole configs.
TEST(AudioEngineConfigTest, SystemAudioSendsNoAgcAndDecodesAsMic) {
    const auto c = AudioEngineConfig{}.copyWith(QStringLiteral("__macos_system_audio_tap__"), CaptureSource::systemAudio);
    const QVariantMap m = c.toMap();
    EXPECT_EQ(m.value("applyAgc"), false);
    EXPECT_EQ(m.value("isSystemAudio"), true);
    const auto back = AudioEngineConfig::fromMap(m);
    EXPECT_EQ(back.captureSource, CaptureSource::mic);
    EXPECT_EQ(back.deviceId, QStringLiteral("__macos_system_audio_tap__"));
}

TEST(AudioEngineConfigTest, ThresholdAcceptsAnyNumber) {
    EXPECT_EQ(AudioEngineConfig::fromMap({{"vadThreshold", 1}}).vadThreshold, 1.0);
    EXPECT_EQ(AudioEngineConfig::fromMap({{"vadThreshold", 0.3}}).vadThreshold, 0.3);
    EXPECT_EQ(AudioEngineConfig::fromMap({{"softPauseMs", 200}}).softPauseMs, 200);
    EXPECT_TRUE(AudioEngineConfig::fromMap({{"wholeUtterance", true}}).wholeUtterance);
    EXPECT_EQ(AudioEngineConfig::fromMap({{"pauseChunkMs", 160}}).pauseChunkMs, 160);
    EXPECT_THROW(AudioEngineConfig::fromMap({{"vadThreshold", "high"}}), AudioMessageTypeError);
}

// nullopt means keep, so it cannot clear a device already set. The original is left as it was: d
// turns noise suppression off, yet e, copied from c afterwards, still has it on.
TEST(AudioEngineConfigTest, CopyWithReplacesOnlyWhatIsGiven) {
    AudioEngineConfig c;
    c.vadThreshold = 0.7;
    c.deviceId = QStringLiteral("ALSA:pulse");
    const auto d = c.copyWith(std::nullopt, std::nullopt, false);
    EXPECT_FALSE(d.denoiseEnabled);
    EXPECT_EQ(d.deviceId, c.deviceId);
    EXPECT_EQ(d.vadThreshold, 0.7);
    EXPECT_EQ(d.captureSource, CaptureSource::mic);
    const auto e = c.copyWith(QStringLiteral("PulseAudio:monitor"));
    EXPECT_EQ(e.deviceId, QStringLiteral("PulseAudio:monitor"));
    EXPECT_TRUE(e.denoiseEnabled);
}

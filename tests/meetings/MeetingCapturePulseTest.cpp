// A meeting recorded on the PulseAudio fixture: the real capture library
// and Silero detector in two audio engines, the sound server's monitor as
// the system audio, the real recorder; the live hint's engine is scripted.
#include "MeetingRigs.h"
#include "../audio/PulseTestSupport.h"
#include "audio/StereoWav.h"
#include "core/AppPaths.h"
#include "platform/linux/LinuxAudioDevice.h"
#include "runtime/RuntimePathResolver.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

using namespace varnel;
using namespace varnel::test;

namespace {

// The 20 ms frames of a channel whose RMS is above 0.01.
QSet<qsizetype> loudFrames(const QList<float>& samples) {
    // A frame is 320 samples, 20 ms at 16 kHz, and its index is its place in time: frame 50 starts
    // at one second. An unfinished frame at the end is left out, so 1000 samples give three frames
    // and 40 are ignored. Empty input gives an empty set.
    QSet<qsizetype> loud;
    for (qsizetype f = 0; (f + 1) * 320 <= samples.size(); ++f) {
        double sum = 0.0;
        for (qsizetype i = f * 320; i < (f + 1) * 320; ++i) sum += double(samples[i]) * samples[i];
        if (std::sqrt(sum / 320.0) > 0.01) loud.insert(f);
    }
    return loud;
}

// Names the sink explicitly, so the sound goes to the chosen side of the fixture and not to the
// default device.
bool play(const QString& sink, const QString& wav) {
    return runTool(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, wav}, 30000);
}

}  // namespace

TEST(MeetingCapturePulse, TheUserGoesLeftTheOtherSideRightAndGivesAHint) {
    UserDirsSandbox sandbox;
    ASSERT_TRUE(stageSileroVad());
    const QString outSink = requiredEnv("VARNEL_PULSE_OUT_SINK");
    const QString micSink = fixtureMicSink();
    ASSERT_FALSE(outSink.isEmpty() || micSink.isEmpty());
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("local.wav"));
    const QString far = dir.filePath(QStringLiteral("far.wav"));
    ASSERT_TRUE(writeSpokenWav(local, QStringLiteral("Good morning, I am the one at the microphone."), 0.3));
    ASSERT_TRUE(writeSpokenWav(far, QStringLiteral("Hello from the other side of the call."), 0.3));

    const RuntimePathResolver resolver = RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir());
    auto mic = std::make_shared<AudioEngineV3>(nullptr, resolver);
    auto system = std::make_shared<AudioEngineV3>(nullptr, resolver);
    QStringList errors;
    // Both engines report into one list, so each entry is tagged with its source.
    mic->errors().listen([&](const QString& e) { errors << QStringLiteral("mic: ") + e; });
    system->errors().listen([&](const QString& e) { errors << QStringLiteral("system: ") + e; });
    auto recorder = std::make_shared<AudioRecorderService>(nullptr, nullptr, dir.filePath(QStringLiteral("recordings")));

    auto script = std::make_shared<ScriptedSttEngineScript>();
    qsizetype heard = 0;
    script->onChunk = [&heard](ScriptedSttEngine&, const AudioChunk& chunk) { heard += chunk.samples.size(); };
    // The hint's text is scripted and says nothing about recognition. What the test shows is that
    // the far sound reached the decoder and ended a segment.
    script->actions["endSegment"] = ScriptedSttEngine::emittingFinal(QStringLiteral("the other side"));
    SystemSnapshotDecoder::Parts parts;
    parts.engineType = [] { return SttEngineType::whisper; };
    parts.configFor = [](SttEngineType) { return std::optional<EngineConfig>(EngineConfig{}); };
    parts.create = [script](SttEngineType type, const EngineConfig&) {
        return readyFuture(std::static_pointer_cast<SttEngine>(std::make_shared<ScriptedSttEngine>(type, script)));
    };
    QStringList lines;
    parts.log = [&lines](const QString& line) { lines << line; };
    auto decoder = std::make_shared<SystemSnapshotDecoder>(parts);
    auto controller = std::make_shared<MeetingCaptureController>(mic, system, std::make_shared<LinuxAudioDevice>(), recorder,
                                                                 decoder, [&lines](const QString& line) { lines << line; });
    QStringList hints;
    // Subscribed before the start, so that a hint can't come before its listener.
    controller->hints().listen([&hints](const MeetingLiveHint& hint) { hints << hint.text; });

    ASSERT_TRUE(awaitFuture(controller->start(), 20000)) << lines.join('\n').toStdString();
    QTest::qWait(300);
    // One after the other, so each channel's sound has its own span.
    ASSERT_TRUE(play(micSink, local));
    ASSERT_TRUE(play(outSink, far));
    // The hint is awaited while the capture still runs, since stopping earlier could end the
    // meeting before it arrives.
    ASSERT_TRUE(pumpUntil([&] { return !hints.isEmpty(); }, 10000)) << lines.join('\n').toStdString();
    const std::optional<QString> path = awaitFuture(controller->stop(), 20000);
    awaitFuture(mic->dispose(), 5000);
    awaitFuture(system->dispose(), 5000);
    // Checked only after both engines are disposed, so errors raised while stopping count as well.
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

    EXPECT_EQ(hints.first(), QStringLiteral("the other side"));
    // 16000 samples are one second at 16 kHz.
    EXPECT_GE(heard, 16000) << "the burst holds the far sentence";
    ASSERT_TRUE(path);
    const StereoWav::Channels channels = StereoWav::parse(readAll(*path));
    ASSERT_GT(channels.microphone.size(), 3 * 16000);
    const QSet<qsizetype> left = loudFrames(channels.microphone);
    const QSet<qsizetype> right = loudFrames(channels.system);
    // 50 frames of 20 ms make one second of sound above the threshold.
    EXPECT_GE(left.size(), 50) << "the user's sentence is on the left";
    EXPECT_GE(right.size(), 50) << "the other side's sentence is on the right";
    // intersect() changes the set it is called on, so it works on a copy and left stays whole for
    // the check below.
    const qsizetype both = QSet<qsizetype>(left).intersect(right).size();
    // With 80 loud frames on one side and 120 on the other, the limit is 80 / 10 = 8, so at most 7
    // frames may be loud in both.
    EXPECT_LT(both, std::min(left.size(), right.size()) / 10) << "the channels hold the same sound";
    // The other side spoke after the user.
    const qsizetype firstRight = *std::min_element(right.begin(), right.end());
    const qsizetype lastLeft = *std::max_element(left.begin(), left.end());
    // Allows a small overlap of the two spans: if the left is last loud in frame 150, the right
    // may start from frame 141, less than 200 ms earlier.
    EXPECT_GT(firstRight + 10, lastLeft);
}

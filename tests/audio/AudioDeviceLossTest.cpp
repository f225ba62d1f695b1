// Losing the capture device mid-dictation, on a PulseAudio server of the
// test's own: the microphone's source, or the sink whose monitor is the
// system audio, is unloaded while a tone plays. The engine client must hear
// of it, and the speech segment open at that moment must arrive as a final
// chunk rather than being dropped.
#include "AudioTestSupport.h"
#include "audio/AudioEngineV3.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "runtime/RuntimePathResolver.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>


using namespace varnel;
using namespace varnel::test;

namespace {

struct LossCase {
    const char* name;
    bool systemAudio;
    const char* playSink;    // where the tone goes
    const char* unloadSink;  // what disappears
    // Unloaded before the start: the server would move a microphone stream
    // to any source left, so the microphone's must be the only one.
    const char* removedFirst;
};

class AudioDeviceLossTest : public ::testing::TestWithParam<LossCase> {};

}  // namespace

TEST_P(AudioDeviceLossTest, TheLossIsReportedAndTheOpenSegmentFinalised) {
    const LossCase c = GetParam();
    UserDirsSandbox sandbox;
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.problem().isEmpty()) << pulse.problem().toStdString();
    ASSERT_TRUE(QFileInfo::exists(AppPaths::assetBaseDir() + "libs-audio/libosprey.so"));
    // The energy stand-in detector: a loud block is speech. It reads no model,
    // but the worker looks for the model file first.
    ASSERT_TRUE(writeFile(AppPaths::dataDir() + "/models/stt/silero-vad-v5.onnx", "stand-in"));
    const QString wav = sandbox.path("tone.wav");
    ASSERT_TRUE(writeFile(wav, toneWav(20)));

    if (*c.removedFirst) {
        ASSERT_TRUE(pulse.unloadSink(c.removedFirst));
    }

    AudioEngineV3 engine(nullptr, RuntimePathResolver(AppPaths::runtimeDir(), buildPath(VARNEL_STUB_KESTREL_DIR)));
    QStringList seen;  // chunks, events and errors in arrival order
    engine.chunks().listen([&](const AudioChunk& ch) { seen << (ch.isFinal ? "final" : "chunk"); });
    engine.vadEvents().listen([&](const VadEvent& e) {
        seen << (e.type == VadEventType::speechStart ? "speechStart" : "speechEnd");
    });
    engine.errors().listen([&](const QString& t) { seen << "error:" + t; });
    AudioEngineConfig cfg;
    if (c.systemAudio) cfg = cfg.copyWith(kSystemAudioTapDeviceId, CaptureSource::systemAudio, false);
    awaitFuture(engine.start(cfg), 10000);

    QProcess player;
    player.start("paplay", {QStringLiteral("--device=") + c.playSink, wav});
    ASSERT_TRUE(player.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] { return seen.contains("speechStart"); }, 8000)) << seen.join(",").toStdString();
    QTest::qWait(300);
    ASSERT_TRUE(pulse.unloadSink(c.unloadSink));
    const QString lost =
        "error:Audio isolate error: Микрофон не отвечает — данные не поступают. Проверьте подключение устройства и "
        "разрешения.";
    const bool reported = waitUntil([&] { return seen.contains(lost); }, 5000);
    player.kill();
    player.waitForFinished(2000);
    awaitFuture(engine.dispose(), 5000);
    ASSERT_TRUE(reported) << seen.join(",").toStdString();
    const qsizetype errorAt = seen.indexOf(lost);
    EXPECT_EQ(seen.mid(errorAt - 1, 2), (QStringList{"final", lost})) << seen.join(",").toStdString();
    EXPECT_EQ(seen.filter("error:").size(), 1) << seen.join(",").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Sources, AudioDeviceLossTest,
                         ::testing::Values(LossCase{"microphone", false, "varnel_mic", "varnel_mic", "varnel_out"},
                                           LossCase{"systemAudio", true, "varnel_out", "varnel_out", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

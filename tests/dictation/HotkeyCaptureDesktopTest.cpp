// The hotkey end to end with real capture: the real audio worker captures
// the PulseAudio fixture's default source through libosprey while the test
// plays a spoken sentence into the fixture's microphone, so real chunks
// reach the scripted recogniser in its engine worker (see
// HotkeyOrchestratorDesktop.h for the rest).
#include "HotkeyOrchestratorDesktop.h"
#include "audio/PulseTestSupport.h"  // tests/audio
#include "core/AppPaths.h"

#include <QFileInfo>

using namespace varnel;
using namespace varnel::test;

namespace {

struct HotkeyCaptureDesktopTest : HotkeyOrchestratorDesktop {
    HotkeyCaptureDesktopTest() : HotkeyOrchestratorDesktop(RigCapture::pulse) {}

    void SetUp() override {
        micSink = fixtureMicSink();
        ASSERT_FALSE(micSink.isEmpty());
        ASSERT_TRUE(stageSileroVad());
        for (const char* lib : {"libs-audio/libosprey.so", "libs-stt/libkestrel.so", "libs-stt/libonnxruntime.so"}) {
            ASSERT_TRUE(QFileInfo::exists(AppPaths::assetBaseDir() + QLatin1String(lib)))
                << lib << " is not staged in " << AppPaths::assetBaseDir().toStdString();
        }
        played = sandbox.path(QStringLiteral("played.wav"));
        ASSERT_TRUE(writeSpokenWav(played, QStringLiteral("Please write this down for me."), 0.5));
        HotkeyOrchestratorDesktop::SetUp();
    }

    // Plays the sentence into the microphone during the recording and waits
    // until captured sound of it has reached the recogniser.
    void speak() {
        ASSERT_TRUE(runTool(QStringLiteral("paplay"), {QStringLiteral("--device=") + micSink, played}));
        ASSERT_TRUE(waitFor([&] { return heard->loudSamples.load() > 0; }, 10000))
            << "chunks " << heard->chunks.load() << ", samples " << heard->samples.load() << "\n"
            << log.text().toStdString();
    }

    // The captured audio went to the recogniser before its stream ended.
    void expectTheRecogniserHeardIt() {
        EXPECT_GT(heard->chunks.load(), 0);
        EXPECT_GT(heard->samples.load(), 0);
        EXPECT_GT(heard->loudSamples.load(), 0);
        const QStringList calls = script->journal->calls();
        EXPECT_EQ(calls.count(QStringLiteral("endStream")), 1);
        EXPECT_LT(calls.indexOf(QStringLiteral("pushAudio")), calls.indexOf(QStringLiteral("endStream")));
        EXPECT_GE(rig->streams.controller->chunkCount(), heard->chunks.load());
    }

    QString micSink;
    QString played;
};

TEST_F(HotkeyCaptureDesktopTest, HoldingRightAltRecordsTheMicrophoneReleasingItPastesTheScriptedText) {
    ASSERT_TRUE(registerIn(HotkeyActivationMode::pushToTalk)) << log.text().toStdString();
    ASSERT_EQ(desktop.xdotool({"keydown", "Alt_R"}), 0);
    ASSERT_TRUE(recording()) << log.text().toStdString();
    EXPECT_TRUE(shell.contains(QStringLiteral("showRecordingOverlay")));
    speak();
    ASSERT_EQ(desktop.xdotool({"keyup", "Alt_R"}), 0);
    expectPastedTheDictation();
    EXPECT_FALSE(rig->orchestrator->isRecording());
    expectTheRecogniserHeardIt();
}

TEST_F(HotkeyCaptureDesktopTest, TwoTogglePressesRecordTheMicrophoneThenPasteTheScriptedText) {
    ASSERT_TRUE(registerIn(HotkeyActivationMode::toggle)) << log.text().toStdString();
    ASSERT_EQ(desktop.xdotool({"key", "ctrl+alt+space"}), 0);
    ASSERT_TRUE(recording()) << log.text().toStdString();
    // Playing the sentence takes longer than the 300 ms in which the library
    // drops a repeat of one direction.
    speak();
    ASSERT_EQ(desktop.xdotool({"key", "ctrl+alt+space"}), 0);
    expectPastedTheDictation();
    EXPECT_FALSE(rig->orchestrator->isRecording());
    expectTheRecogniserHeardIt();
}

}  // namespace

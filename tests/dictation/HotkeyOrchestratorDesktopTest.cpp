// The hotkey end to end with scripted capture: the test posts the audio
// worker's chunks (see HotkeyOrchestratorDesktop.h for the rest).
#include "HotkeyOrchestratorDesktop.h"

#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {

struct HotkeyOrchestratorDesktopTest : HotkeyOrchestratorDesktop {
    HotkeyOrchestratorDesktopTest() : HotkeyOrchestratorDesktop(RigCapture::scripted) {}
};

TEST_F(HotkeyOrchestratorDesktopTest, HoldingRightAltShowsThePillAndRecordsReleasingItPastesTheScriptedText) {
    ASSERT_TRUE(registerIn(HotkeyActivationMode::pushToTalk)) << log.text().toStdString();
    ASSERT_EQ(desktop.xdotool({"keydown", "Alt_R"}), 0);
    ASSERT_TRUE(recording()) << log.text().toStdString();
    EXPECT_TRUE(shell.contains(QStringLiteral("showRecordingOverlay")));
    rig->streams.post(chunkMessage(1));
    ASSERT_EQ(desktop.xdotool({"keyup", "Alt_R"}), 0);
    expectPastedTheDictation();
    EXPECT_FALSE(rig->orchestrator->isRecording());
}

TEST_F(HotkeyOrchestratorDesktopTest, TwoTogglePressesRecordThenPasteTheScriptedText) {
    ASSERT_TRUE(registerIn(HotkeyActivationMode::toggle)) << log.text().toStdString();
    ASSERT_EQ(desktop.xdotool({"key", "ctrl+alt+space"}), 0);
    ASSERT_TRUE(recording()) << log.text().toStdString();
    rig->streams.post(chunkMessage(1));
    // The library drops a repeat of one direction within 300 ms.
    QTest::qWait(400);
    ASSERT_EQ(desktop.xdotool({"key", "ctrl+alt+space"}), 0);
    expectPastedTheDictation();
}

}  // namespace

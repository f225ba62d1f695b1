// The hotkey end to end with scripted capture: the test posts the audio
// worker's chunks (see HotkeyOrchestratorDesktop.h for the rest).
#include "HotkeyOrchestratorDesktop.h"

#include "core/settings/PreferencesStore.h"
#include "platform/linux/LinuxHotkey.h"
#include "screens/UiClock.h"
#include "screens/kit/SnackBarHost.h"
#include "screens/settings/SettingsScreenState.h"
#include "dictation/HotkeyService.h"

#include <QTest>
#include <QWidget>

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

// The settings' toggle action over the real library: the new combination
// starts a dictation and the old one no longer does; a combination the
// library refuses leaves the old one registered and working.
TEST_F(HotkeyOrchestratorDesktopTest, TheSettingsToggleCombinationIsTheOneThatWorksAfterASuccessAndAfterARefusal) {
    ASSERT_TRUE(registerIn(HotkeyActivationMode::toggle)) << log.text().toStdString();
    QWidget host;  // the route's frame: its message bar shows the notices
    host.resize(600, 200);
    SnackBarHost bar(UiClock::system(), &host);
    host.show();
    SettingsScreenState::Services services;
    services.settings = settings;
    services.hotkeys = service;
    services.hotkeyPort = port;
    SettingsScreenState state(services, &host);
    awaitFuture(state.loadSettings());
    ASSERT_EQ(state.toggleCombination, QStringLiteral("ctrl+alt+space"));

    awaitFuture(state.setToggleCombination(QStringLiteral("ctrl+alt+m")));
    EXPECT_EQ(bar.currentText(), QStringLiteral("Hotkey set: ctrl+alt+m"));
    EXPECT_EQ(rig->prefs->getString(QStringLiteral("hotkey_combination")), QStringLiteral("ctrl+alt+m"));
    ASSERT_EQ(desktop.xdotool({"key", "ctrl+alt+space"}), 0);
    QTest::qWait(600);
    EXPECT_FALSE(rig->orchestrator->isRecording()) << "the old combination no longer starts a dictation";
    ASSERT_EQ(desktop.xdotool({"key", "ctrl+alt+m"}), 0);
    ASSERT_TRUE(recording()) << log.text().toStdString();
    rig->streams.post(chunkMessage(1));
    QTest::qWait(400);
    ASSERT_EQ(desktop.xdotool({"key", "ctrl+alt+m"}), 0);
    expectPastedTheDictation();

    awaitFuture(state.setToggleCombination(QStringLiteral("ctrl+alt+nosuchkey")));
    EXPECT_TRUE(bar.isFailureShown());
    EXPECT_TRUE(bar.currentText().startsWith(QStringLiteral("Couldn't set the hotkey: "))) << bar.currentText().toStdString();
    EXPECT_EQ(state.toggleCombination, QStringLiteral("ctrl+alt+m")) << "the control keeps the old one";
    EXPECT_EQ(rig->prefs->getString(QStringLiteral("hotkey_combination")), QStringLiteral("ctrl+alt+m"));
    QTest::qWait(400);
    ASSERT_EQ(desktop.xdotool({"key", "ctrl+alt+m"}), 0);
    ASSERT_TRUE(recording()) << "the old combination still works: " << log.text().toStdString();
}

}  // namespace

// The hotkey end to end with scripted capture: the test posts the audio
// worker's chunks (see HotkeyOrchestratorDesktop.h for the rest).
#include "HotkeyOrchestratorDesktop.h"

#include "core/settings/PreferencesStore.h"
#include "platform/linux/LinuxHotkey.h"
#include "screens/UiClock.h"
#include "screens/kit/SnackBarHost.h"
#include "screens/settings/SettingsScreenState.h"
#include "dictation/HotkeyService.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "dictation/RecordingStreamController.h"
#include "platform/MethodChannel.h"

#include <QTest>
#include <QWidget>

#include <algorithm>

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

// The paste goes out as soon as the text is final, before the record is
// written; the words reach the history (with the recording's path) all the
// same, whether the shell takes the paste or not and when the recording's
// file cannot be finished; that failure is told as before. The recording's
// file is held until the paste has come: the record waits for it, so a
// paste that waited for the record would never come.
TEST_F(HotkeyOrchestratorDesktopTest, ThePasteGoesOutBeforeTheSaveAndTheWordsReachTheHistoryWhateverThePasteDoes) {
    struct Case {
        const char* name;
        bool shellRefuses;
        std::optional<QString> recorderError;
    };
    const Case cases[] = {
        {"the shell pastes", false, std::nullopt},
        {"the shell refuses the paste", true, std::nullopt},
        {"the recording's file cannot be finished", false, QStringLiteral("disk full")},
    };
    ASSERT_TRUE(registerIn(HotkeyActivationMode::pushToTalk)) << log.text().toStdString();
    int recordsBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig->streams.recorder->stopError = c.recorderError;
        rig->streams.recorder->holdStop = true;
        pastes.clear();
        std::optional<bool> processingAtPaste;
        std::optional<bool> savedAtPaste;
        MethodChannel::setPlatformHandler(QStringLiteral("com.varnel.app/window"),
                                          [&](const QString& method, const QVariant& arguments) {
                                              shell << method;
                                              if (method != QLatin1String("finishRecordingAndPaste")) return readyFuture(QVariant());
                                              pastes << arguments.toMap();
                                              processingAtPaste = rig->orchestrator->isProcessing();
                                              savedAtPaste = rig->orchestrator->lastSavedRecordId().has_value();
                                              if (!c.shellRefuses) return readyFuture(QVariant());
                                              return failedFuture<QVariant>(std::make_exception_ptr(VarnelError(QStringLiteral("NO_TARGET"))));
                                          });
        QTest::qWait(400);  // the library drops a repeat of one direction within 300 ms
        ASSERT_EQ(desktop.xdotool({"keydown", "Alt_R"}), 0);
        ASSERT_TRUE(recording()) << log.text().toStdString();
        rig->streams.post(chunkMessage(1));
        ASSERT_EQ(desktop.xdotool({"keyup", "Alt_R"}), 0);
        ASSERT_TRUE(waitFor([&] { return !pastes.isEmpty(); })) << log.text().toStdString();
        EXPECT_EQ(pastes.first().value(QStringLiteral("text")).toString(), rig->orchestrator->finalText());
        EXPECT_EQ(processingAtPaste, true) << "the paste waits for no part of the stop after the text";
        EXPECT_EQ(savedAtPaste, false) << "the paste does not wait for the history";
        rig->streams.recorder->finishStop();
        ASSERT_TRUE(waitFor([&] { return !rig->orchestrator->isProcessing(); })) << log.text().toStdString();

        const QList<TranscriptionRecord> records = rig->records();
        ASSERT_EQ(records.size(), recordsBefore + 1) << log.text().toStdString();
        recordsBefore = records.size();
        const auto saved = std::find_if(records.begin(), records.end(), [&](const TranscriptionRecord& r) {
            return r.id == rig->orchestrator->lastSavedRecordId();
        });
        ASSERT_NE(saved, records.end());
        EXPECT_TRUE(saved->text.contains(kSpoken, Qt::CaseInsensitive)) << saved->text.toStdString();
        EXPECT_EQ(saved->audioPath.has_value(), !c.recorderError.has_value());
        EXPECT_FALSE(rig->streams.controller->lastSpillPath().has_value()) << "the spill is settled: the words are saved";
        if (c.recorderError) {
            EXPECT_EQ(rig->orchestrator->errorMessage(), QStringLiteral("Ошибка остановки записи: disk full"));
        } else {
            EXPECT_FALSE(rig->orchestrator->errorMessage().has_value()) << rig->orchestrator->errorMessage()->toStdString();
        }
        EXPECT_EQ(pastes.size(), 1);
    }
}

// A quit right after the paste (its "record-stop" step joins the stop that
// runs) ends only once the words and the recording's path are in the history.
TEST_F(HotkeyOrchestratorDesktopTest, AQuitRightAfterThePasteWaitsForTheRecord) {
    ASSERT_TRUE(registerIn(HotkeyActivationMode::pushToTalk)) << log.text().toStdString();
    std::optional<QFuture<void>> quit;
    MethodChannel::setPlatformHandler(QStringLiteral("com.varnel.app/window"), [&](const QString& method, const QVariant& arguments) {
        shell << method;
        if (method == QLatin1String("finishRecordingAndPaste")) {
            pastes << arguments.toMap();
            const auto orchestrator = rig->orchestrator;
            quit = orchestrator->isRecording()      ? service->stopAndPaste()
                   : orchestrator->isProcessing() ? orchestrator->stopRecording()
                                                  : readyFuture();
        }
        return readyFuture(QVariant());
    });
    ASSERT_EQ(desktop.xdotool({"keydown", "Alt_R"}), 0);
    ASSERT_TRUE(recording()) << log.text().toStdString();
    rig->streams.post(chunkMessage(1));
    ASSERT_EQ(desktop.xdotool({"keyup", "Alt_R"}), 0);
    ASSERT_TRUE(waitFor([&] { return quit.has_value(); })) << log.text().toStdString();
    EXPECT_FALSE(quit->isFinished()) << "the stop was still writing when the quit came";
    awaitFuture(*quit);
    ASSERT_TRUE(rig->orchestrator->lastSavedRecordId().has_value()) << log.text().toStdString();
    EXPECT_FALSE(rig->orchestrator->isProcessing());
    const QList<TranscriptionRecord> records = rig->records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_TRUE(records.first().text.contains(kSpoken, Qt::CaseInsensitive));
    EXPECT_TRUE(records.first().audioPath.has_value());
    EXPECT_EQ(pastes.size(), 1);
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

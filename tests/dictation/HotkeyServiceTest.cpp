// The hotkey service between a dictation whose start and stop the test
// completes by hand and the real overlay service, on a window channel whose
// shell side records every call.
#include "HotkeyTestSupport.h"
#include "core/Async.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "dictation/AutoPasteService.h"
#include "dictation/HotkeyDictation.h"
#include "dictation/HotkeyService.h"
#include "dictation/OverlayPresentationPort.h"
#include "dictation/OverlayService.h"
#include "platform/MethodChannel.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// The same channel carries both directions: calls from the overlay to the shell, which the handler
// records, and the pill's buttons, which the tests send in as platform calls.
const QString kWindow = QStringLiteral("com.varnel.app/window");

// The arguments stay a plain variant because their shape depends on the method: a map for the
// paste, a list for the level bars, and an invalid value where none were sent.
struct Call {
    QString method;
    QVariant arguments;
};

// Key events enter through the port's handlers or the service's own methods. The service then
// drives the dictation and the overlay, and the overlay's calls end up in the shell list. What the
// dictation was asked, what the shell saw and what was logged are the three records the tests
// compare.
struct HotkeyServiceTest : ::testing::Test {
    UserDirsSandbox sandbox;
    LogCapture log;
    QList<Call> shell;
    std::shared_ptr<PreferencesStore> prefs = std::make_shared<PreferencesStore>(sandbox.path(QStringLiteral("prefs.json")));
    std::shared_ptr<SettingsService> settings =
        std::make_shared<SettingsService>(prefs, std::make_shared<EncryptedPreferences>(prefs, nullptr));
    std::shared_ptr<AutoPasteService> autoPaste = std::make_shared<AutoPasteService>();
    std::shared_ptr<OverlayService> overlay = std::make_shared<OverlayService>();
    std::shared_ptr<ManualDictation> dictation = std::make_shared<ManualDictation>();
    std::shared_ptr<ScriptedHotkeyPort> port = std::make_shared<ScriptedHotkeyPort>();
    std::shared_ptr<HotkeyService> service = std::make_shared<HotkeyService>();

    void SetUp() override {
        // The handler is in place before the overlay starts, so nothing sent from then on is
        // missed. It answers at once with an empty result, so a flow that stands still is waiting
        // for the dictation and not for the shell.
        MethodChannel::setPlatformHandler(kWindow, [this](const QString& method, const QVariant& arguments) {
            shell << Call{method, arguments};
            return readyFuture(QVariant());
        });
        overlay->attachPresentationPort(std::make_shared<OverlayPresentationPort>());
        awaitFuture(overlay->init());
        awaitFuture(autoPaste->init(nullptr, settings));
        service->setAutoPasteService(autoPaste);
        awaitFuture(service->init(dictation, port, overlay));
        // Until this is set the service blocks the key handlers, so tests of key presses depend on
        // it.
        service->setOnboardingCompleted(true);
        // The log is cleared but the shell list is not: a test that expects an empty list also
        // shows that setting up sends nothing.
        log.clear();
    }
    void TearDown() override {
        // The services are disposed while the channel still has its handler; the handler goes last
        // because it holds a pointer to this fixture. One test disposes the service itself, so a
        // second dispose has to be harmless.
        awaitFuture(service->dispose());
        awaitFuture(overlay->dispose());
        MethodChannel::setPlatformHandler(kWindow, {});
    }

    // The order of the calls is kept, and the tests compare positions in this list.
    QStringList methods() const {
        QStringList names;
        for (const Call& c : shell) names << c.method;
        return names;
    }
    QList<Call> callsOf(const QString& method) const {
        QList<Call> found;
        for (const Call& c : shell)
            if (c.method == method) found << c;
        return found;
    }
    // Lets queued channel calls and continuations run (for checks that
    // something did not happen; waits for what must happen use waitFor).
    void settle() {
        // A round ends early when nothing is queued, so this is no fixed delay: 100 rounds of 5 ms
        // are a budget of about half a second for queued events.
        for (int i = 0; i < 100; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // The event loop runs while it waits, so continuations can make the condition true. After ten
    // seconds it gives up and returns false, which is why callers assert the result.
    static bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }
    bool waitForCall(const QString& name, int count = 1) {
        // The count runs from the last time the test cleared the calls. A test that does not clear
        // them must ask for 2 to wait for a second start.
        return waitFor([&] { return dictation->calls.count(name) >= count; });
    }
    bool waitForShell(const QString& method) { return waitFor([&] { return methods().contains(method); }); }
    QVariantMap pasted() const {
        const QList<Call> calls = callsOf(QStringLiteral("finishRecordingAndPaste"));
        // The size check does not end the test, so the empty map below keeps a missing paste from
        // reading the first element of an empty list.
        EXPECT_EQ(calls.size(), 1);
        return calls.isEmpty() ? QVariantMap() : calls.first().arguments.toMap();
    }
    void pushToTalk() {
        ASSERT_TRUE(awaitFuture(service->registerHotkey(QStringLiteral("alt_r"), HotkeyActivationMode::pushToTalk)));
    }
    // No mode is passed here: toggle is the default.
    void toggle() { ASSERT_TRUE(awaitFuture(service->registerHotkey(QStringLiteral("ctrl+alt+space")))); }
};

TEST_F(HotkeyServiceTest, BeforeOnboardingKeysAreBlockedWhileTheOverlayControlsStillWork) {
    service->setOnboardingCompleted(false);
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] onboardingCompleted=false")));
    // Nothing is registered in this test; the handlers are called directly, and both edges of the
    // push-to-talk key must be refused, not just the press.
    awaitFuture(service->onTogglePressed());
    awaitFuture(service->handlePushToTalkEvent(true));
    awaitFuture(service->handlePushToTalkEvent(false));
    settle();
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] Нажат: ЗАБЛОКИРОВАН (онбординг не завершён)")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey-ptt] событие (down=true): ЗАБЛОКИРОВАН (онбординг не завершён)")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey-ptt] событие (down=false): ЗАБЛОКИРОВАН (онбординг не завершён)")));
    EXPECT_TRUE(dictation->calls.isEmpty());
    // The block comes before any effect: the dictation is not asked to start and the pill does not
    // flash up.
    EXPECT_TRUE(shell.isEmpty());
    // The toggle gate lets go: a second blocked press is not taken for a busy one.
    awaitFuture(service->onTogglePressed());
    EXPECT_EQ(log.count(QStringLiteral("[FIX:hotkey-debounce]")), 0);

    // The pill's stop without a recording closes it; its cancel discards a recording.
    awaitFuture(overlay->enterOverlayMode());
    awaitFuture(MethodChannel::invokeFromPlatform(kWindow, QStringLiteral("onOverlayStop")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !overlay->isInOverlayMode(); }, 5000));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] Overlay stop → остановка записи")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] Overlay stop при !isRecording → просто закрываем overlay")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] overlay preview reset boundary: stop_without_recording")));

    awaitFuture(overlay->enterOverlayMode());
    // The flag is set without a start, so that the cancel finds a recording. The call list then
    // has to hold just the cancel: the recording is dropped, not stopped and processed.
    dictation->recording = true;
    awaitFuture(MethodChannel::invokeFromPlatform(kWindow, QStringLiteral("onOverlayCancel")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !overlay->isInOverlayMode(); }, 5000));
    EXPECT_EQ(dictation->calls, QStringList{QStringLiteral("cancel")});
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] Cancel: останавливаем запись без обработки")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] overlay preview reset boundary: cancel_cleanup")));
    EXPECT_EQ(callsOf(QStringLiteral("finishRecordingAndPaste")).size(), 0);
}

TEST_F(HotkeyServiceTest, ToggleStartsThenStopsAndPastesAndDropsAPressDuringTheStart) {
    toggle();
    ASSERT_TRUE(port->pressed);
    port->pressed();  // the port's handler starts the press without waiting
    ASSERT_TRUE(waitForCall(QStringLiteral("start")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] Нажат: isRecording=false → startRecording")));
    // The start is still open, so the first press's handler has not returned, and the second press
    // is dropped instead of being taken as a stop.
    port->pressed();
    settle();
    EXPECT_TRUE(log.hasLine(QStringLiteral("[FIX:hotkey-debounce] previous handler still running, skip")));
    EXPECT_EQ(dictation->calls.count(QStringLiteral("start")), 1);
    // The pill says "speak": not before the microphone is open.
    EXPECT_FALSE(methods().contains(QStringLiteral("showRecordingOverlay")));
    EXPECT_FALSE(overlay->isInOverlayMode());
    dictation->completeStart(true);
    // The waveform feed is attached after a successful start, which makes it a usable sign that
    // the flow got past the start.
    ASSERT_TRUE(waitFor([&] { return service->hasWaveformFeed(); }));
    EXPECT_TRUE(methods().contains(QStringLiteral("showRecordingOverlay")));
    settle();  // the press's handler lets go after its flow
    // The source is set before the start, and the dropped press has left no further call.
    EXPECT_EQ(dictation->calls, (QStringList{QStringLiteral("source=mic"), QStringLiteral("start")}));

    port->pressed();
    ASSERT_TRUE(waitForCall(QStringLiteral("stop")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] Нажат: isRecording=true → stopRecording")));
    EXPECT_TRUE(methods().contains(QStringLiteral("showOverlayProcessing")));
    // The feed is gone while the stop is still open, so no level bars are drawn over the
    // processing view.
    EXPECT_FALSE(service->hasWaveformFeed());
    dictation->completeStop();
    ASSERT_TRUE(waitForShell(QStringLiteral("finishRecordingAndPaste")));
    settle();
    EXPECT_EQ(pasted().value(QStringLiteral("text")), QStringLiteral("привет мир"));
    EXPECT_EQ(pasted().value(QStringLiteral("method")), QStringLiteral("clipboard_ctrl_v"));
    // The count is in characters: six, a space and three make 10, while the same text takes 19
    // bytes in UTF-8.
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] Текст: 10 символов")));
    EXPECT_FALSE(overlay->isInOverlayMode());
    // The order the shell saw: show, preview reset, processing, finish.
    const QStringList seen = methods();
    // A method that is absent has index -1, which would satisfy "less than" on the left side. The
    // earlier checks that both left-hand methods were sent are what give these comparisons their
    // meaning.
    EXPECT_LT(seen.indexOf(QStringLiteral("showRecordingOverlay")), seen.indexOf(QStringLiteral("updateOverlayTranscript")));
    EXPECT_LT(seen.indexOf(QStringLiteral("showOverlayProcessing")), seen.indexOf(QStringLiteral("finishRecordingAndPaste")));
}

// A toggle press while the stop decodes the last words is not dropped: it
// starts the next dictation once the stop has pasted; a second press during
// the same stop takes it back.
TEST_F(HotkeyServiceTest, ATogglePressDuringTheStopStartsTheNextDictationAfterIt) {
    // One press leaves a start pending, two leave none: the second press flips the pending start
    // back off.
    for (const int presses : {1, 2}) {
        SCOPED_TRACE(presses);
        // The counts below are per round, so the calls of the previous round have to go.
        dictation->calls.clear();
        toggle();
        port->pressed();
        ASSERT_TRUE(waitForCall(QStringLiteral("start")));
        dictation->completeStart(true);
        ASSERT_TRUE(waitFor([&] { return service->hasWaveformFeed(); }));
        settle();
        port->pressed();
        ASSERT_TRUE(waitForCall(QStringLiteral("stop")));
        // The stop is open at this point, so these presses meet a service that is processing and
        // not one that is starting, where they would be dropped.
        for (int i = 0; i < presses; ++i) port->pressed();
        settle();
        EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] Нажат во время обработки → новая диктовка начнётся после неё")));
        EXPECT_EQ(log.hasLine(QStringLiteral("[hotkey] Нажат ещё раз во время обработки → отложенный старт отменён")),
                  presses == 2);
        // The pending start has to wait: a new dictation beginning now would overlap the one still
        // being decoded.
        EXPECT_EQ(dictation->calls.count(QStringLiteral("start")), 1);
        dictation->completeStop();
        ASSERT_TRUE(waitForShell(QStringLiteral("finishRecordingAndPaste")));
        settle();
        if (presses == 1) {
            // The count of two is the round's own start plus the pending one, which the service
            // made without a further key press.
            ASSERT_TRUE(waitFor([&] { return dictation->calls.count(QStringLiteral("start")) == 2; }))
                << dictation->calls.join(' ').toStdString();
            dictation->completeStart(true);
            ASSERT_TRUE(waitFor([&] { return service->hasWaveformFeed(); }));
            settle();
            // And that dictation ends as any other.
            port->pressed();
            ASSERT_TRUE(waitFor([&] { return dictation->calls.count(QStringLiteral("stop")) == 2; }));
            dictation->completeStop();
            settle();
        } else {
            EXPECT_EQ(dictation->calls.count(QStringLiteral("start")), 1);
        }
        EXPECT_FALSE(dictation->isRecording());
        // The log is cleared for the next round, because the check on the "cancelled" line expects
        // it to be absent or present depending on the round.
        log.clear();
    }
}

TEST_F(HotkeyServiceTest, PushToTalkEventsDuringTheStartQueueInOnePlaceTheNewestWinning) {
    pushToTalk();
    ASSERT_TRUE(port->pressed && port->released);

    // A release during the start waits, then stops and pastes.
    port->pressed();
    ASSERT_TRUE(waitForCall(QStringLiteral("start")));
    // The key is let go before the microphone is open. Losing this event would leave a recording
    // running with no key held to end it.
    port->released();
    settle();
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey-ptt] событие (down=false) пришло пока предыдущее ещё в работе → "
                                           "поставлено в очередь (заменяет предыдущее pending)")));
    // The stop object is empty until a stop is asked for, so the queued release has not reached
    // the dictation yet.
    EXPECT_FALSE(dictation->stop);
    dictation->completeStart(true);
    ASSERT_TRUE(waitForCall(QStringLiteral("stop")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey-ptt] выполняю отложенное событие (down=false)")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey-ptt] up → stopRecording")));
    dictation->completeStop();
    ASSERT_TRUE(waitForShell(QStringLiteral("finishRecordingAndPaste")));
    settle();
    EXPECT_EQ(pasted().value(QStringLiteral("text")), QStringLiteral("привет мир"));
    // The held flag is raised before the start and lowered before the stop, and the single stop
    // shows that the queued release ran once.
    EXPECT_EQ(dictation->calls, (QStringList{QStringLiteral("held=true"), QStringLiteral("source=mic"), QStringLiteral("start"),
                                             QStringLiteral("held=false"), QStringLiteral("stop")}));

    // A release and a new press during the start leave only the press, which is ignored.
    shell.clear();
    dictation->calls.clear();
    // The stop left over from the first part would make the later check that no stop was asked for
    // fail.
    dictation->stop.reset();
    port->pressed();
    ASSERT_TRUE(waitForCall(QStringLiteral("start")));
    // The waiting place holds one event. The release goes in first and the press replaces it, so
    // after the start just the press is handled; it matches the state already reached, and the
    // recording goes on.
    port->released();
    port->pressed();
    settle();
    dictation->completeStart(true);
    ASSERT_TRUE(waitFor([&] { return log.has(QStringLiteral("[hotkey-ptt] down, но isRecording уже true")); }));
    settle();
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey-ptt] выполняю отложенное событие (down=true)")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey-ptt] down, но isRecording уже true — игнор")));
    EXPECT_TRUE(dictation->recording);
    EXPECT_FALSE(dictation->stop);
    EXPECT_TRUE(overlay->isInOverlayMode());

    // The next release ends it.
    port->released();
    ASSERT_TRUE(waitForCall(QStringLiteral("stop")));
    dictation->completeStop();
    ASSERT_TRUE(waitForShell(QStringLiteral("finishRecordingAndPaste")));
    settle();
    // The shell list was cleared before this round, so one paste here means that the ignored press
    // did not cause another.
    EXPECT_EQ(callsOf(QStringLiteral("finishRecordingAndPaste")).size(), 1);

    // A release with nothing recording only prints.
    port->released();
    ASSERT_TRUE(waitFor([&] { return log.has(QStringLiteral("[hotkey-ptt] up, но isRecording=false")); }));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey-ptt] up, но isRecording=false — нечего останавливать")));
}

// While the last dictation is processed a push-to-talk press is never lost
// unnoticed: held until the stop ends it starts the next dictation then; let
// go before, it is refused with the cue and a notice (nothing was recorded).
TEST_F(HotkeyServiceTest, APushToTalkPressDuringProcessingStartsAfterItOrIsRefusedVisibly) {
    pushToTalk();
    // Both rounds press the key during processing; they differ in whether it is still down when
    // the stop ends.
    for (const bool heldThrough : {true, false}) {
        SCOPED_TRACE(heldThrough ? "held through the processing" : "let go during the processing");
        dictation->calls.clear();
        dictation->stop.reset();
        port->pressed();
        ASSERT_TRUE(waitForCall(QStringLiteral("start")));
        dictation->completeStart(true);
        ASSERT_TRUE(waitFor([&] { return service->hasWaveformFeed(); }));
        settle();
        port->released();
        ASSERT_TRUE(waitForCall(QStringLiteral("stop")));
        dictation->recording = false;  // capture has ended; the last words decode
        // The rest of the round depends on this state: in a dictation that still recorded, the
        // press would be ignored as a repeat.
        ASSERT_TRUE(dictation->isProcessing());
        port->pressed();
        if (!heldThrough) port->released();
        settle();
        // The refusal belongs to the release and not to the press: while the key is down the
        // service cannot know yet whether it will be held long enough.
        EXPECT_EQ(dictation->calls.count(QStringLiteral("refuseWhileProcessing")), heldThrough ? 0 : 1);
        EXPECT_EQ(dictation->calls.count(QStringLiteral("start")), 1);
        dictation->completeStop();
        settle();
        if (heldThrough) {
            ASSERT_TRUE(waitFor([&] { return dictation->calls.count(QStringLiteral("start")) == 2; }))
                << dictation->calls.join(' ').toStdString();
            dictation->completeStart(true);
            settle();
            // The second dictation began from a key that has been down since the processing, so
            // its release must end it like any normal hold.
            port->released();
            ASSERT_TRUE(waitFor([&] { return dictation->calls.count(QStringLiteral("stop")) == 2; }));
            dictation->completeStop();
            settle();
        } else {
            // Once the press has been refused it is spent: the end of the processing must not
            // start anything.
            EXPECT_EQ(dictation->calls.count(QStringLiteral("start")), 1) << dictation->calls.join(' ').toStdString();
        }
        EXPECT_FALSE(dictation->isRecording());
    }
}

// The pill's cancel while the last words are decoded: the pill goes at once,
// the dictation gives up its wait, and nothing is pasted when the stop ends.
TEST_F(HotkeyServiceTest, TheCancelWhileProcessingClosesThePillAndPastesNothing) {
    toggle();
    port->pressed();
    ASSERT_TRUE(waitForCall(QStringLiteral("start")));
    dictation->completeStart(true);
    ASSERT_TRUE(waitFor([&] { return service->hasWaveformFeed(); }));
    settle();
    port->pressed();
    ASSERT_TRUE(waitForCall(QStringLiteral("stop")));
    // Capture is over but the stop has not completed, so the cancel meets a dictation that is
    // processing and no longer recording.
    dictation->recording = false;
    ASSERT_TRUE(waitForShell(QStringLiteral("showOverlayProcessing"))) << methods().join(' ').toStdString();
    // Clearing the list here makes sure that the hide found below comes from the cancel.
    shell.clear();
    // The test does not complete the stop by hand, so the log line checked at the end shows that
    // the cancelled wait returned to the service and ended its flow.
    awaitFuture(service->cancel());
    settle();
    EXPECT_TRUE(dictation->calls.contains(QStringLiteral("cancel")));
    EXPECT_TRUE(dictation->lastStopCancelled());
    EXPECT_FALSE(overlay->isInOverlayMode());
    EXPECT_TRUE(methods().contains(QStringLiteral("hideRecordingOverlay"))) << methods().join(' ').toStdString();
    EXPECT_FALSE(methods().contains(QStringLiteral("finishRecordingAndPaste")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] обработка отменена → без вставки")));
}

TEST_F(HotkeyServiceTest, WhatTheStopPastes) {
    // The pasted text is optional because the two endings reach the shell through different calls:
    // one that pastes and closes, and one that just hides the pill.
    struct Case {
        const char* name;
        QString finalText;
        std::optional<QString> processed;
        bool autoPasteOn;
        std::optional<QString> pastedText;  // none: the overlay closes, nothing is pasted
    };
    // A processed text replaces the final one even when it is blank: with "final" and two spaces,
    // the spaces win, count as no text, and nothing is pasted. Falling back to the final text
    // there would break that row.
    const QList<Case> cases = {
        {"final text", QStringLiteral("final"), std::nullopt, true, QStringLiteral("final")},
        {"processed text wins", QStringLiteral("final"), QStringLiteral("processed note"), true, QStringLiteral("processed note")},
        {"empty text", QString(), std::nullopt, true, std::nullopt},
        {"blank text", QStringLiteral(" \n\t "), std::nullopt, true, std::nullopt},
        {"a blank processed text", QStringLiteral("final"), QStringLiteral("  "), true, std::nullopt},
        {"automatic paste off", QStringLiteral("final"), std::nullopt, false, std::nullopt},
    };
    // With this set, starts and stops finish without the test's help, so the flows below can be
    // awaited directly.
    dictation->autoComplete = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The setting is written in each round, so the row that turns the paste off does not
        // depend on its place in the list.
        awaitFuture(autoPaste->setEnabled(c.autoPasteOn));
        dictation->nextFinal = c.finalText;
        dictation->nextProcessed = c.processed;
        shell.clear();
        awaitFuture(service->startFlow());
        ASSERT_TRUE(dictation->recording);
        awaitFuture(service->stopAndPaste());
        settle();
        EXPECT_FALSE(overlay->isInOverlayMode());
        if (c.pastedText) {
            EXPECT_EQ(pasted().value(QStringLiteral("text")), *c.pastedText);
            // The paste call closes the pill by itself; a separate hide as well would be a second
            // close.
            EXPECT_FALSE(methods().contains(QStringLiteral("hideRecordingOverlay")));
        } else {
            EXPECT_FALSE(methods().contains(QStringLiteral("finishRecordingAndPaste")));
            EXPECT_TRUE(methods().contains(QStringLiteral("hideRecordingOverlay")));
        }
    }
}

TEST_F(HotkeyServiceTest, TheExternalScriptDecidesTheMethodTheShellReceives) {
    QTemporaryDir dir;
    // The file must be executable and start with the interpreter line, because the service runs it
    // as a program.
    auto script = [&](const QString& name, const QByteArray& body) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeFile(path, "#!/bin/sh\n" + body));
        ::chmod(QFile::encodeName(path).constData(), 0755);
        return path;
    };
    // The method is what the shell is told to do with the text, and the line is the start of what
    // the service logs about the script's own run.
    struct Case {
        QString path;
        QString method;
        QString line;  // the script's own line
    };
    // Exit code 0 means that the script has delivered the text, so the shell gets "none" and does
    // not paste it again. A failing exit, a run past the limit and a file that does not exist all
    // lead to the clipboard instead. The slow script uses exec, so the sleep takes over the
    // shell's process and ending that process ends the sleep too.
    const QList<Case> cases = {
        {script(QStringLiteral("ok.sh"), "exit 0\n"), QStringLiteral("none"), QStringLiteral("externalScript exit=0 stderr=")},
        {script(QStringLiteral("fail.sh"), "echo nope >&2; exit 1\n"), QStringLiteral("clipboard_ctrl_v"),
         QStringLiteral("externalScript exit=1 stderr=nope")},
        {script(QStringLiteral("slow.sh"), "exec sleep 30\n"), QStringLiteral("clipboard_ctrl_v"),
         QStringLiteral("externalScript timeout 200ms")},
        {dir.filePath(QStringLiteral("missing.sh")), QStringLiteral("clipboard_ctrl_v"), QStringLiteral("externalScript error: ")},
    };
    // A limit of 200 ms against a sleep of 30 seconds makes the timeout certain while keeping the
    // test short. The number also appears in the expected line.
    service->setExternalScriptLimitMs(200);
    awaitFuture(settings->setPasteMethod(PasteMethod::externalScript));
    dictation->autoComplete = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // The path is changed between dictations, and each run must pick up the new one.
        awaitFuture(prefs->setString(QStringLiteral("paste.external_script_path"), c.path));
        shell.clear();
        log.clear();
        awaitFuture(service->startFlow());
        awaitFuture(service->stopAndPaste(), 20000);
        settle();
        EXPECT_EQ(pasted().value(QStringLiteral("method")), c.method);
        // The list search needs the pattern to match the whole line, hence the open tail: the
        // error row ends in text that comes from the system. The script's line is escaped because
        // it holds characters with a meaning in patterns, such as the dot.
        const int scriptLine = log.lines.indexOf(QRegularExpression(QStringLiteral("^\\[hotkey-linux\\] ") +
                                                                    QRegularExpression::escape(c.line) + QStringLiteral(".*")));
        EXPECT_GE(scriptLine, 0) << log.text().toStdString();
        const int fallback = log.lines.indexOf(QStringLiteral("[hotkey-linux] externalScript fail → fallback на clipboardCtrlV"));
        if (c.method == QLatin1String("none")) {
            EXPECT_EQ(fallback, -1);
        } else {
            // The fallback is announced after the script's result. This also fails when the
            // announcement is absent, since its index is then -1.
            EXPECT_GT(fallback, scriptLine);
        }
    }
}

TEST_F(HotkeyServiceTest, StartRefusalsAndTheModeIcon) {
    // No engine even after the lazy load: nothing is shown and nothing records.
    dictation->engine = false;
    // The load is attempted but brings no engine, so the service has to give up before it sets a
    // source or asks for a start.
    dictation->engineAfterLoad = false;
    awaitFuture(service->startFlow());
    settle();
    EXPECT_EQ(dictation->calls, QStringList{QStringLiteral("ensureEngineLoaded")});
    EXPECT_TRUE(log.hasLine(QStringLiteral("[FIX:sttReady] STT engine недоступен → overlay не открываем. Завершите онбординг / "
                                           "скачайте runtime / откройте главное окно.")));
    EXPECT_TRUE(shell.isEmpty());

    // The lazy load brings the engine; the orchestrator refuses the start:
    // no pill was shown for it.
    dictation->engineAfterLoad = true;
    dictation->calls.clear();
    dictation->mode = ProcessingMode::rescore;
    // The future is kept and not awaited yet: it ends when the start is completed below, so
    // waiting here would block.
    QFuture<void> flow = service->startFlow();
    ASSERT_TRUE(waitForCall(QStringLiteral("start")));
    dictation->completeStart(false);
    awaitFuture(flow);
    settle();
    EXPECT_EQ(dictation->calls, (QStringList{QStringLiteral("ensureEngineLoaded"), QStringLiteral("source=mic"),
                                             QStringLiteral("start")}));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] startRecording fail → закрываем overlay")));
    // The list has not been cleared since the beginning, so this covers both refusals: neither
    // showed a pill that would have to be taken away again.
    EXPECT_TRUE(shell.isEmpty());
    EXPECT_FALSE(overlay->isInOverlayMode());
    EXPECT_FALSE(service->hasWaveformFeed());

    // A start that succeeds shows the pill; rescore clears its icon (the
    // call carries no argument).
    flow = service->startFlow();
    // The calls were not cleared, so the refused start is number one and this is number two.
    ASSERT_TRUE(waitForCall(QStringLiteral("start"), 2));
    dictation->completeStart(true);
    awaitFuture(flow);
    EXPECT_TRUE(overlay->isInOverlayMode());
    const QList<Call> icons = callsOf(QStringLiteral("setOverlayModeIcon"));
    ASSERT_EQ(icons.size(), 1);
    // An invalid value means that the call came without an argument, which differs from an empty
    // string or a name for the icon.
    EXPECT_FALSE(icons.first().arguments.isValid());
    EXPECT_TRUE(service->hasWaveformFeed());
}

TEST_F(HotkeyServiceTest, ANewRegistrationDuringAPushToTalkRecordingCancelsItUnsaved) {
    pushToTalk();
    dictation->autoComplete = true;
    port->pressed();
    // The start completes by itself here, and the feed shows that the recording is running before
    // the combination changes.
    ASSERT_TRUE(waitFor([&] { return service->hasWaveformFeed(); }));
    ASSERT_TRUE(dictation->recording);
    // From here on the list holds just what the new registration causes.
    dictation->calls.clear();
    ASSERT_TRUE(awaitFuture(service->registerHotkey(QStringLiteral("ctrl+alt+r"), HotkeyActivationMode::pushToTalk)));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] Хоткей отменён: alt_r")));
    EXPECT_TRUE(log.hasLine(QStringLiteral(
        "[hotkey] register(mode=push_to_talk): активная запись отменена (смена режима/комбо во время удержания)")));
    // A cancel and no stop: the release of the old key can no longer arrive once it is
    // unregistered, so the recording is ended here, and its text is not pasted.
    EXPECT_EQ(dictation->calls, QStringList{QStringLiteral("cancel")});
    EXPECT_FALSE(overlay->isInOverlayMode());
    EXPECT_EQ(callsOf(QStringLiteral("finishRecordingAndPaste")).size(), 0);
    // The old combination is released before the new one is requested. The last two entries are
    // compared because the port already holds the first registration.
    EXPECT_EQ(port->calls.mid(port->calls.size() - 2),
              (QStringList{QStringLiteral("unregister"), QStringLiteral("register ctrl+alt+r")}));
    EXPECT_EQ(service->currentCombination(), QStringLiteral("ctrl+alt+r"));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] Зарегистрирован: ctrl+alt+r (mode=push_to_talk)")));
}

TEST_F(HotkeyServiceTest, RegistrationFailures) {
    port->refused.insert(QStringLiteral("ctrl+foo"), QStringLiteral("Неизвестная клавиша \"foo\""));
    EXPECT_FALSE(awaitFuture(service->registerHotkey(QStringLiteral("ctrl+foo"))));
    // After a refusal the service must not report a combination that the port does not have.
    EXPECT_FALSE(service->isRegistered());
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] Ошибка регистрации \"ctrl+foo\" (mode=toggle)")));
    // The port has no refusal scripted for "space", so the failure comes from the missing support
    // alone.
    port->supported = false;
    EXPECT_FALSE(awaitFuture(service->registerHotkey(QStringLiteral("space"))));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] Хоткеи не поддерживаются на этой платформе")));

    // A second service on the same dictation and overlay, this time without a port: initialising
    // still succeeds with a warning, and the failure comes when a combination is registered.
    auto portless = std::make_shared<HotkeyService>();
    awaitFuture(portless->init(dictation, nullptr, overlay));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] ВНИМАНИЕ: hotkeyPort не передан, хоткеи отключены")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] Инициализирован (overlay=true, port=false)")));
    EXPECT_FALSE(awaitFuture(portless->registerHotkey(QStringLiteral("space"))));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] Ошибка регистрации: сервис не инициализирован или port недоступен")));
    // The common teardown knows just the fixture's service, so this one is disposed here.
    awaitFuture(portless->dispose());
}

TEST_F(HotkeyServiceTest, LevelBarsFollowTheNormalisedLevel) {
    dictation->autoComplete = true;
    awaitFuture(service->startFlow());
    ASSERT_TRUE(service->hasWaveformFeed());
    // The start has already sent overlay calls, so the list is cleared for the first level update
    // to be the one examined.
    shell.clear();
    AudioMetricsV3 m;
    // This level lies above the 0.02 used in the formula below, so it has to produce visible bars.
    m.rms = 0.05;
    m.isSilent = false;
    dictation->metrics.add(m);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !callsOf(QStringLiteral("updateOverlayWaveform")).isEmpty(); }, 5000));
    const QVariantList bars = callsOf(QStringLiteral("updateOverlayWaveform")).first().arguments.toList();
    // The check is fatal because the index 12 used below needs the full list.
    ASSERT_EQ(bars.size(), 24);
    // Traced: 0.02 / 0.05 is 0.4, 1 - 0.4 is 0.6, and its square root is about 0.775. A level of
    // 0.02 would come out as 0.
    const double level = std::sqrt(1.0 - 0.02 / 0.05);  // ≈ 0.775
    // The middle bar may vary between 40 % and 100 % of the level, here about 0.31 to 0.775. The
    // loop below holds the others just to the range from 0 to the level, so the exact shape is
    // left free; the tiny tolerance absorbs rounding.
    EXPECT_GE(bars.at(12).toDouble(), level * 0.4 - 1e-9);
    EXPECT_LE(bars.at(12).toDouble(), level + 1e-9);
    for (const QVariant& bar : bars) {
        EXPECT_GE(bar.toDouble(), 0.0);
        EXPECT_LE(bar.toDouble(), level + 1e-9);
    }
    // A silent record counts 15 % of its level: under the gate it shows nothing.
    shell.clear();
    // The level stays at 0.05 and just the silence flag changes: 15 % of it is 0.0075, which lies
    // under 0.02, so the bars drop to exactly zero.
    m.isSilent = true;
    dictation->metrics.add(m);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !callsOf(QStringLiteral("updateOverlayWaveform")).isEmpty(); }, 5000));
    for (const QVariant& bar : callsOf(QStringLiteral("updateOverlayWaveform")).first().arguments.toList())
        EXPECT_EQ(bar.toDouble(), 0.0);
}

TEST_F(HotkeyServiceTest, AutoStopPastesOnceAndDisposeLetsGo) {
    // The service puts its handler on the dictation when it is initialised, and the dictation
    // calls it when a recording ends on its own.
    ASSERT_TRUE(dictation->autoStop);
    dictation->autoComplete = true;
    awaitFuture(service->startFlow());
    // Switched off after the start, so that the stop stays open and the second trigger arrives
    // while the first is still at work.
    dictation->autoComplete = false;
    QFuture<void> first = dictation->autoStop(RecordingStopReason::maxDuration);
    QFuture<void> second = dictation->autoStop(RecordingStopReason::maxDuration);
    ASSERT_TRUE(waitForCall(QStringLiteral("stop")));
    settle();
    // The second trigger returns at once instead of queueing behind the first, so one recording
    // leads to one stop and one paste.
    EXPECT_TRUE(second.isFinished());
    EXPECT_EQ(dictation->calls.count(QStringLiteral("stop")), 1);
    dictation->completeStop();
    awaitFuture(first);
    settle();
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] Auto-stop: reason=maxDuration")));
    EXPECT_EQ(callsOf(QStringLiteral("finishRecordingAndPaste")).size(), 1);

    // The registration gives the dispose below a combination to release.
    toggle();
    awaitFuture(service->dispose());
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] dispose()")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey] Хоткей отменён: ctrl+alt+space")));
    // The port's own dispose is its last call, so the combination is released before it.
    EXPECT_EQ(port->calls.last(), QStringLiteral("dispose"));
    // The handler has to be taken off the dictation, which lives longer than the service's use of
    // it; otherwise a later automatic stop would enter a disposed service.
    EXPECT_FALSE(dictation->autoStop);
    EXPECT_FALSE(service->isInitialized());
    // Presses after dispose reach nothing.
    dictation->calls.clear();
    // The onboarding flag was set in the setup, so what holds this press back is the disposed
    // state and not that gate.
    awaitFuture(service->onTogglePressed());
    EXPECT_TRUE(dictation->calls.isEmpty());
}

}  // namespace

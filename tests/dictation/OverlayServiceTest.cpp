// The overlay service over a recording shell side of the window channel:
// what it sends, when it falls back to the direct call, what it answers.
#include "dictation/OverlayService.h"

#include "core/Async.h"
#include "dictation/OverlayPresentationPort.h"
#include "support/LogCapture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QSet>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

struct Call {
    QString method;
    QVariant args;
};

// The shell's side of "com.varnel.app/window": notes every call, fails a
// method as often as it is told to, answers the value it is given.
class OverlayServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        MethodChannel::setPlatformHandler(OverlayService::kChannel, [this](const QString& method, const QVariant& args) -> QFuture<QVariant> {
            calls.append({method, args});
            // A method without an entry reads as 0 and goes through. An entry of 2 fails the first
            // two calls and lets the third pass, which is how the tests pick between one failed
            // path and both.
            if (failures.value(method) > 0) {
                --failures[method];
                return MethodChannel::error("NO_WINDOW", "Window не доступен");
            }
            // A method without a set answer gets an invalid QVariant, the channel's empty answer.
            return readyFuture(answers.value(method));
        });
        // Notes the mode as it reads while the signal is being delivered, so the service has to
        // change its state before it notifies.
        QObject::connect(&overlay, &OverlayService::changed, [this] { modes << overlay.isInOverlayMode(); });
    }
    void TearDown() override {
        // Clears both directions of the channel: the handler for calls from the shell, which
        // init() sets, and the shell's own side, which captures this fixture. Both are held by
        // channel name and not by the fixture, so they would otherwise stay for the next test.
        MethodChannel(OverlayService::kChannel).setMethodCallHandler(nullptr);
        MethodChannel::setPlatformHandler(OverlayService::kChannel, nullptr);
    }

    // Tests that skip this exercise the direct path, where the service calls the channel itself.
    void withPort() { overlay.attachPresentationPort(std::make_shared<OverlayPresentationPort>()); }
    // Both overloads give up after 5 s, so a future that doesn't finish fails the test and doesn't
    // hang it.
    void run(QFuture<void> f) { awaitFuture(std::move(f), 5000); }
    PasteOutcome run(QFuture<PasteOutcome> f) { return awaitFuture(std::move(f), 5000); }
    // Lets the main loop deliver what was sent without waiting (channel
    // calls arrive on a later turn).
    void settle() {
        // Waits for no condition, which makes it fit for checks that nothing was sent as well.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // Runs the main loop for a while (the overlay timer ticks each second).
    void runLoopFor(int ms) {
        // Waits in slices of at most 20 ms and never past the deadline: with 2500 ms left it waits
        // up to 20, with 7 left up to 7.
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) processEventsOrWait(int(std::min<qint64>(deadline.remainingTime(), 20)));
    }
    QList<Call> sent(const QString& method) const {
        // Builds a copy, so a list taken earlier stays as it was while later calls arrive.
        QList<Call> out;
        for (const Call& c : calls)
            if (c.method == method) out << c;
        return out;
    }
    QStringList methods() const {
        QStringList out;
        for (const Call& c : calls) out << c.method;
        return out;
    }

    LogCapture log;
    QList<Call> calls;
    QHash<QString, int> failures;
    QHash<QString, QVariant> answers;
    QList<bool> modes;
    OverlayService overlay;
};

TEST_F(OverlayServiceTest, RecordingInRussianCountsFromOneAndStopsCountingWhenProcessing) {
    withPort();
    overlay.setRecordingLabelProvider([] { return std::optional<QString>("Диктовка"); });
    // Written from inside the provider, so the check further down can tell that the service really
    // asked for the label.
    QString processingLabel;
    overlay.setProcessingLabelProvider([&] {
        processingLabel = "Обработка";
        return std::optional<QString>(processingLabel);
    });
    run(overlay.enterOverlayMode());
    // The second entry has to be a no-op: one show call, one skip line in the log and one change
    // of mode.
    run(overlay.enterOverlayMode());
    EXPECT_EQ(methods(), QStringList{"showRecordingOverlay"});
    EXPECT_EQ(calls[0].args, QVariant(QString("Диктовка")));
    EXPECT_TRUE(log.hasLine("[overlay] Уже в overlay-режиме, пропускаем"));
    EXPECT_TRUE(log.hasLine("[overlay] Вход в overlay-режим (mode=Диктовка)"));
    EXPECT_TRUE(overlay.isInOverlayMode());
    EXPECT_EQ(modes, QList<bool>{true});

    // Ten seconds is only the upper bound; the loop ends with the first tick. Its value has to be
    // 1, the first whole second, and not 0.
    QDeadlineTimer deadline(10000);
    while (sent("updateOverlayTimer").isEmpty() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(sent("updateOverlayTimer").isEmpty());
    EXPECT_EQ(sent("updateOverlayTimer")[0].args.toLongLong(), 1);

    run(overlay.showProcessing());
    EXPECT_EQ(processingLabel, "Обработка");
    ASSERT_EQ(sent("showOverlayProcessing").size(), 1);
    // The provider was asked, but the label isn't sent: the call carries no argument.
    EXPECT_FALSE(sent("showOverlayProcessing")[0].args.isValid());
    EXPECT_TRUE(log.has("[overlay] Timer остановлен ("));
    // Taken after processing began, so ticks sent before that don't count against the check.
    const int ticks = static_cast<int>(sent("updateOverlayTimer").size());
    // Long enough for two more ticks of a one-second timer, had it kept running.
    runLoopFor(2500);
    EXPECT_EQ(sent("updateOverlayTimer").size(), ticks);
    EXPECT_TRUE(overlay.isInOverlayMode());
    EXPECT_EQ(methods().last(), "showOverlayProcessing");
}

// A failing port call is sent again directly; only a failed entry on both
// paths changes state.
TEST_F(OverlayServiceTest, PortFailuresFallBackToTheDirectCall) {
    struct Row {
        const char* name;
        QString method;
        int failures;
        std::function<QFuture<void>(OverlayService&)> act;
        QString warnLine;
        QString directLine;
        bool overlayModeAfter;
    };
    // One failure hits the port's call and lets the direct one through; two hit both. The
    // processing row has no direct line, so for it only the warning and the second send are
    // checked.
    const QList<Row> rows = {
        {"show, port fails", "showRecordingOverlay", 1, [](OverlayService& o) { return o.enterOverlayMode(); },
         "[overlay] WARN presentation port show failed: PlatformException(NO_WINDOW, Window не доступен). Fallback на legacy overlay path.",
         "[overlay] channel: showRecordingOverlay → OK", true},
        {"show, both fail", "showRecordingOverlay", 2, [](OverlayService& o) { return o.enterOverlayMode(); },
         "[overlay] WARN presentation port show failed: PlatformException(NO_WINDOW, Window не доступен). Fallback на legacy overlay path.",
         "[overlay] Ошибка входа в overlay: PlatformException(NO_WINDOW, Window не доступен)", false},
        {"hide, port fails", "hideRecordingOverlay", 1, [](OverlayService& o) { return o.exitOverlayMode(); },
         "[overlay] WARN presentation port hide failed: PlatformException(NO_WINDOW, Window не доступен). Fallback на legacy overlay path.",
         "[overlay] channel: hideRecordingOverlay → OK", false},
        {"processing, port fails", "showOverlayProcessing", 1, [](OverlayService& o) { return o.showProcessing(); },
         "[overlay] WARN presentation port showProcessing failed: PlatformException(NO_WINDOW, Window не доступен). Fallback на legacy overlay path.",
         QString(), true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new service for each row, so the mode and the timer start fresh. The fixture's handler
        // still sees its calls, because it is registered for the channel and not for one service.
        OverlayService service;
        service.attachPresentationPort(std::make_shared<OverlayPresentationPort>());
        QList<bool> told;
        QObject::connect(&service, &OverlayService::changed, [&] { told << service.isInOverlayMode(); });
        // Hiding and processing need an active overlay first. This happens before the calls and
        // the log are cleared, so the entry doesn't show up in the row's counts.
        if (r.method != "showRecordingOverlay") run(service.enterOverlayMode());
        calls.clear();
        log.clear();
        failures[r.method] = r.failures;
        run(r.act(service));
        // One send through the port and one directly, even when the second fails too.
        EXPECT_EQ(sent(r.method).size(), 2);
        EXPECT_TRUE(log.hasLine(r.warnLine));
        if (!r.directLine.isEmpty()) {
            EXPECT_TRUE(log.hasLine(r.directLine)) << log.text().toStdString();
        }
        EXPECT_EQ(service.isInOverlayMode(), r.overlayModeAfter);
        // The timer runs only after a show that went through. In the processing row the overlay
        // stays active while the count has stopped.
        EXPECT_EQ(service.isTimerRunning(), r.overlayModeAfter && r.method == "showRecordingOverlay");
        if (r.failures == 2) {
            // Entry is announced before the shell has accepted it and taken back when both paths
            // fail, so listeners see true and then false.
            EXPECT_EQ(told, (QList<bool>{true, false}));
        }
        // Drops what is left of a row's failures, so they can't hit the next one.
        failures.clear();
    }
}

TEST_F(OverlayServiceTest, WithoutAPortEveryCallIsDirect) {
    run(overlay.enterOverlayMode());
    run(overlay.sendWaveform({0.5, 1.0}));
    // Sends nothing without a port, which is why the list of methods below has four entries for
    // five calls.
    run(overlay.setModeIcon(QByteArray(16, '\x01'), 2, 2));
    run(overlay.showProcessing());
    run(overlay.exitOverlayMode());
    settle();
    EXPECT_EQ(methods(), (QStringList{"showRecordingOverlay", "updateOverlayWaveform", "showOverlayProcessing", "hideRecordingOverlay"}));
    // The label used when no provider has been set.
    EXPECT_EQ(calls[0].args, QVariant(QString("Dictate")));
    EXPECT_EQ(calls[1].args, QVariant(QVariantList{0.5, 1.0}));
    EXPECT_TRUE(log.hasLine("[overlay] Overlay-режим активирован"));
    EXPECT_TRUE(log.hasLine("[overlay] Overlay-режим деактивирован"));
    // A lost waveform frame without a port is not worth a line.
    run(overlay.enterOverlayMode());
    // The failure is swallowed: run() doesn't throw, and the empty log below shows that nothing
    // was written either.
    failures["updateOverlayWaveform"] = 1;
    log.clear();
    run(overlay.sendWaveform({0.1}));
    EXPECT_EQ(log.lines, QStringList{});
}

TEST_F(OverlayServiceTest, FinishAndPasteSendsTheSixKeysDirectlyAndReportsEachSentPaste) {
    withPort();
    int pastesSent = 0;
    overlay.setPasteSentListener([&] { ++pastesSent; });

    // Outside overlay mode the text goes nowhere: no channel call, no notice to the listener, just
    // a line in the log.
    run(overlay.finishAndPaste("nothing to do", PasteOptions{}));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(log.hasLine("[overlay] finishAndPaste: не в overlay-режиме"));
    EXPECT_EQ(pastesSent, 0);

    run(overlay.enterOverlayMode());
    calls.clear();
    run(overlay.finishAndPaste("Привет", PasteOptions{}));
    ASSERT_EQ(methods(), QStringList{"finishRecordingAndPaste"});
    // The default options as they look on the wire. The typing tool appears in the log line but
    // not among these keys.
    EXPECT_EQ(calls[0].args.toMap(), (QVariantMap{{"text", "Привет"},
                                                  {"method", "clipboard_ctrl_v"},
                                                  {"clipboardHandling", "dont_modify"},
                                                  {"autoSubmit", "none"},
                                                  {"appendSpace", false},
                                                  {"pasteDelayMs", qint64(60)},
                                                  {"typeDelayMs", qint64(0)}}));
    // The length is counted in characters: "Привет" is 6, though it takes 12 bytes in UTF-8.
    EXPECT_TRUE(log.hasLine("[overlay] finishAndPaste: 6 символов, PasteOptions(method=clipboard_ctrl_v, typingTool=auto, "
                            "autoSubmit=none, appendSpace=false, delay=60ms, clipboard=dont_modify, typeDelay=0ms)"));
    EXPECT_TRUE(log.hasLine("[overlay] channel: finishRecordingAndPaste → OK"));
    EXPECT_EQ(pastesSent, 1);
    // Finishing leaves overlay mode by itself, without a separate exit call.
    EXPECT_FALSE(overlay.isInOverlayMode());
    EXPECT_FALSE(overlay.isTimerRunning());

    // The shell's answer is the outcome: a text left on the clipboard is no
    // paste sent, and the log says so instead of OK.
    const struct {
        QVariant answer;
        PasteOutcome outcome;
        const char* line;
        int sent;
    } answered[] = {
        {QVariant(), PasteOutcome::pasted, "[overlay] channel: finishRecordingAndPaste → OK", 1},
        {QStringLiteral("pasted"), PasteOutcome::pasted, "[overlay] channel: finishRecordingAndPaste → OK", 1},
        {QStringLiteral("skipped"), PasteOutcome::skipped, "[overlay] channel: finishRecordingAndPaste → OK", 0},
        {QStringLiteral("on_clipboard"), PasteOutcome::onClipboard,
         "[overlay] channel: finishRecordingAndPaste → on_clipboard (не вставлено)", 0},
        {QStringLiteral("not_pasted"), PasteOutcome::notPasted,
         "[overlay] channel: finishRecordingAndPaste → not_pasted (не вставлено)", 0},
    };
    for (const auto& a : answered) {
        SCOPED_TRACE(a.line);
        log.clear();
        answers["finishRecordingAndPaste"] = a.answer;
        // Every finish ends overlay mode, so each row has to enter it again.
        run(overlay.enterOverlayMode());
        // The count runs on through the whole test; the difference from here is this row's share.
        const int before = pastesSent;
        EXPECT_EQ(run(overlay.finishAndPaste("x", PasteOptions{})), a.outcome);
        EXPECT_TRUE(log.hasLine(a.line)) << log.text().toStdString();
        EXPECT_EQ(pastesSent - before, a.sent);
        EXPECT_FALSE(overlay.isInOverlayMode());
    }
    answers.remove("finishRecordingAndPaste");

    // A finish the shell refused was not pasted: nobody is told.
    run(overlay.enterOverlayMode());
    failures["finishRecordingAndPaste"] = 1;
    const int sentBefore = pastesSent;
    // A channel error comes back as notPasted and isn't thrown to the caller.
    EXPECT_EQ(run(overlay.finishAndPaste("again", PasteOptions{})), PasteOutcome::notPasted);
    EXPECT_TRUE(log.hasLine("[overlay] Ошибка finishAndPaste: PlatformException(NO_WINDOW, Window не доступен)"));
    EXPECT_EQ(pastesSent, sentBefore);
    EXPECT_FALSE(overlay.isInOverlayMode());
    settle();
    // The mode was left although the finish failed, and no hide call is sent to make up for it.
    EXPECT_TRUE(sent("hideRecordingOverlay").isEmpty());
}

TEST_F(OverlayServiceTest, OptionsTravelByTheirStoredValues) {
    withPort();
    PasteOptions options;
    options.autoSubmitKey = AutoSubmitKey::cmdEnter;
    options.pasteDelayMs = 0;
    options.appendTrailingSpace = true;
    options.clipboardHandling = ClipboardHandling::keepInClipboard;
    options.typingTool = TypingTool::ydotool;
    options.externalScriptPath = "/usr/local/bin/paste.sh";
    options.directTypeDelayMs = 40;
    run(overlay.enterOverlayMode());
    // withMethod returns a changed copy, so the other settings made above travel along with the
    // method none.
    run(overlay.finishAndPaste("x", options.withMethod(PasteMethod::none)));
    const QVariantMap map = sent("finishRecordingAndPaste").value(0).args.toMap();
    // The typing tool and the script path were set above and must not appear here: they aren't
    // sent to the shell. The keys come sorted, because QVariantMap orders them.
    EXPECT_EQ(map.keys(),
              (QStringList{"appendSpace", "autoSubmit", "clipboardHandling", "method", "pasteDelayMs", "text", "typeDelayMs"}));
    EXPECT_EQ(map["method"], "none");
    EXPECT_EQ(map["autoSubmit"], "cmd_enter");
    EXPECT_EQ(map["clipboardHandling"], "keep_in_clipboard");
    EXPECT_EQ(map["appendSpace"], true);
    EXPECT_EQ(map["pasteDelayMs"].toLongLong(), 0);
    EXPECT_EQ(map["typeDelayMs"].toLongLong(), 40);  // the typing speed reaches the shell
}

TEST(PasteOptionsTest, WithMethodChangesOnlyTheMethod) {
    const PasteOptions defaults;
    const PasteOptions none = defaults.withMethod(PasteMethod::none);
    EXPECT_EQ(none.method, PasteMethod::none);
    PasteOptions back = none;
    // Putting the one changed field back has to give the defaults again; a second field altered by
    // withMethod would make the comparison fail.
    back.method = defaults.method;
    EXPECT_EQ(back, defaults);
}

TEST_F(OverlayServiceTest, TheMainWindowInFrontHidesThePillOnce) {
    run(overlay.enterOverlayMode());
    calls.clear();
    // Sent twice on purpose: the pill is already hidden at the second event, so one hide call is
    // expected. The two minimize events below check the same for showing.
    overlay.onWindowEvent(OverlayService::WindowEvent::focus);
    overlay.onWindowEvent(OverlayService::WindowEvent::focus);
    settle();
    EXPECT_EQ(methods(), QStringList{"hideRecordingOverlay"});
    EXPECT_TRUE(log.hasLine("[overlay] окно развёрнуто → пилюля скрыта (не дублируем UI)"));

    overlay.onWindowEvent(OverlayService::WindowEvent::minimize);
    overlay.onWindowEvent(OverlayService::WindowEvent::minimize);
    settle();
    EXPECT_EQ(methods(), (QStringList{"hideRecordingOverlay", "showRecordingOverlay"}));
    EXPECT_EQ(calls.last().args, QVariant(QString("Dictate")));
    EXPECT_TRUE(log.hasLine("[overlay] окно свёрнуто → пилюля показана (mode=Dictate)"));

    // Restoring counts as the window being in front, just like focus, and hides the pill again.
    overlay.onWindowEvent(OverlayService::WindowEvent::restore);
    settle();
    EXPECT_EQ(methods().last(), "hideRecordingOverlay");
    // Closing hides the window; the pill comes back in its place.
    int hides = 0;
    overlay.setMainWindowHider([&] { ++hides; });
    // The service doesn't close anything itself here: it calls the hider once and shows the pill.
    overlay.onWindowEvent(OverlayService::WindowEvent::close);
    settle();
    EXPECT_EQ(hides, 1);
    EXPECT_EQ(methods().last(), "showRecordingOverlay");
    // Window events hide and show the pill but leave the mode alone; the dictation's overlay is
    // still active throughout.
    EXPECT_TRUE(overlay.isInOverlayMode());

    // Outside overlay mode the window's state sends nothing.
    run(overlay.exitOverlayMode());
    calls.clear();
    overlay.onWindowEvent(OverlayService::WindowEvent::focus);
    overlay.onWindowEvent(OverlayService::WindowEvent::minimize);
    settle();
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(OverlayServiceTest, ModeIconGoesThroughThePortOnly) {
    // Without a port the icon is dropped, not sent directly as the other overlay calls are.
    run(overlay.setModeIcon(QByteArray(16, '\x01'), 2, 2));
    settle();
    EXPECT_TRUE(calls.isEmpty());
    withPort();
    // A side of 0 is treated like a missing image: the call is still made, with an empty argument.
    run(overlay.setModeIcon(QByteArray(16, '\x01'), 0, 2));
    run(overlay.setModeIcon(std::nullopt, 40, 40));
    ASSERT_EQ(methods(), (QStringList{"setOverlayModeIcon", "setOverlayModeIcon"}));
    EXPECT_FALSE(calls[0].args.isValid());
    EXPECT_FALSE(calls[1].args.isValid());
    // The failure ends in a log line; run() would throw if it reached the caller.
    failures["setOverlayModeIcon"] = 1;
    run(overlay.setModeIcon(QByteArray(16, '\x01'), 2, 2));
    EXPECT_TRUE(log.hasLine("[overlay] setModeIcon failed: PlatformException(NO_WINDOW, Window не доступен)"));
}

TEST_F(OverlayServiceTest, WaveformAndTranscriptOnlyInOverlayMode) {
    withPort();
    OverlayTranscriptPreview preview;
    preview.visible = true;
    preview.text = preview.committedText = "hi";
    preview.revision = 7;
    // Both are sent before overlay mode and dropped without a channel call; the same two go out
    // once the mode is on.
    run(overlay.sendWaveform({0.3}));
    run(overlay.updateTranscriptPreview(preview));
    EXPECT_TRUE(calls.isEmpty());
    run(overlay.enterOverlayMode());
    // One failure is enough to tell: a fallback would show as a second call of the same method, as
    // it does for show, hide and processing.
    failures["updateOverlayTranscript"] = 1;
    failures["updateOverlayWaveform"] = 1;
    run(overlay.sendWaveform({0.3}));
    run(overlay.updateTranscriptPreview(preview));
    EXPECT_TRUE(log.hasLine("[overlay] WARN presentation port waveform failed: PlatformException(NO_WINDOW, Window не доступен)"));
    EXPECT_TRUE(log.hasLine("[overlay] WARN presentation port transcript failed revision=7 error=PlatformException(NO_WINDOW, Window не доступен)"));
    EXPECT_EQ(sent("updateOverlayTranscript").size(), 1);  // no fallback
    EXPECT_EQ(sent("updateOverlayWaveform").size(), 1);
}

// Decodes behind real time reach the pill only in overlay mode, with a line
// for each change; a failed call is only logged.
TEST_F(OverlayServiceTest, DecodesBehindGoToThePillOnlyInOverlayMode) {
    withPort();
    // Dropped, and not remembered as sent: the same value has to go out below once overlay mode is
    // on.
    run(overlay.setDecodesBehind(true));
    EXPECT_TRUE(calls.isEmpty());
    run(overlay.enterOverlayMode());
    run(overlay.setDecodesBehind(true));
    // Armed only after the first value has gone through, so the failure hits the change back to
    // false.
    failures["setOverlayDecodesBehind"] = 1;
    run(overlay.setDecodesBehind(false));
    const QList<Call> behind = sent("setOverlayDecodesBehind");
    ASSERT_EQ(behind.size(), 2);  // no fallback
    EXPECT_EQ(behind[0].args, QVariant(true));
    EXPECT_EQ(behind[1].args, QVariant(false));
    EXPECT_TRUE(log.hasLine("[overlay] decodes behind real time: yes"));
    EXPECT_TRUE(log.hasLine("[overlay] decodes behind real time: no"));
    EXPECT_TRUE(log.hasLine("[overlay] WARN presentation port decodes-behind failed: PlatformException(NO_WINDOW, Window не доступен)"));
}

TEST_F(OverlayServiceTest, ExitIfActiveOnlyWhenActive) {
    withPort();
    // Neither form of exit calls the shell while the overlay is inactive.
    run(overlay.exitOverlayModeIfActive());
    run(overlay.exitOverlayMode());
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(log.hasLine("[overlay] Не в overlay-режиме, пропускаем"));
    run(overlay.enterOverlayMode());
    run(overlay.exitOverlayModeIfActive());
    EXPECT_EQ(methods(), (QStringList{"showRecordingOverlay", "hideRecordingOverlay"}));
    EXPECT_TRUE(log.has("[overlay] exitOverlayModeIfActive: overlay всё ещё активен"));
    EXPECT_TRUE(log.hasLine("[overlay] presentation port: hide → OK"));
    // Just the real entry and the real exit notify; the two exits at the start changed nothing and
    // stay silent.
    EXPECT_EQ(modes, (QList<bool>{true, false}));
    // No window event has come in this test, so the window's visibility is still unknown, which is
    // different from hidden.
    EXPECT_FALSE(overlay.lastWindowVisible().has_value());
}

TEST_F(OverlayServiceTest, ShellCallbacksRunTheirHandlersAndAreAnsweredEmpty) {
    // Has to run first: it is what subscribes the service to calls from the shell.
    run(overlay.init());
    EXPECT_TRUE(log.hasLine("[overlay] OverlayService инициализирован (platform=linux)"));
    EXPECT_TRUE(log.hasLine("[overlay] linux: подписка на overlay callbacks"));
    QStringList ran;
    overlay.setOnStop([&] { ran << "stop"; });
    overlay.setOnCancel([&] { ran << "cancel"; });
    // Started but not finished, so the test decides when the quit is over.
    QPromise<void> quitting;
    quitting.start();
    overlay.setGracefulQuitCallback([&] {
        ran << "quit";
        return quitting.future();
    });

    struct Row {
        QString method;
        QString ran;
        QString line;
    };
    // A method the service doesn't know runs no handler, is logged, and is still answered empty
    // and without an error.
    const QList<Row> rows = {
        {"onOverlayStop", "stop", QString()},
        {"onOverlayCancel", "cancel", QString()},
        {"onOverlayPause", QString(), "[overlay] Неизвестный callback: onOverlayPause"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.method.toStdString());
        ran.clear();
        const QVariant answer = awaitFuture(MethodChannel::invokeFromPlatform(OverlayService::kChannel, r.method), 5000);
        EXPECT_FALSE(answer.isValid());
        EXPECT_TRUE(log.hasLine("[overlay] Native callback: " + r.method));
        EXPECT_EQ(ran, r.ran.isEmpty() ? QStringList{} : QStringList{r.ran});
        if (!r.line.isEmpty()) {
            EXPECT_TRUE(log.hasLine(r.line));
        }
    }
    // The quit is awaited before the shell gets its (empty) answer.
    ran.clear();
    QFuture<QVariant> answered = MethodChannel::invokeFromPlatform(OverlayService::kChannel, "requestGracefulQuit");
    // Waits for the callback to run and not for the answer, because the answer can't come until
    // the promise is finished further down.
    QDeadlineTimer deadline(5000);
    while (ran.isEmpty() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(ran, QStringList{"quit"});
    settle();
    // The event loop has had its turns and the answer is still open, so it really hangs on the
    // quit's future.
    EXPECT_FALSE(answered.isFinished());
    quitting.finish();
    EXPECT_FALSE(awaitFuture(answered, 5000).isValid());
}

TEST_F(OverlayServiceTest, ReplaceRecentPaste) {
    // Nothing to put in the pasted words' place: they stay.
    for (const char* blank : {"", "  ", " \n "}) {
        // Blank means empty or nothing but white space, the line break included; the result is
        // false and the shell isn't asked.
        EXPECT_FALSE(awaitFuture(overlay.replaceRecentPaste(blank), 5000)) << '"' << blank << '"';
    }
    EXPECT_TRUE(calls.isEmpty());

    struct Row {
        const char* name;
        QVariant answer;
        int failures;
        bool expected;
        QString line;
    };
    // Only an answer of true counts as replaced. An empty answer is false to the caller but logged
    // as null, so the two can be told apart in the log. In the failure row the answer true is
    // never reached, because the handler fails the call first.
    const QList<Row> rows = {
        {"replaced", true, 0, true, "[overlay] replaceRecentPaste → true"},
        {"not replaced", false, 0, false, "[overlay] replaceRecentPaste → false"},
        {"empty answer", QVariant(), 0, false, "[overlay] replaceRecentPaste → null"},
        {"failure", true, 1, false, "[overlay] Ошибка replaceRecentPaste: PlatformException(NO_WINDOW, Window не доступен)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        calls.clear();
        answers["replaceRecentPaste"] = r.answer;
        failures["replaceRecentPaste"] = r.failures;
        EXPECT_EQ(awaitFuture(overlay.replaceRecentPaste("new text"), 5000), r.expected);
        ASSERT_EQ(methods(), QStringList{"replaceRecentPaste"});
        EXPECT_EQ(calls[0].args.toMap(), (QVariantMap{{"newText", "new text"}}));
        EXPECT_TRUE(log.hasLine(r.line));
    }
}

// The shell replaces the characters of its last paste, the appended space
// with them: the new text carries the space when the last paste the shell
// accepted asked for one.
TEST_F(OverlayServiceTest, AReplacementKeepsTheTrailingSpaceOfTheLastAcceptedPaste) {
    struct Row {
        const char* name;
        bool appendSpace;
        int pasteFailures;
        QString sentText;
    };
    // The order of the rows matters, because they share one service. The second leaves the state
    // at no space, so a refused paste that was wrongly recorded would show in the third as "new
    // text " with a space.
    const QList<Row> rows = {
        {"paste with a space", true, 0, "new text "},
        {"paste without one", false, 0, "new text"},
        {"refused paste with a space", true, 1, "new text"},
    };
    answers["replaceRecentPaste"] = true;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PasteOptions options;
        options.appendTrailingSpace = r.appendSpace;
        // Also sets the count to 0 for the rows that should pass. The refused paste uses its
        // single failure up, so the replacement after it reaches the shell normally.
        failures["finishRecordingAndPaste"] = r.pasteFailures;
        run(overlay.enterOverlayMode());
        run(overlay.finishAndPaste("old text", options));
        // Keeps the paste itself out of the check, which expects the replacement to be the only
        // call.
        calls.clear();
        EXPECT_TRUE(awaitFuture(overlay.replaceRecentPaste("new text"), 5000));
        ASSERT_EQ(methods(), QStringList{"replaceRecentPaste"});
        EXPECT_EQ(calls[0].args.toMap(), (QVariantMap{{"newText", r.sentText}}));
    }
}

TEST_F(OverlayServiceTest, DisposeStopsTheTimerAndDropsThePortAndListeners) {
    withPort();
    int pastesSent = 0;
    overlay.setPasteSentListener([&] { ++pastesSent; });
    run(overlay.enterOverlayMode());
    // Makes sure that there is a running timer to stop; otherwise the check after dispose() would
    // prove nothing.
    ASSERT_TRUE(overlay.isTimerRunning());
    run(overlay.dispose());
    EXPECT_TRUE(log.hasLine("[overlay] dispose()"));
    EXPECT_FALSE(overlay.isTimerRunning());
    EXPECT_EQ(overlay.presentationPort(), nullptr);
    // Forgets the entry and whatever dispose() itself announced, so what follows counts only
    // changes made by the late finish.
    modes.clear();
    // A finish that arrives after dispose() must neither tell the paste listener nor change the
    // mode.
    run(overlay.finishAndPaste("late", PasteOptions{}));
    EXPECT_EQ(pastesSent, 0);
    EXPECT_TRUE(modes.isEmpty());
    EXPECT_TRUE(overlay.supportsNativePaste());
}

// The icon font is Debian's fonts-material-design-icons-iconfont
// (scripts/setup installs it).
TEST(ModeIconTest, GlyphsAreLightGreyOnTransparentAndRenderedOnce) {
    ASSERT_TRUE(QFile::exists(OverlayService::modeIconFontPath())) << OverlayService::modeIconFontPath().toStdString();
    QSet<QByteArray> distinct;
    for (ProcessingMode mode : {ProcessingMode::dictation, ProcessingMode::note, ProcessingMode::message, ProcessingMode::planning}) {
        SCOPED_TRACE(enumName(mode).toStdString());
        const int before = OverlayService::modeIconRenderCount();
        const std::optional<ModeIconImage> icon = OverlayService::renderModeIcon(mode);
        ASSERT_TRUE(icon.has_value());
        const int afterFirst = OverlayService::modeIconRenderCount();
        // At most one more, and not exactly one: the glyph may already have been rendered earlier
        // in this process and come from the cache.
        EXPECT_LE(afterFirst, before + 1);
        const std::optional<ModeIconImage> again = OverlayService::renderModeIcon(mode);
        ASSERT_TRUE(again.has_value());
        // The second request has to be served from the cache, with the same bytes and no new
        // render.
        EXPECT_EQ(OverlayService::modeIconRenderCount(), afterFirst);
        EXPECT_EQ(again->rgba, icon->rgba);
        EXPECT_EQ(icon->width, 40);
        EXPECT_EQ(icon->height, 40);
        // 40 by 40 pixels of four bytes each.
        ASSERT_EQ(icon->rgba.size(), 6400);
        int opaque = 0;
        int drawn = 0;
        for (int i = 0; i < icon->rgba.size(); i += 4) {
            const int r = quint8(icon->rgba[i]), g = quint8(icon->rgba[i + 1]), b = quint8(icon->rgba[i + 2]);
            const int a = quint8(icon->rgba[i + 3]);
            // Transparent pixels carry no colour worth checking and don't count as drawn.
            if (a == 0) continue;
            ++drawn;
            if (a == 255) ++opaque;
            // Premultiplied, as the shell reads it: grey 232 scaled by alpha.
            EXPECT_EQ(r, g);
            EXPECT_EQ(g, b);
            // At alpha 128 the grey is 232 * 128 / 255, about 116.5, so 116 and 117 pass. The
            // tolerance of 1 leaves room for rounding.
            EXPECT_NEAR(r, 232.0 * a / 255.0, 1.0) << "alpha " << a;
        }
        EXPECT_GT(opaque, 20);
        // The image has 1600 pixels, so at least one must be fully transparent; a filled square
        // would fail here.
        EXPECT_LT(drawn, 1600);
        distinct.insert(icon->rgba);
    }
    // Four modes, four different images: a font that draws one placeholder for each glyph would
    // give fewer.
    EXPECT_EQ(distinct.size(), 4);
    // A mode without a code point gets no icon at all, not a default one.
    EXPECT_FALSE(OverlayService::modeIconCodePoint(ProcessingMode::rescore).has_value());
    EXPECT_FALSE(OverlayService::renderModeIcon(ProcessingMode::rescore).has_value());
}

TEST(ModeIconTest, AFontThatDoesNotLoadGivesNoneAndOneWarning) {
    // Kept so that the font can be put back below; the path is set for the whole class and would
    // otherwise carry over to later tests.
    const QString installed = OverlayService::modeIconFontPath();
    LogCapture log;
    OverlayService::setModeIconFontPath("/nonexistent/MaterialIcons-Regular.ttf");
    const int before = OverlayService::modeIconRenderCount();
    // Asked twice with the same glyph, so the single warning checked below shows that a repeated
    // failure isn't logged again.
    EXPECT_FALSE(OverlayService::renderModeIcon(char32_t(0xE8B8)).has_value());
    EXPECT_FALSE(OverlayService::renderModeIcon(char32_t(0xE8B8)).has_value());
    // A failed attempt doesn't count as a render.
    EXPECT_EQ(OverlayService::modeIconRenderCount(), before);
    EXPECT_EQ(log.count("[overlay] WARN"), 1);
    EXPECT_TRUE(log.hasLine("[overlay] WARN mode icon font not loaded: /nonexistent/MaterialIcons-Regular.ttf"));
    // Nothing was cached: with the font back the glyph renders.
    OverlayService::setModeIconFontPath(installed);
    EXPECT_TRUE(OverlayService::renderModeIcon(char32_t(0xE8B8)).has_value());
    // One more than at the start: the successful render counts once, the two failed requests not
    // at all.
    EXPECT_EQ(OverlayService::modeIconRenderCount(), before + 1);
}

}  // namespace

// The corrector's late replacement end to end on a desktop of its own (one
// Xvfb with openbox for the binary): the fixture's target program holds the
// text of an earlier dictation; the hotkey service's stop flow, the real
// overlay service and the real shell (window channel, paste engine, recent
// paste replacer, XTest keys, this process's clipboard) paste into it; the
// orchestrator runs over the stream controller rig with a scripted
// recogniser in its engine worker, in corrector mode with a rescoring the
// test answers; the replacement goes through the re-paste gate as start-up
// wires it. What counts is the text in the target's field.
#include "DesktopSession.h"
#include "DesktopTarget.h"
#include "MainWindowShell.h"
#include "OrchestratorRig.h"
#include "PermissionsHandler.h"
#include "core/Async.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/SettingsService.h"
#include "app/AppStartup.h"
#include "dictation/AutoPasteService.h"
#include "dictation/HotkeyService.h"
#include "dictation/OverlayPresentationPort.h"
#include "dictation/OverlayService.h"
#include "dictation/RePasteGate.h"
#include "platform/MethodChannel.h"
#include "screens/MainWindow.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QPromise>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

using namespace varnel;
using namespace varnel::test;

namespace {

DesktopSession* gDesktop = nullptr;

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

// The text the scripted recogniser finals at the end of the next stream
// (read on the engine's thread).
class Spoken {
public:
    void set(const QString& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ = text;
    }
    QString get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    QString text_;
};

// The corrector's rescoring: accepts a fixed correction, answering at once,
// 1 ms after the call, or when the test releases it.
class Rescoring {
public:
    enum class When { atOnce, afterOneMs, released };
    When when = When::atOnce;
    QString corrected;
    int calls = 0;

    QFuture<std::optional<RescoreCallbackResult>> answer() {
        ++calls;
        const RescoreCallbackResult result{corrected, true, QStringLiteral("accepted"), 1};
        if (when == When::atOnce) return readyFuture(std::optional<RescoreCallbackResult>(result));
        auto promise = std::make_shared<QPromise<std::optional<RescoreCallbackResult>>>();
        promise->start();
        if (when == When::afterOneMs) {
            QTimer::singleShot(1, [promise, result] {
                promise->addResult(result);
                promise->finish();
            });
        } else {
            held_ = [promise, result] {
                promise->addResult(result);
                promise->finish();
            };
        }
        return promise->future();
    }
    bool isHeld() const { return static_cast<bool>(held_); }
    void release() {
        auto held = std::exchange(held_, {});
        if (held) held();
    }

private:
    std::function<void()> held_;
};

const QString kEarlier = QStringLiteral("Earlier words.");

struct RePasteDesktopTest : ::testing::Test {
    UserDirsSandbox sandbox;
    LogCapture log;
    std::unique_ptr<DesktopTarget> target;
    MainWindowShell shell;
    PermissionsHandler permissions;
    std::unique_ptr<MainWindow> window;
    std::shared_ptr<Spoken> spoken = std::make_shared<Spoken>();
    Rescoring rescoring;
    std::unique_ptr<OrchestratorRig> rig;
    std::shared_ptr<SettingsService> settings;
    std::shared_ptr<AutoPasteService> autoPaste = std::make_shared<AutoPasteService>();
    std::shared_ptr<OverlayService> overlay = std::make_shared<OverlayService>();
    std::shared_ptr<HotkeyService> service = std::make_shared<HotkeyService>();
    std::shared_ptr<RePasteGate> gate;
    // The generation of the earlier dictation's paste.
    int earlierGeneration = 0;

    void SetUp() override {
        // The window manager keeps the focus where the last keys went rather
        // than give it to a new window: activate the target once it shows.
        static int counter = 0;
        const std::string title = "repaste-target-" + std::to_string(++counter);
        ChildProcess activator({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$",
                                "windowactivate"},
                               gDesktop->childOptions());
        target = std::make_unique<DesktopTarget>(*gDesktop, title);

        shell.openChannels(permissions);
        ASSERT_EQ(shell.windowChannel(), QString(OverlayService::kChannel));
        // App's main window exists but stays hidden, so the focus stays in
        // the target.
        window = std::make_unique<MainWindow>();
        shell.attachWindow(window.get());

        const QString folder = sandbox.path(QStringLiteral("rig"));
        ASSERT_TRUE(QDir().mkpath(folder));
        rig = std::make_unique<OrchestratorRig>(folder);
        auto script = std::make_shared<ScriptedSttEngineScript>();
        script->actions["endStream"] = [spoken = spoken](ScriptedSttEngine* engine) {
            engine->emitFinal(ScriptedSttEngine::finalResult(spoken->get()));
            return readyFuture();
        };
        rig->attach(script);
        rig->orchestrator->setDictationProcessingMode(DictationProcessingMode::corrector);
        rig->orchestrator->rescoringCallback = [this](const QString&, const QSet<QString>&) { return rescoring.answer(); };

        settings = std::make_shared<SettingsService>(rig->prefs, std::make_shared<EncryptedPreferences>(rig->prefs, nullptr));
        overlay->attachPresentationPort(std::make_shared<OverlayPresentationPort>());
        awaitFuture(overlay->init());
        awaitFuture(autoPaste->init(nullptr, settings));
        service->setAutoPasteService(autoPaste);
        awaitFuture(service->init(rig->orchestrator, nullptr, overlay));
        service->setOnboardingCompleted(true);
        gate = AppStartup::connectRePasteGate(rig->orchestrator, *overlay,
                                              [overlay = overlay](const QString& text) { return overlay->replaceRecentPaste(text); });

        // The earlier dictation: two words, so no phase 2 of its own.
        dictate(QStringLiteral("earlier words"));
        ASSERT_TRUE(fieldBecomes(kEarlier));
        earlierGeneration = rig->orchestrator->correctorGeneration();
        ASSERT_EQ(gate->lastPasteSent(), earlierGeneration);
        log.clear();
    }

    void TearDown() override {
        rescoring.release();
        awaitFuture(service->dispose());
        awaitFuture(overlay->dispose());
        MethodChannel(OverlayService::kChannel).setMethodCallHandler(nullptr);
        rig.reset();
        target.reset();
    }

    // Starts a dictation with a toggle press, as the hotkey does.
    void startWithHotkey(const QString& words) {
        spoken->set(words);
        awaitFuture(service->onTogglePressed());
        ASSERT_TRUE(rig->orchestrator->isRecording()) << log.text().toStdString();
        rig->streams.post(chunkMessage(1));
    }
    // The second toggle press: stop, and paste what came of it.
    void stopWithHotkey() {
        awaitFuture(service->onTogglePressed());
        ASSERT_FALSE(rig->orchestrator->isRecording());
        ASSERT_FALSE(rig->orchestrator->isProcessing());
    }
    void dictate(const QString& words) {
        startWithHotkey(words);
        stopWithHotkey();
    }

    bool fieldBecomes(const QString& text) {
        const bool reached = waitFor([&] { return QString::fromStdString(target->text()) == text; });
        EXPECT_TRUE(reached) << "field: \"" << target->text() << "\", expected \"" << text.toStdString() << "\"\n"
                             << log.text().toStdString();
        return reached;
    }
    QString field() const { return QString::fromStdString(target->text()); }
    // The replacements App asked the shell for, with the shell's answers.
    QStringList replacementAnswers() const { return log.matching(QStringLiteral("[overlay] replaceRecentPaste → ")); }
    // The console lines so far (worker threads print too).
    QStringList allLines() const { return log.matching(QString()); }
    QString recordText(int newest) const { return rig->records().value(newest).text; }
};

// A correction that is ready before its own dictation's paste has been sent
// waits for that paste, then replaces it, not the earlier dictation's text.
TEST_F(RePasteDesktopTest, AQuickCorrectionReplacesItsOwnPasteAndNeverTheEarlierText) {
    const struct {
        const char* name;
        Rescoring::When when;
    } cases[] = {
        {"answer already there", Rescoring::When::atOnce},
        {"answer after 1 ms", Rescoring::When::afterOneMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the field as the last one left it.
        const QString before = field();
        log.clear();
        rescoring.when = c.when;
        rescoring.corrected = QStringLiteral("the cat sat");
        // Notes where in the console lines the correction was handed over.
        auto handedOverAt = std::make_shared<qsizetype>(-1);
        auto handOver = rig->orchestrator->rePasteCallback;
        rig->orchestrator->rePasteCallback = [this, handedOverAt, handOver](const QString& text, int generation) {
            *handedOverAt = allLines().size();
            handOver(text, generation);
        };
        dictate(QStringLiteral("teh cat sat"));
        ASSERT_TRUE(waitFor([&] { return !replacementAnswers().isEmpty(); })) << log.text().toStdString();
        EXPECT_TRUE(fieldBecomes(before + QStringLiteral("The cat sat.")));
        EXPECT_EQ(replacementAnswers(), QStringList{QStringLiteral("[overlay] replaceRecentPaste → true")});
        EXPECT_EQ(gate->heldCount(), 0);
        EXPECT_EQ(rig->orchestrator->finalText(), QStringLiteral("The cat sat."));
        EXPECT_EQ(recordText(0), QStringLiteral("The cat sat."));
        if (c.when == Rescoring::When::atOnce) {
            // The correction really came before the paste was sent: sent on
            // at once, it would have replaced the earlier text.
            const qsizetype pasteSentAt = allLines().indexOf(QStringLiteral("[overlay] channel: finishRecordingAndPaste → OK"));
            ASSERT_GE(*handedOverAt, 0);
            EXPECT_LT(*handedOverAt, pasteSentAt);
        }
        rig->orchestrator->rePasteCallback = handOver;
    }
    EXPECT_EQ(field(), kEarlier + QStringLiteral("The cat sat.The cat sat."));
}

// A correction that comes after its paste has landed replaces exactly that
// paste, with the trailing space the paste had, and the saved record follows it.
TEST_F(RePasteDesktopTest, ASlowCorrectionReplacesExactlyItsOwnPaste) {
    const struct {
        const char* name;
        bool trailingSpace;
        QString floor;
        QString corrected;
    } cases[] = {
        {"no trailing space", false, QStringLiteral("Teh cat sat."), QStringLiteral("The cat sat.")},
        {"a trailing space", true, QStringLiteral("Teh cat sat. "), QStringLiteral("The cat sat. ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString before = field();
        const int recordsBefore = static_cast<int>(rig->records().size());
        log.clear();
        awaitFuture(rig->prefs->setBool(QStringLiteral("paste.append_trailing_space"), c.trailingSpace));
        rescoring.when = Rescoring::When::released;
        rescoring.corrected = QStringLiteral("the cat sat");
        dictate(QStringLiteral("teh cat sat"));
        ASSERT_TRUE(fieldBecomes(before + c.floor));
        ASSERT_TRUE(rescoring.isHeld());
        EXPECT_EQ(recordText(0), QStringLiteral("Teh cat sat."));

        rescoring.release();
        ASSERT_TRUE(waitFor([&] { return !replacementAnswers().isEmpty(); })) << log.text().toStdString();
        EXPECT_TRUE(fieldBecomes(before + c.corrected));
        EXPECT_EQ(replacementAnswers(), QStringList{QStringLiteral("[overlay] replaceRecentPaste → true")});
        EXPECT_EQ(rig->orchestrator->finalText(), QStringLiteral("The cat sat."));
        const QList<TranscriptionRecord> records = rig->records();
        ASSERT_EQ(records.size(), recordsBefore + 1);
        EXPECT_EQ(records[0].text, QStringLiteral("The cat sat."));
        EXPECT_EQ(records[1].text, recordsBefore == 1 ? kEarlier : QStringLiteral("The cat sat."));
    }
    EXPECT_EQ(field(), kEarlier + QStringLiteral("The cat sat.The cat sat. "));
}

// A dictation started and stopped through the tray's toggle pastes
// nothing, so its correction has no paste to replace: it is dropped, and the
// earlier dictation's text stays as it was.
TEST_F(RePasteDesktopTest, ADictationStoppedThroughTheTrayToggleLeavesTheFieldAsItWas) {
    const struct {
        const char* name;
        Rescoring::When when;
    } cases[] = {
        {"answer already there", Rescoring::When::atOnce},
        {"answer after the stop", Rescoring::When::released},
    };
    const std::function<void()> toggle = AppStartup::recordingToggle(rig->orchestrator, overlay);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        rescoring.when = c.when;
        rescoring.corrected = QStringLiteral("the dog ran");
        spoken->set(QStringLiteral("teh dog ran"));
        toggle();
        ASSERT_TRUE(waitFor([&] { return rig->orchestrator->isRecording(); }));
        rig->streams.post(chunkMessage(1));
        toggle();
        ASSERT_TRUE(waitFor([&] { return !rig->orchestrator->isRecording() && !rig->orchestrator->isProcessing(); }));
        rescoring.release();
        const int generation = rig->orchestrator->correctorGeneration();
        const QString dropped = QStringLiteral("[orchestrator] re-paste пропущен: вставка диктовки %1 не отправлена (последняя %2)")
                                    .arg(generation)
                                    .arg(earlierGeneration);
        ASSERT_TRUE(waitFor([&] { return log.hasLine(dropped); })) << log.text().toStdString();
        EXPECT_EQ(rig->orchestrator->finalText(), QStringLiteral("The dog ran."));
        EXPECT_EQ(recordText(0), QStringLiteral("The dog ran."));
        EXPECT_TRUE(replacementAnswers().isEmpty());
        EXPECT_FALSE(log.has(QStringLiteral("finishRecordingAndPaste")));
        EXPECT_EQ(gate->heldCount(), 0);
        EXPECT_EQ(field(), kEarlier);
    }
}

// A correction of dictation 1 that comes once dictation 2 is recording is
// stale: it changes neither dictation 2's text nor its record nor the field.
TEST_F(RePasteDesktopTest, ACorrectionReleasedAfterTheNextDictationStartedIsDropped) {
    rescoring.when = Rescoring::When::released;
    rescoring.corrected = QStringLiteral("the cat sat");
    dictate(QStringLiteral("teh cat sat"));
    ASSERT_TRUE(fieldBecomes(kEarlier + QStringLiteral("Teh cat sat.")));
    const int first = rig->orchestrator->correctorGeneration();

    startWithHotkey(QStringLiteral("second part"));
    rescoring.release();
    // The next dictation's start alone makes the correction stale.
    EXPECT_TRUE(waitFor([&] {
        return rig->logged(QStringLiteral("dictation phase2 stale (gen %1 != %2) — dropped").arg(first).arg(first + 1));
    }, 5000)) << rig->lines().join(u'\n').toStdString();
    EXPECT_EQ(rig->orchestrator->finalText(), QString());
    EXPECT_TRUE(rig->orchestrator->isRecording());

    stopWithHotkey();
    ASSERT_TRUE(fieldBecomes(kEarlier + QStringLiteral("Teh cat sat.Second part.")));
    EXPECT_EQ(rig->orchestrator->finalText(), QStringLiteral("Second part."));
    const QList<TranscriptionRecord> records = rig->records();
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0].text, QStringLiteral("Second part."));
    EXPECT_EQ(records[1].text, QStringLiteral("Teh cat sat."));
    EXPECT_TRUE(replacementAnswers().isEmpty());
    EXPECT_FALSE(log.has(QStringLiteral("re-paste пропущен")));
    EXPECT_EQ(gate->heldCount(), 0);
    EXPECT_EQ(field(), kEarlier + QStringLiteral("Teh cat sat.Second part."));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();  // test discovery needs no desktop
    // One desktop for the whole binary: the clipboard and keys of this
    // process belong to its display.
    DesktopSession desktop;
    gDesktop = &desktop;
    ::setenv("DISPLAY", desktop.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("XAUTHORITY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_SESSION_TYPE");
    int rc = 0;
    {
        QApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    gDesktop = nullptr;
    return rc;
}

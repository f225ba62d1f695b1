// The home screen in a real window on the private desktop: the faces of
// the dictation panel (one table over the panel's state), the home over
// the real orchestrator (the dictation tests' rig: scripted audio worker,
// scripted recogniser) through the registry as the program builds it, the
// dock and the mode chips, the error snack bar, Copy, the keyboard through
// xdotool, and pictures of the ready, live and result faces in English and
// Russian (build/artifacts/screens/home-*.png).
#include "../dictation/OrchestratorRig.h"
#include "ManualUiClock.h"
#include "ScreensDesktop.h"
#include "core/Async.h"
#include "core/ServiceLocator.h"
#include "core/settings/PreferencesStore.h"
#include "dictation/AudioQualityWindow.h"
#include "dictation/RecordingStreamController.h"
#include "dictation/VisualizerStyleController.h"
#include "llm/LlmCoordinator.h"
#include "screens/AppShell.h"
#include "screens/HomeScreen.h"
#include "screens/editor/ResultTextEditor.h"
#include "screens/editor/SpellMarkedText.h"
#include "screens/editor/SpellingMenu.h"
#include "screens/home/AudioQualityChip.h"
#include "screens/home/CaptureSourceSelector.h"
#include "screens/home/DictationPanel.h"
#include "screens/home/DockButton.h"
#include "screens/home/DockGroup.h"
#include "screens/home/FloatingDock.h"
#include "screens/home/LiveTranscriptText.h"
#include "screens/home/ModeChip.h"
#include "screens/home/ModeChips.h"
#include "screens/home/RecordButton.h"
#include "screens/home/RecordingTimerRow.h"
#include "screens/home/SourceOptionButton.h"
#include "screens/home/VisualizerView.h"
#include "screens/kit/SnackBarHost.h"
#include "standins/StandinReactiveBackground.h"
#include "storage/SpellCheckService.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

PartialResult homePartial(const QString& text) {
    PartialResult p;
    p.text = text;
    return p;
}

// A final result with a fixed confidence, so tests that care about the text alone need not choose
// one.
FinalResult homeFinal(const QString& text) {
    FinalResult f;
    f.text = text;
    f.confidence = 0.9;
    return f;
}

class HomeScreenDesktopTest : public ::testing::Test {
protected:
    // The frame goes first, since its widgets show the orchestrator that the rig owns a share of.
    // The registry is emptied last, so the next test does not find this test's instances.
    void TearDown() override {
        shell.reset();
        rig.reset();
        ServiceLocator::resetForTesting();
    }
    // The frame with the registry's home; the rig's orchestrator, quality
    // window and preferences registered first.
    void startHome(std::shared_ptr<LlmCoordinator> llmCoordinator = nullptr) {
        // Everything the home looks up is registered before AppShell is made, because the home is
        // built from the registry. A service that a test adds itself, such as the spelling one,
        // must also be registered before this call.
        const QString folder = sandbox.path(QStringLiteral("rig"));
        ASSERT_TRUE(QDir().mkpath(folder));
        rig = std::make_unique<OrchestratorRig>(folder);
        rig->attach(std::make_shared<ScriptedSttEngineScript>());
        ServiceLocator::registerInstance<TranscriptionOrchestrator>(rig->orchestrator);
        ServiceLocator::registerInstance<AudioQualityWindow>(rig->streams.quality);
        ServiceLocator::registerInstance<PreferencesStore>(rig->prefs);
        // The default coordinator has no collaborators and starts switched off, so a test that
        // needs the mode chips enables it.
        llm = llmCoordinator ? llmCoordinator : std::make_shared<LlmCoordinator>(LlmCoordinator::Collaborators{});
        ServiceLocator::registerInstance<LlmCoordinator>(llm);
        shell = std::make_unique<AppShell>(AppShell::Inputs{[] { return false; }, nullptr, {}, nullptr, nullptr, nullptr});
        shell->resize(1100, 760);
        shell->show();
        shell->activateWindow();
        // The native window has to be exposed before its id is handed to xdotool. The activation
        // below gives it the keyboard focus that later key presses depend on.
        ASSERT_TRUE(pumpUntil([&] { return shell->windowHandle() && shell->windowHandle()->isExposed(); }));
        window = QString::number(shell->winId());
        ASSERT_EQ(screensDesktop().xdotool({"windowactivate", "--sync", window.toStdString()}), 0);
        home = shell->findChild<HomeScreen*>(QStringLiteral("home-screen"));
        ASSERT_NE(home, nullptr);
        settleFor(300);
    }
    QImage screen() {
        // Lets running animations finish, then takes the pixels from the screen itself, so the
        // picture includes what overlaps the home, such as a message or an open menu.
        settleFor(250);
        return shell->screen()->grabWindow(shell->winId()).toImage();
    }
    void picture(const QString& name) { ASSERT_TRUE(screen().save(screensArtifactsDir() + u'/' + name)); }
    // Uses the real pointer at the widget's centre in global coordinates. The click goes to
    // whatever lies on top there, so a covered button would not get it. 0 means that both commands
    // succeeded.
    int click(QWidget* widget) {
        const QPoint centre = widget->mapToGlobal(widget->rect().center());
        return screensDesktop().xdotool({"mousemove", "--sync", std::to_string(centre.x()), std::to_string(centre.y())}) |
               screensDesktop().xdotool({"click", "1"});
    }
    int key(const char* name) { return screensDesktop().xdotool({"key", name}); }
    // Starts through the dock's button, so the home knows the recording as its own. A start made
    // directly on the orchestrator is treated differently by Escape, as the keyboard test shows.
    void startRecordingHere() {
        ASSERT_EQ(click(home->dock()->recordButton()), 0);
        ASSERT_TRUE(pumpUntil([&] { return rig->orchestrator->isRecording(); }, 30000));
        settleFor(100);
    }
    // Stops on the orchestrator itself, past the interface, and waits for its future.
    void stop() { awaitFuture(rig->orchestrator->stopRecording(), 30000); }
    // Puts text into the streams that the recogniser would feed, so a test chooses the words
    // without any real speech.
    void partialIn(const QString& text) { rig->streams.controller->primaryPartials().add(homePartial(text)); }
    void finalIn(const QString& text) { rig->streams.controller->primaryFinals().add(homeFinal(text)); }

    UserDirsSandbox sandbox;
    std::unique_ptr<OrchestratorRig> rig;
    std::shared_ptr<LlmCoordinator> llm;
    std::unique_ptr<AppShell> shell;
    // Owned by the frame and found again in each startHome(); it is not valid once the shell has
    // been reset.
    HomeScreen* home = nullptr;
    QString window;
};

// ---- the panel's faces ---------------------------------------------------

TEST_F(HomeScreenDesktopTest, OneTableOfFaces) {
    startHome();
    DictationPanel* panel = home->panel();
    struct Case {
        const char* name;
        std::function<void(DictationPanelState&)> set;
        DictationPanel::Face face;
        std::optional<QString> words;  // the live face's count, none: 16 px instead
    };
    // Without the realtime engine the count covers the final text alone, so a partial adds
    // nothing. With it, committed text and tail count together: "one two" and "three" make 3. A
    // tail alone shows no count. Repeated spaces do not make words, so "a  b " has 2.
    const std::vector<Case> cases{
        {"a named file gives the card", [](DictationPanelState& s) { s.transcribingFile = true, s.fileNameKnown = true; },
         DictationPanel::Face::fileCard, std::nullopt},
        {"a file without its name yet", [](DictationPanelState& s) { s.transcribingFile = true; }, DictationPanel::Face::processing,
         std::nullopt},
        {"a note while the model works", [](DictationPanelState& s) { s.llmProcessing = true, s.mode = ProcessingMode::note; },
         DictationPanel::Face::processing, std::nullopt},
        {"a dictation while the model works, with a result",
         [](DictationPanelState& s) { s.llmProcessing = true, s.hasResult = true, s.finalText = QStringLiteral("done"); },
         DictationPanel::Face::result, std::nullopt},
        {"a dictation while the model works, nothing shown", [](DictationPanelState& s) { s.llmProcessing = true; },
         DictationPanel::Face::ready, std::nullopt},
        {"recording with no text", [](DictationPanelState& s) { s.recording = true; }, DictationPanel::Face::live, std::nullopt},
        {"a realtime tail alone", [](DictationPanelState& s) { s.recording = true, s.realtimeEngine = true, s.tailText = QStringLiteral("hello the"); },
         DictationPanel::Face::live, std::nullopt},
        {"a realtime committed text and tail",
         [](DictationPanelState& s) {
             s.recording = true, s.realtimeEngine = true, s.committedText = QStringLiteral("one two"), s.tailText = QStringLiteral("three");
         },
         DictationPanel::Face::live, QStringLiteral("3 words")},
        {"\"a  b \" reads 2 words", [](DictationPanelState& s) { s.recording = true, s.finalText = QStringLiteral("a  b "); },
         DictationPanel::Face::live, QStringLiteral("2 words")},
        {"a partial is shown but not counted",
         [](DictationPanelState& s) { s.recording = true, s.finalText = QStringLiteral("one"), s.partialText = QStringLiteral("two three"); },
         DictationPanel::Face::live, QStringLiteral("1 word")},
        {"the stop with no text", [](DictationPanelState&) {}, DictationPanel::Face::ready, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a default state, so nothing set for an earlier row can influence
        // the face.
        DictationPanelState s;
        c.set(s);
        panel->setState(s);
        settleFor(60);
        // An assertion and not an expectation: the checks below read widgets that belong to this
        // face.
        ASSERT_EQ(panel->face(), c.face);
        switch (c.face) {
        case DictationPanel::Face::processing:
            EXPECT_EQ(panel->processingLabel()->text(), QStringLiteral("Processing..."));
            break;
        case DictationPanel::Face::ready:
            EXPECT_EQ(panel->readyLabel()->text(), QStringLiteral("Ready"));
            EXPECT_FALSE(panel->visualizer()->isActive());
            break;
        case DictationPanel::Face::live: {
            EXPECT_TRUE(panel->visualizer()->isActive());
            // Exactly one of the label and the 16 px space is shown, so the layout below does not
            // jump when the first word arrives.
            EXPECT_EQ(panel->wordCountLabel()->isVisibleTo(panel), c.words.has_value());
            EXPECT_EQ(panel->wordCountSpace()->isVisibleTo(panel), !c.words.has_value());
            if (c.words) EXPECT_EQ(panel->wordCountLabel()->text(), *c.words);
            else EXPECT_EQ(panel->wordCountSpace()->height(), 16);
            // Any of the four texts opens the text area, including the partial and the tail that
            // may not be counted.
            const bool anyText = !s.finalText.isEmpty() || !s.partialText.isEmpty() || !s.committedText.isEmpty() || !s.tailText.isEmpty();
            EXPECT_EQ(panel->liveTextArea()->isVisibleTo(panel), anyText);
            if (!anyText) {
                // The chip and the visualizer sit in the middle of the panel.
                const QPoint centre = panel->visualizer()->mapTo(panel, panel->visualizer()->rect().center());
                // Within 60 px, because the chip above the visualizer shifts it from the exact
                // middle of the panel.
                EXPECT_NEAR(centre.y(), panel->height() / 2, 60) << panel->height();
            }
            if (s.realtimeEngine) {
                EXPECT_EQ(panel->liveTranscript()->committed(), s.committedText);
                EXPECT_EQ(panel->liveTranscript()->tail(), s.tailText);
                EXPECT_TRUE(panel->liveTranscript()->isVisibleTo(panel));
            }
            break;
        }
        // The file card and the result need no more than the face here; the result's texts are
        // checked after the table.
        default: break;
        }
    }

    // The processed text is the editor's text, the final text its raw text.
    DictationPanelState result;
    // With both texts present the processed one is edited and the raw one is offered in its own
    // block. Without a processed text the editor falls back to the final text, and the raw block
    // would only repeat it, so it is hidden.
    result.hasResult = true;
    result.finalText = QStringLiteral("raw words here");
    result.processedText = QStringLiteral("Raw words here.");
    panel->setState(result);
    settleFor(60);
    ASSERT_EQ(panel->face(), DictationPanel::Face::result);
    EXPECT_EQ(panel->resultEditor()->currentText(), QStringLiteral("Raw words here."));
    EXPECT_TRUE(panel->resultEditor()->rawBlock()->isVisibleTo(panel));
    EXPECT_LE(panel->resultEditor()->width(), ResultTextEditor::kMaxWidth);
    result.processedText.reset();
    panel->setState(result);
    settleFor(60);
    EXPECT_EQ(panel->resultEditor()->currentText(), QStringLiteral("raw words here"));
    EXPECT_FALSE(panel->resultEditor()->rawBlock()->isVisibleTo(panel));

    // Russian texts.
    shell->setLocale(QLocale(QLocale::Russian));
    settleFor(100);
    DictationPanelState live;
    live.recording = true;
    live.finalText = QStringLiteral("раз два");
    panel->setState(live);
    // Russian picks the noun's form by the number, so the 2 here and the 4 in the dictation test
    // both need "слова".
    EXPECT_EQ(panel->wordCountLabel()->text(), QStringLiteral("2 слова"));
    panel->setState(DictationPanelState{});
    EXPECT_EQ(panel->readyLabel()->text(), QStringLiteral("Готов вас слушать..."));
    DictationPanelState processing;
    processing.transcribingFile = true;
    panel->setState(processing);
    EXPECT_EQ(panel->processingLabel()->text(), QStringLiteral("Обрабатываю текст..."));
}

// ---- the home over the real orchestrator -----------------------------------

TEST_F(HomeScreenDesktopTest, ADictationFromTheDockInBothLanguages) {
    startHome();
    FloatingDock* dock = home->dock();
    EXPECT_EQ(home->panel()->face(), DictationPanel::Face::ready);
    EXPECT_EQ(home->versionLabel()->text(), QStringLiteral("v") + QStringLiteral(VARNEL_VERSION));
    // With no text: Settings, the source selector, the record button and History.
    EXPECT_EQ(dock->leftGroup()->items(), (QList<QWidget*>{dock->settingsButton(), dock->sourceSelector()}));
    EXPECT_EQ(dock->rightGroup()->items(), (QList<QWidget*>{dock->historyButton()}));
    EXPECT_FALSE(home->timerRow()->isVisible());
    EXPECT_FALSE(home->modeChips()->isVisible()) << "the language model is off";
    picture(QStringLiteral("home-ready-en.png"));
    shell->setLocale(QLocale(QLocale::Russian));
    settleFor(150);
    // The locale change alone has to update the texts; the test does not rebuild the home.
    EXPECT_EQ(home->panel()->readyLabel()->text(), QStringLiteral("Готов вас слушать..."));
    EXPECT_EQ(dock->settingsButton()->toolTip(), QStringLiteral("Настройки"));
    EXPECT_EQ(dock->sourceSelector()->toolTip(), QStringLiteral("Источник: Микрофон"));
    picture(QStringLiteral("home-ready-ru.png"));
    shell->setLocale(QLocale(QLocale::English));
    settleFor(150);
    EXPECT_EQ(dock->sourceSelector()->toolTip(), QStringLiteral("Source: Microphone"));

    // The record button: the dictation starts, the timer row shows, both groups fold.
    startRecordingHere();
    EXPECT_EQ(home->panel()->face(), DictationPanel::Face::live);
    EXPECT_TRUE(home->timerRow()->isVisible());
    EXPECT_EQ(home->timerRow()->timerText(), QStringLiteral("00:00"));
    EXPECT_FALSE(home->timerRow()->showsRaw());
    EXPECT_TRUE(dock->recordButton()->isPulsing());
    EXPECT_TRUE(home->background()->isActive());
    // Folding is animated, so the width is waited for. A folded group is also disabled, which
    // keeps its invisible buttons from being reached.
    ASSERT_TRUE(pumpUntil([&] { return dock->leftGroup()->shownMaxWidth() == 0 && dock->rightGroup()->shownMaxWidth() == 0; }, 3000));
    EXPECT_EQ(dock->leftGroup()->shownOpacity(), 0);
    EXPECT_FALSE(dock->leftGroup()->isEnabled());
    // Recording with no text: 16 px where the count would be.
    EXPECT_TRUE(home->panel()->wordCountSpace()->isVisibleTo(home->panel()));

    // Live text: a final and the partial after it.
    finalIn(QStringLiteral("The quick brown fox"));
    // The stream delivers later, hence the wait for the partial. Both texts share one label, yet
    // the count stays at the four words of the final one.
    partialIn(QStringLiteral("jumps over"));
    ASSERT_TRUE(pumpUntil([&] { return home->panel()->liveFinalLabel()->text().contains(QStringLiteral("jumps over")); }, 5000));
    EXPECT_TRUE(home->panel()->liveFinalLabel()->text().contains(QStringLiteral("The quick brown fox")));
    EXPECT_EQ(home->panel()->wordCountLabel()->text(), QStringLiteral("4 words"));
    picture(QStringLiteral("home-live-en.png"));
    shell->setLocale(QLocale(QLocale::Russian));
    settleFor(150);
    EXPECT_EQ(home->panel()->wordCountLabel()->text(), QStringLiteral("4 слова"));
    picture(QStringLiteral("home-live-ru.png"));
    shell->setLocale(QLocale(QLocale::English));
    settleFor(150);

    // A second click stops; the result shows in the editor, the groups grow back with Clear and Copy.
    ASSERT_EQ(click(dock->recordButton()), 0);
    // Recording ends before the text is ready, so both flags must be down before the result face
    // can be expected.
    ASSERT_TRUE(pumpUntil([&] { return !rig->orchestrator->isRecording() && !rig->orchestrator->isProcessing(); }, 30000));
    ASSERT_TRUE(pumpUntil([&] { return home->panel()->face() == DictationPanel::Face::result; }, 10000));
    EXPECT_FALSE(home->timerRow()->isVisible());
    EXPECT_FALSE(dock->recordButton()->isPulsing());
    EXPECT_EQ(dock->recordButton()->pulseValue(), 0);
    EXPECT_EQ(home->panel()->resultEditor()->currentText(), home->displayText());
    EXPECT_TRUE(home->displayText().startsWith(QStringLiteral("The quick brown fox"))) << home->displayText().toStdString();
    // The items are compared after the group is fully open again, so the width checks below do not
    // meet a half-grown dock.
    ASSERT_TRUE(pumpUntil([&] { return dock->leftGroup()->shownMaxWidth() == DockGroup::kOpenWidth; }, 3000));
    // These buttons exist only while there is text to clear or copy; the pointers are null again
    // after Clear.
    ASSERT_NE(dock->clearButton(), nullptr);
    ASSERT_NE(dock->copyButton(), nullptr);
    EXPECT_EQ(dock->leftGroup()->items(), (QList<QWidget*>{dock->settingsButton(), dock->clearButton(), dock->sourceSelector()}));
    EXPECT_EQ(dock->rightGroup()->items(), (QList<QWidget*>{dock->copyButton(), dock->historyButton()}));
    // Unfolded with its new buttons, the dock is as wide as it asks to be:
    // no button squeezed below its own width.
    EXPECT_TRUE(pumpUntil([&] { return dock->width() == dock->sizeHint().width(); }, 3000))
        << dock->width() << " against " << dock->sizeHint().width();
    // The whole dock having its preferred width does not prove that each button has, so every one
    // is measured.
    for (QWidget* w : dock->leftGroup()->items() + dock->rightGroup()->items()) {
        EXPECT_GE(w->width(), w->sizeHint().width()) << w->objectName().toStdString();
    }
    picture(QStringLiteral("home-result-en.png"));

    // Copy: the display text on the clipboard and "Copied" for a second.
    QGuiApplication::clipboard()->clear();
    ASSERT_EQ(click(dock->copyButton()), 0);
    // The clipboard was emptied just before the click, so a match cannot be left over from
    // earlier.
    ASSERT_TRUE(pumpUntil([&] { return QGuiApplication::clipboard()->text() == home->displayText(); }, 5000));
    SnackBarHost* bar = shell->snackBars();
    ASSERT_TRUE(pumpUntil([&] { return bar->isShowing(); }, 3000));
    EXPECT_EQ(bar->currentText(), QStringLiteral("Copied"));
    shell->setLocale(QLocale(QLocale::Russian));
    settleFor(150);
    picture(QStringLiteral("home-result-ru.png"));
    // The second copy has to replace the English message, so the text is waited for and not just a
    // visible bar.
    ASSERT_EQ(click(dock->copyButton()), 0);
    ASSERT_TRUE(pumpUntil([&] { return bar->currentText() == QStringLiteral("Скопировано"); }, 3000));
    shell->setLocale(QLocale(QLocale::English));
    settleFor(150);

    // Clear empties the texts: back to "Ready" without Clear and Copy.
    ASSERT_EQ(click(dock->clearButton()), 0);
    // The face follows from the orchestrator's emptied text, which is checked next; the panel is
    // not reset on its own.
    ASSERT_TRUE(pumpUntil([&] { return home->panel()->face() == DictationPanel::Face::ready; }, 5000));
    EXPECT_TRUE(rig->orchestrator->finalText().isEmpty());
    EXPECT_EQ(dock->clearButton(), nullptr);
    EXPECT_EQ(dock->copyButton(), nullptr);

    // A dictation with no words returns to "Ready".
    startRecordingHere();
    // No final is fed in, so the stop leaves nothing to show and the result face must not appear.
    stop();
    ASSERT_TRUE(pumpUntil([&] { return home->panel()->face() == DictationPanel::Face::ready; }, 10000));
}

TEST_F(HomeScreenDesktopTest, TheRawTagShowsOnlyWhileRecordingInDiagnosticMode) {
    startHome();
    DiagnosticConfig diagnostic;
    diagnostic.enabled = true;
    awaitFuture(rig->orchestrator->setDiagnosticConfig(diagnostic, false), 10000);
    // Builds the home again with the diagnostic setting in place. The timer row still stays
    // hidden, because the setting alone is not a recording.
    home->rebuild();
    EXPECT_FALSE(home->timerRow()->isVisible());
    startRecordingHere();
    EXPECT_TRUE(home->timerRow()->isVisible());
    EXPECT_TRUE(home->timerRow()->showsRaw());
    picture(QStringLiteral("home-live-raw-en.png"));
    stop();
    ASSERT_TRUE(pumpUntil([&] { return !home->timerRow()->isVisible(); }, 10000));
    diagnostic.enabled = false;
    awaitFuture(rig->orchestrator->setDiagnosticConfig(diagnostic, false), 10000);
    // A second recording in the same home checks that the tag follows the present setting and is
    // not remembered from the first one.
    startRecordingHere();
    EXPECT_FALSE(home->timerRow()->showsRaw());
    stop();
}

TEST_F(HomeScreenDesktopTest, AnErrorComesUpOnceWithOk) {
    startHome();
    SnackBarHost* bar = shell->snackBars();
    shell->setLocale(QLocale(QLocale::English));
    rig->orchestrator->setErrorMessage(QStringLiteral("STT-движок не готов. Дождитесь инициализации."));
    // Read before any event is pumped: the home has already taken the message over, and clearing
    // it there is what keeps a later rebuild from showing it twice.
    EXPECT_FALSE(rig->orchestrator->errorMessage()) << "cleared at the build";
    ASSERT_TRUE(pumpUntil([&] { return bar->isShowing(); }, 3000));
    EXPECT_EQ(bar->currentText(), QStringLiteral("The speech engine is not ready yet. Wait until it has started."))
        << "the flow's message in the interface language";
    ASSERT_NE(bar->actionButton(), nullptr);
    picture(QStringLiteral("home-error-en.png"));
    // It stays; a rebuild shows nothing more.
    settleFor(1200);
    // Still there after 1.2 s, while the "Copied" message is meant for a second; an error waits
    // for its OK.
    EXPECT_TRUE(bar->isShowing());
    ASSERT_EQ(click(bar->actionButton()), 0);
    ASSERT_TRUE(pumpUntil([&] { return !bar->isShowing(); }, 3000));
    // Two different ways to make the home update after the message was closed; neither may bring
    // it back.
    home->rebuild();
    rig->orchestrator->clearResult();
    settleFor(300);
    EXPECT_FALSE(bar->isShowing());
}

// The message with "OK" stands above the dock: the record button stays in
// sight and takes a click while the message shows.
TEST_F(HomeScreenDesktopTest, AnErrorStandsAboveTheDock) {
    startHome();
    SnackBarHost* bar = shell->snackBars();
    // Both rounds use the same home, so each has to close its own message at the end. Otherwise
    // the wait for a visible bar in the second round would be met by the first round's message.
    for (const bool russian : {false, true}) {
        shell->setLocale(russian ? QLocale(QLocale::Russian) : QLocale(QLocale::English));
        settleFor(100);
        rig->orchestrator->setErrorMessage(QStringLiteral("Ошибка транскрипции файла: ffmpeg exited with 1"));
        ASSERT_TRUE(pumpUntil([&] { return bar->isShowing(); }, 3000));
        EXPECT_EQ(bar->currentText(), russian ? QStringLiteral("Ошибка транскрипции файла: ffmpeg exited with 1")
                                              : QStringLiteral("File transcription error: ffmpeg exited with 1"));
        settleFor(200);
        // The bar and the dock have different parents, so both rectangles are turned into global
        // coordinates before they are compared.
        const QRect message(bar->mapToGlobal(QPoint(0, 0)), bar->size());
        FloatingDock* dock = home->dock();
        const QRect pill(dock->mapToGlobal(dock->pillRect().topLeft()), dock->pillRect().size());
        EXPECT_LT(message.bottom(), pill.top()) << "the message ends above the dock";
        EXPECT_FALSE(message.intersects(QRect(dock->recordButton()->mapToGlobal(QPoint(0, 0)), dock->recordButton()->size())));
        picture(russian ? QStringLiteral("home-error-above-dock-ru.png") : QStringLiteral("home-error-above-dock-en.png"));
        // One round is enough to prove that the click gets through. Starting a recording also must
        // not close the message.
        if (!russian) {
            // A click on the record button reaches it while the message shows.
            startRecordingHere();
            EXPECT_TRUE(bar->isShowing());
            stop();
        }
        ASSERT_EQ(click(bar->actionButton()), 0);
        ASSERT_TRUE(pumpUntil([&] { return !bar->isShowing(); }, 3000));
    }
}

// Applying a spelling suggestion changes the text and asks nothing of the
// language model: no message comes up, though no model is connected.
TEST_F(HomeScreenDesktopTest, ASpellingFixAppliesWithoutAnyMessage) {
    // Registered before startHome(), because the home is built from what the registry holds at
    // that time.
    auto spell = std::make_shared<SpellCheckService>();
    ServiceLocator::registerInstance<SpellCheckService>(spell);
    startHome();
    startRecordingHere();
    finalIn(QStringLiteral("превед мир"));
    stop();
    ASSERT_TRUE(pumpUntil([&] { return home->panel()->face() == DictationPanel::Face::result; }, 10000));
    auto* editor = home->findChild<ResultTextEditor*>();
    ASSERT_NE(editor, nullptr);
    // The check runs in the background after the text appears, so the marks are waited for, with a
    // generous limit.
    ASSERT_TRUE(pumpUntil([&] { return !editor->markedText()->marks().isEmpty(); }, 15000));
    const SpellError mark = editor->markedText()->marks().first();
    ASSERT_EQ(mark.word.toLower(), QStringLiteral("превед"));
    const QString before = home->displayText();
    // The mark's rectangle is relative to the marked text widget and has to be mapped from there
    // to hit the word on the screen.
    const QPoint at = editor->markedText()->mapToGlobal(editor->markedText()->markRect(mark).center());
    screensDesktop().xdotool({"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y())});
    screensDesktop().xdotool({"click", "1"});
    SpellingMenu* menu = nullptr;
    // The menu is a popup and not a child that can be looked up in the editor, so the active popup
    // is tried until it is a visible spelling menu.
    ASSERT_TRUE(pumpUntil([&] {
        menu = qobject_cast<SpellingMenu*>(QApplication::activePopupWidget());
        return menu && menu->isVisible();
    }, 5000));
    ASSERT_FALSE(menu->suggestionActions().isEmpty());
    const QString suggestion = menu->suggestionActions()[0]->text();
    // The expected text is worked out before the click: the marked word is replaced at its offset
    // and the rest stays. replace() changes its string, so it works on a copy and "before" stays
    // as it was.
    const QString fixed = QString(before).replace(mark.offset, mark.word.size(), suggestion);
    const QPoint entry = menu->mapToGlobal(menu->actionGeometry(menu->suggestionActions()[0]).center());
    screensDesktop().xdotool({"mousemove", "--sync", std::to_string(entry.x()), std::to_string(entry.y())});
    screensDesktop().xdotool({"click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return home->displayText() == fixed; }, 5000)) << home->displayText().toStdString();
    // A message that should not exist cannot be waited for, so 400 ms are allowed for one to come
    // up.
    settleFor(400);
    EXPECT_FALSE(shell->snackBars()->isShowing()) << shell->snackBars()->currentText().toStdString();
    EXPECT_EQ(editor->currentText(), fixed);
    picture(QStringLiteral("home-spelling-fixed.png"));
}

TEST_F(HomeScreenDesktopTest, FormatWhileTheModelIsOffChangesNoTextAndSaysSo) {
    startHome();
    startRecordingHere();
    finalIn(QStringLiteral("format me please"));
    stop();
    ASSERT_TRUE(pumpUntil([&] { return home->panel()->face() == DictationPanel::Face::result; }, 10000));
    const QString before = home->displayText();
    // Called on the panel directly with the text as it stands. The refusal must leave both the
    // shown text and the processed text untouched.
    home->panel()->formatText(before);
    SnackBarHost* bar = shell->snackBars();
    ASSERT_TRUE(pumpUntil([&] { return bar->isShowing(); }, 3000));
    EXPECT_EQ(bar->currentText(), QStringLiteral("LLM model isn't connected — enable it in Settings to format text"));
    EXPECT_EQ(home->displayText(), before);
    EXPECT_FALSE(rig->orchestrator->processedText());
    // Closes the first message, so that the next wait is met by a new one.
    bar->dismiss();
    shell->setLocale(QLocale(QLocale::Russian));
    settleFor(100);
    home->panel()->formatText(before);
    ASSERT_TRUE(pumpUntil([&] { return bar->isShowing(); }, 3000));
    EXPECT_EQ(bar->currentText(), QStringLiteral("ЛЛМ-модель не подключена — включите её в Настройках, чтобы форматировать текст"));
    // Enabled without a model: no answer.
    bar->dismiss();
    // Enabled, but with no model behind it: formatting now fails for a different reason, and the
    // message says so instead of pointing to the settings.
    llm->setEnabled(true, false);
    home->panel()->formatText(before);
    ASSERT_TRUE(pumpUntil([&] { return bar->isShowing(); }, 5000));
    EXPECT_EQ(bar->currentText(), QStringLiteral("Не удалось отформатировать текст — модель не готова"));
    EXPECT_EQ(home->displayText(), before);
}

TEST_F(HomeScreenDesktopTest, ModeChipsFollowTheCoordinatorAloneAndSetTheMode) {
    startHome();
    ModeChips* chips = home->modeChips();
    EXPECT_FALSE(chips->isVisible());
    EXPECT_EQ(chips->sizeHint().isValid() && chips->isVisible(), false);
    // Remembered so that the check below can tell the chips' own update from a rebuild of the
    // entire home.
    const int rebuilds = home->rebuildCount();
    llm->setEnabled(true, false);
    // No events are pumped after setEnabled(), so the chips have to follow the coordinator
    // directly.
    EXPECT_TRUE(chips->isVisible()) << "shown at once";
    EXPECT_EQ(home->rebuildCount(), rebuilds) << "the rest is not rebuilt";
    settleFor(200);
    ASSERT_EQ(chips->chips().size(), 4);
    EXPECT_EQ(chips->chips().at(0)->label(), QStringLiteral("Dictation"));
    EXPECT_TRUE(chips->chips().at(0)->isSelected());
    ASSERT_EQ(click(chips->chips().at(1)), 0);
    // The click goes all the way to the orchestrator's mode; the chip's selection is checked after
    // that, not in place of it.
    ASSERT_TRUE(pumpUntil([&] { return rig->orchestrator->processingMode() == ProcessingMode::note; }, 3000));
    EXPECT_TRUE(chips->chips().at(1)->isSelected());
    picture(QStringLiteral("home-chips-en.png"));
    shell->setLocale(QLocale(QLocale::Russian));
    settleFor(150);
    EXPECT_EQ(chips->chips().at(3)->label(), QStringLiteral("Планирование"));
    picture(QStringLiteral("home-chips-ru.png"));
    llm->setEnabled(false, false);
    EXPECT_FALSE(chips->isVisible());
}

TEST_F(HomeScreenDesktopTest, TheSourceSelectorMenuAndTheFileSource) {
    startHome();
    CaptureSourceSelector* selector = home->dock()->sourceSelector();
    // Hovering opens the menu; system audio is unavailable here.
    const QPoint centre = selector->mapToGlobal(selector->rect().center());
    ASSERT_EQ(screensDesktop().xdotool({"mousemove", "--sync", std::to_string(centre.x()), std::to_string(centre.y())}), 0);
    ASSERT_TRUE(pumpUntil([&] { return selector->isMenuOpen(); }, 3000));
    const auto options = selector->menuOptions();
    // The options are used by position: microphone, system audio, file and meeting. The
    // unavailable one keeps its place, disabled and with the reason in its tooltip, so the
    // positions do not shift.
    ASSERT_EQ(options.size(), 4);
    EXPECT_TRUE(options.at(0)->isSelected());
    EXPECT_EQ(options.at(1)->toolTip(), QStringLiteral("System audio — unavailable on this system"));
    EXPECT_TRUE(options.at(1)->isDisabled());
    EXPECT_EQ(options.at(3)->toolTip(), QStringLiteral("Meeting"));
    picture(QStringLiteral("home-source-menu-en.png"));
    // The file option: the entry flow starts (its first dialog asks for the kind of medium).
    ASSERT_EQ(click(options.at(2)), 0);
    // The entry flow stays busy while its first dialog is open, and Escape there is the way to end
    // it without choosing a file.
    ASSERT_TRUE(pumpUntil([&] { return home->fileEntry()->filePickBusy(); }, 5000));
    EXPECT_FALSE(selector->isMenuOpen());
    ASSERT_EQ(key("Escape"), 0);
    ASSERT_TRUE(pumpUntil([&] { return !home->fileEntry()->filePickBusy(); }, 5000));
    // With the file source kept, a tap on the selector starts the entry too; the record button still records.
    rig->orchestrator->setCaptureSource(CaptureSource::file);
    // The source was set on the orchestrator, so this waits for the selector to follow it.
    ASSERT_TRUE(pumpUntil([&] { return selector->source() == CaptureSource::file; }, 3000));
    EXPECT_EQ(selector->toolTip(), QStringLiteral("Source: File"));
    // The pointer may still rest on the selector with the menu open, so the menu is closed before
    // the selector is used by key.
    home->dock()->sourceSelector()->closeMenu();
    selector->setFocus();
    ASSERT_EQ(key("space"), 0);
    ASSERT_TRUE(pumpUntil([&] { return home->fileEntry()->filePickBusy(); }, 5000));
    // The key on the selector opened the file entry and must not have started a recording as well.
    EXPECT_FALSE(rig->orchestrator->isRecording());
    ASSERT_EQ(key("Escape"), 0);
    ASSERT_TRUE(pumpUntil([&] { return !home->fileEntry()->filePickBusy(); }, 5000));
    // The pointer gone: the menu closes.
    ASSERT_EQ(screensDesktop().xdotool({"mousemove", "--sync", "5", "5"}), 0);
    // Opening by hover has its counterpart: moving the pointer to a far corner closes the menu
    // with no click.
    ASSERT_TRUE(pumpUntil([&] { return !selector->isMenuOpen(); }, 3000));
}

TEST_F(HomeScreenDesktopTest, TheKeyboard) {
    startHome();
    // The chips are shown only with the language model on, and the test expects them at the start
    // of the tab chain.
    llm->setEnabled(true, false);
    home->rebuild();
    settleFor(100);
    // Tab order: chips, banners, panel, dock.
    const QList<QWidget*> chain = home->tabChain();
    ASSERT_GE(chain.size(), 8);
    EXPECT_EQ(chain.first(), home->modeChips()->chips().first());
    EXPECT_EQ(chain.last(), home->dock()->historyButton());
    home->modeChips()->chips().first()->setFocus(Qt::TabFocusReason);
    QWidget* record = home->dock()->recordButton();
    // Real Tab presses check the order that Qt follows and not just the list from tabChain(). The
    // limit of 40 ends the loop if the button cannot be reached, and the short settling lets each
    // key arrive.
    for (int i = 0; i < 40 && QApplication::focusWidget() != record; ++i) {
        ASSERT_EQ(key("Tab"), 0);
        settleFor(30);
    }
    ASSERT_EQ(QApplication::focusWidget(), record);
    const int at = chain.indexOf(record);
    ASSERT_GT(at, 0);
    // Space starts, Escape stops a recording started here.
    ASSERT_EQ(key("space"), 0);
    ASSERT_TRUE(pumpUntil([&] { return rig->orchestrator->isRecording(); }, 30000));
    // Some text is needed for the result face that is expected after the stop.
    finalIn(QStringLiteral("keys only"));
    settleFor(100);
    // Moves the focus away from the record button, so Escape is handled by the home and not by the
    // button that started the recording.
    home->setFocus();
    ASSERT_EQ(key("Escape"), 0);
    ASSERT_TRUE(pumpUntil([&] { return !rig->orchestrator->isRecording() && !rig->orchestrator->isProcessing(); }, 30000));
    ASSERT_TRUE(pumpUntil([&] { return home->panel()->face() == DictationPanel::Face::result; }, 10000));
    // Enter on the record button starts again; Escape on a recording not started here does nothing.
    home->dock()->recordButton()->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(key("Return"), 0);
    ASSERT_TRUE(pumpUntil([&] { return rig->orchestrator->isRecording(); }, 30000));
    stop();
    ASSERT_TRUE(pumpUntil([&] { return !rig->orchestrator->isProcessing(); }, 30000));
    // Started on the orchestrator and not through the dock, so the home must not treat this
    // recording as its own.
    awaitFuture(rig->orchestrator->startRecording(), 30000);
    home->setFocus();
    ASSERT_EQ(key("Escape"), 0);
    // Nothing should happen, so the test gives a wrong stop 300 ms to show itself before it
    // checks.
    settleFor(300);
    EXPECT_TRUE(rig->orchestrator->isRecording()) << "started elsewhere (the hotkey)";
    stop();
    ASSERT_TRUE(pumpUntil([&] { return !rig->orchestrator->isProcessing(); }, 30000));
    // Ctrl+C with no selection copies the display text.
    finalIn(QString());
    // The processed text is what the home displays, so it is also what Ctrl+C has to copy when
    // nothing is selected.
    rig->orchestrator->setProcessedText(QStringLiteral("Copied by keys."));
    QGuiApplication::clipboard()->clear();
    home->setFocus();
    ASSERT_EQ(key("ctrl+c"), 0);
    ASSERT_TRUE(pumpUntil([&] { return QGuiApplication::clipboard()->text() == QStringLiteral("Copied by keys."); }, 5000));
}

// ---- the dock's parts on the manual clock ---------------------------------

TEST(HomeDockParts, FoldPulseBusyAndTimerText) {
    ManualUiClock clock;
    DockGroup group(true, clock);
    EXPECT_EQ(group.shownMaxWidth(), 200);
    EXPECT_EQ(group.shownOpacity(), 1);
    // The fold takes 400 ms. At 200 ms the linear opacity is at one half, while the eased width
    // has already lost most of its 200 px; the further 250 ms go past the end.
    group.setShown(false);
    clock.advanceBy(200);
    EXPECT_GT(group.shownMaxWidth(), 0);
    EXPECT_LT(group.shownMaxWidth(), 30) << "the emphasised ease-out is mostly there at half time";
    EXPECT_NEAR(group.shownOpacity(), 0.5, 0.05) << "linear";
    clock.advanceBy(250);
    EXPECT_EQ(group.shownMaxWidth(), 0);
    EXPECT_EQ(group.maximumWidth(), 0);
    EXPECT_EQ(group.shownOpacity(), 0);
    group.setShown(true);
    clock.advanceBy(450);
    // maximumWidth() is what the layout obeys, so it is checked in addition to the animated value
    // that the group reports.
    EXPECT_EQ(group.maximumWidth(), 200);

    // Created while recording: the pulse runs at once; the stop puts it to 0.
    RecordButton button(true, true, {}, false, clock);
    EXPECT_TRUE(button.isPulsing());
    // 750 ms bring the pulse to 0.5, and 1500 ms more bring it to 0.5 again, so it repeats and
    // does not stop at its end.
    clock.advanceBy(750);
    EXPECT_NEAR(button.pulseValue(), 0.5, 1e-9);
    clock.advanceBy(1500);
    EXPECT_NEAR(button.pulseValue(), 0.5, 1e-9) << "repeating";
    EXPECT_EQ(button.targetFill(), QColor(0xFF, 0x45, 0x3A));
    EXPECT_EQ(button.content(), RecordButton::Content::stop);
    // The arguments are recording, enabled and busy. Ending the recording resets the pulse to 0 at
    // once, so no half-grown ring is left around the idle button.
    button.setState(false, true, false);
    EXPECT_FALSE(button.isPulsing());
    EXPECT_EQ(button.pulseValue(), 0);
    EXPECT_EQ(button.targetFill(), QColor(Qt::white));
    EXPECT_EQ(button.targetRingWidth(), 4);
    // A new recording starts the pulse from its start.
    button.setState(true, true, false);
    EXPECT_EQ(button.pulseValue(), 0);
    // Busy: the spinner, no taps, the arrow cursor.
    int taps = 0;
    RecordButton busy(false, true, [&] { ++taps; }, true, clock);
    EXPECT_EQ(busy.content(), RecordButton::Content::spinner);
    EXPECT_FALSE(busy.isInteractive());
    EXPECT_EQ(busy.cursor().shape(), Qt::ArrowCursor);
    // Leaving the busy state makes the same button usable again and gives it back the hand cursor.
    busy.setState(false, true, false);
    EXPECT_TRUE(busy.isInteractive());
    EXPECT_EQ(busy.cursor().shape(), Qt::PointingHandCursor);
    RecordButton disabled(false, false, {}, false, clock);
    EXPECT_EQ(disabled.targetFill(), QColor::fromRgbF(0x9C / 255.0f, 0xA3 / 255.0f, 0xAF / 255.0f, 0.30f));

    // Minutes are not carried into hours: 4503 s is 75 * 60 + 3 and reads "75:03", and a full hour
    // reads "60:00".
    const std::vector<std::pair<int, const char*>> timers{{4503, "75:03"}, {3600, "60:00"}, {7, "00:07"}, {0, "00:00"}, {59, "00:59"},
                                                          {60, "01:00"}};
    for (const auto& [seconds, text] : timers) EXPECT_EQ(RecordingTimerRow::format(seconds), QString::fromUtf8(text)) << seconds;
}

TEST(HomeDockParts, TheQualityChipStartsFromTheLatestSnapshot) {
    // The time is shared with the lambda through a pointer, so the test can move it later although
    // the window already holds the function.
    auto now = std::make_shared<std::chrono::milliseconds>(std::chrono::milliseconds(1000000));
    auto window = std::make_shared<AudioQualityWindow>([now] { return *now; });
    {
        // With nothing measured yet the chip takes no room. The inner block ends its life before
        // the first metrics arrive.
        AudioQualityChip empty(window);
        EXPECT_EQ(empty.sizeHint(), QSize(0, 0));
    }
    AudioMetricsV3 m;
    m.snr = 18.4;
    m.clippingRatio = 0.02;
    window->addMetrics(m);
    ASSERT_TRUE(window->latest());
    // Made after the metrics came in, so it has to take the stored snapshot; no new value arrives
    // to fill it.
    AudioQualityChip chip(window);
    ASSERT_TRUE(chip.snapshot());
    // 18.4 is shown without decimals, the clipping ratio 0.02 as a percentage with one, and a
    // confidence that was not measured as a dash instead of a zero.
    EXPECT_EQ(chip.snrText(), QStringLiteral("18dB"));
    EXPECT_EQ(chip.clipText(), QStringLiteral("2.0%"));
    EXPECT_EQ(chip.confText(), QStringLiteral("—"));
    EXPECT_EQ(AudioQualityChip::snrColour(18.4), QColor(0x30, 0xD1, 0x58));
    EXPECT_EQ(AudioQualityChip::clipColour(0.02), QColor(0xFF, 0xB3, 0x40));
    EXPECT_EQ(AudioQualityChip::confColour(0.4), QColor(0xFF, 0x45, 0x3A));
    *now += std::chrono::milliseconds(300);
    window->addConfidence(0.9);
    // The chip changes within addConfidence() itself: the test neither pumps events nor asks it to
    // refresh.
    EXPECT_EQ(chip.confText(), QStringLiteral("0.90"));
    EXPECT_EQ(chip.snapshot()->n, 1);
}

}  // namespace

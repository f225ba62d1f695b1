// The benchmark page in a real window, opened from the settings' advanced
// tab: the reference and read-aloud cards, the result cards, the engine
// comparison over the real file service and ffmpeg with scripted engines,
// the history over a real benchmark.db, and the auto-tuning card over the
// real runner on scripted engines in a temporary project root.
#include "../settings/SettingsScreenFixture.h"

#include "../EditorTestSupport.h"
#include "audio/AudioTestSupport.h"
#include "benchmark/AutoTuneReport.h"
#include "benchmark/BenchmarkDatabase.h"
#include "benchmark/BenchmarkRunner.h"
#include "benchmark/BenchmarkService.h"
#include "benchmark/EngineComparisonService.h"
#include "benchmark/StreamingQualityProbe.h"
#include "llm/LlmCoordinator.h"
#include "meetings/FfmpegRunner.h"
#include "meetings/FileTranscriptionService.h"
#include "platform/linux/LinuxPaste.h"
#include "runtime/VramBudget.h"
#include "screens/benchmark/AutoTuneCard.h"
#include "screens/benchmark/AutoTuneViews.h"
#include "screens/benchmark/AutoTuningScreen.h"
#include "screens/benchmark/BenchmarkPalette.h"
#include "screens/benchmark/BenchmarkViews.h"
#include "screens/kit/PageHeader.h"
#include "screens/settings/AdvancedSettingsTab.h"
#include "screens/settings/SettingsOptionRow.h"
#include "support/FixedAppPaths.h"
#include "stt/SttEngineRegistry.h"
#include "support/ScriptedSttEngine.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

using namespace varnel;
using namespace varnel::test;
using namespace Qt::StringLiterals;

namespace {

using T = SttEngineType;
using P = BenchmarkPalette;

// Takes the seven characters after the first "color: " of the style sheet, so "color: #2E7D32;"
// gives "#2e7d32". Lower case matches what QColor::name() returns. A sheet without that text gives
// a null string, and the first match counts, even as the tail of "background-color: ".
QString colourIn(const QWidget* w) {
    const QString css = w->styleSheet();
    const int at = css.indexOf(u"color: "_s);
    return at < 0 ? QString() : css.mid(at + 7, 7).toLower();
}

// Builds the benchmark services over a temporary folder and hands them to the page at the moment
// the settings tile is clicked. Whatever a test wants the page to have, such as the runner from
// makeRunner(), must therefore exist before openPage(). The runner stays null in the tests that
// don't call makeRunner().
class BenchmarkPageDesktop : public SettingsScreenFixture {
protected:
    void SetUp() override {
        SettingsScreenFixture::SetUp();
        LlmCoordinator::Collaborators parts;
        parts.prefs = store;
        llm = std::make_shared<LlmCoordinator>(parts);
        // The budget gets its figure from a callback that answers 16384 at once, so nothing here
        // depends on the machine's graphics card.
        vram = std::make_shared<VramBudget>([] { return readyFuture(16384); }, [](const QString&, const QString&) {});
        awaitFuture(vram->initialize(), 5000);
        // A fatal failure here leaves SetUp early with the later members still null; GoogleTest
        // then skips the test body but still calls TearDown.
        ASSERT_TRUE(writeFile(wav, toneWav(1)));
        database = std::make_shared<BenchmarkDatabase>([this] { return data.path(); });
        // Each reading is one minute after the one before: the first gives the base, the third the
        // base plus 120 seconds. Rows recorded one after another thus get distinct, rising times,
        // and newest-first order doesn't hang on the real clock.
        benchmark = std::make_shared<BenchmarkService>(database, [this] {
            return LocalDateTime::fromMicrosSinceEpoch(1'800'000'000'000'000LL + 60'000'000LL * tick++);
        });
        // The file service is the real one with a real ffmpeg behind it, which is why tests that
        // transcribe wait with long timeouts.
        files = std::make_shared<FileTranscriptionService>(
            std::make_shared<FfmpegRunner>(std::make_shared<FixedAppPaths>(QString(), data.path() + u'/')),
            [](const QString&) {});
        comparison = std::make_shared<EngineComparisonService>(
            [](SttEngineType type) {
                // Having no configuration is how parakeetTdtV3 fails in the comparison test: three
                // engines are selected and two entries come back.
                return type == T::parakeetTdtV3 ? std::nullopt : std::optional<EngineConfig>(EngineConfig{});
            },
            [this](SttEngineType type, const EngineConfig&) { return scripted(type, texts[type]); }, files);
        QDir().mkpath(screensArtifactsDir() + u"/benchmark"_s);
    }
    void TearDown() override {
        // Set only by makeRoot(). The working directory has to leave the temporary root before
        // that folder is removed together with the fixture's members.
        if (!previousDir.isEmpty()) QDir::setCurrent(previousDir);
        // The shell holds the pages, and these use the coordinator and the base fixture's objects,
        // so it goes first.
        shell.reset();
        llm.reset();
        SettingsScreenFixture::TearDown();
    }

    // Gives a future for an initialised engine that recognises the same text whatever audio it
    // gets. The text is copied into the script, so a later change to texts doesn't reach an engine
    // already made.
    static QFuture<std::shared_ptr<SttEngine>> scripted(SttEngineType type, const QString& text) {
        auto script = std::make_shared<ScriptedSttEngineScript>();
        // endSegment and endStream answer alike, so the text arrives whichever of the two the
        // caller uses to close the audio. The final result is emitted before the returned future
        // is ready.
        script->actions[u"endSegment"_s] = [text](ScriptedSttEngine* e) {
            e->emitFinal(ScriptedSttEngine::finalResult(text));
            return readyFuture();
        };
        script->actions[u"endStream"_s] = [text](ScriptedSttEngine* e) {
            e->emitFinal(ScriptedSttEngine::finalResult(text));
            return readyFuture();
        };
        auto engine = std::make_shared<ScriptedSttEngine>(type, script);
        // The continuation holds a shared pointer, which keeps the engine alive while init is
        // under way, and turns the result into the base type the service expects.
        return engine->init(EngineConfig{}).then(QtFuture::Launch::Sync, [engine] { return std::shared_ptr<SttEngine>(engine); });
    }

    // Called when the tile is clicked, so it copies the shared pointers as they stand then. A
    // runner made later wouldn't reach the page.
    AutoTuningScreen::Services pageServices() {
        AutoTuningScreen::Services s;
        s.orchestrator = orchestrator;
        s.benchmark = benchmark;
        s.comparison = comparison;
        s.files = files;
        s.runner = runner;
        // This order is also the order in which the page first selects the engines; the comparison
        // test checks it.
        s.visibleTypes = [] { return QList<SttEngineType>{T::gigaamRnnt, T::whisper, T::parakeetTdtV3}; };
        s.melCalibrated = [] { return false; };
        s.lastSnapshot = [] { return std::optional<StreamingQualitySnapshot>(); };
        // Stands in for the file dialog and takes its answers from the front of picked. An empty
        // queue answers like a cancelled dialog, so a click that no test prepared for can't block
        // on a real window.
        s.pickFile = [this](QWidget*) {
            ++picks;
            if (picked.empty()) return std::optional<QString>();
            auto next = picked.front();
            picked.pop_front();
            return next;
        };
        s.appDataFolder = data.path();
        s.clock = &clock;
        return s;
    }

    // Settings → Advanced → the "WER benchmark" tile, clicked for real.
    AutoTuningScreen* openPage() {
        // The settings page gets a factory for the benchmark page instead of the page itself, so
        // page is set only once the tile's click has gone through.
        SettingsScreenState::Services s = services();
        s.llm = llm;
        s.vram = vram;
        s.pastePort = std::make_shared<LinuxPaste>();
        s.openBenchmark = [this] {
            page = new AutoTuningScreen(pageServices());
            return page;
        };
        settingsPage = open(s);
        settingsPage->state().selectAdvanced();
        settleFor(100);
        SettingsOptionRow* tile = settingsPage->advancedTab()->benchmarkTile();
        // The function returns a value, so a fatal ASSERT can't be used here; the failure is
        // recorded and null returned. Callers turn that null into a stop with ASSERT_NE.
        EXPECT_NE(tile, nullptr);
        if (!tile) return nullptr;
        // The click lands at a place on the screen, so the tile has to be scrolled into view and
        // the layout settled first.
        settingsPage->advancedTab()->ensureWidgetVisible(tile, 20, 60);
        settleFor(50);
        EXPECT_EQ(click(tile), 0);
        // Waiting for the history too means a test can read historyRows() straight after this
        // call. page comes first in the condition because it is null until the click has been
        // handled.
        EXPECT_TRUE(pumpUntil([&] { return page && page->isVisible() && page->historyLoaded(); }));
        settleFor(100);
        return page;
    }
    void shot(const QString& name) { picture(u"benchmark/"_s + name); }
    // A real click on a control of the page, scrolled into view first.
    int press(QWidget* w) {
        page->findChild<QScrollArea*>(u"benchmark-scroll"_s)->ensureWidgetVisible(w, 20, 60);
        // Scrolling moves the widget, and the click has to aim at its new place.
        settleFor(50);
        return click(w);
    }
    // The click gives the field the focus; xdotool then sends real key events, 5 ms apart, to
    // whatever has it. Both calls return 0 on success.
    void typeInto(QWidget* field, const QString& text) {
        EXPECT_EQ(click(field), 0);
        settleFor(50);
        EXPECT_EQ(screensDesktop().xdotool({"type", "--delay", "5", text.toStdString()}), 0);
        settleFor(100);
    }
    // Finds descendants by object name but leaves out hidden ones and those whose "deleted"
    // property is true. Visibility is judged relative to root, so the answer holds even if root
    // itself isn't on screen.
    QList<QWidget*> named(QWidget* root, const QString& name) {
        QList<QWidget*> out;
        for (QWidget* w : root->findChildren<QWidget*>(name))
            if (w->isVisibleTo(root) && !w->property("deleted").toBool()) out << w;
        return out;
    }
    // Engine names in the order shown, with filter and sort applied; a row recorded without an
    // engine gives an empty string.
    QStringList historyEngines() {
        QStringList out;
        for (const BenchmarkResult& r : page->shownHistoryRows()) out << r.sttEngine;
        return out;
    }
    // Reads the clipboard through xclip, a separate client on the test's display, which proves
    // that the text is there for other programs. A plain blocking wait would deadlock until its
    // timeout, since this process owns the selection and must answer the request.
    QString clipboard() {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, QString::fromStdString(screensDesktop().display()));
        p.setProcessEnvironment(env);
        p.start(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s});
        // Qt answers the selection request from this loop.
        EXPECT_TRUE(pumpUntil([&] { return p.state() == QProcess::NotRunning; }, 10000));
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // The runner over a scripted engine that says tuneText for every file
    // and moves the runner's clock by 300 ms; held while hold is set.
    void makeRunner() {
        BenchmarkRunner::Options options;
        // The runner measures time only by this counter, so each file seems to take 300 ms on
        // every machine and the latency figures in the report stay the same.
        options.clock = [this] { return runnerClock; };
        options.configSource = [](SttEngineType, const QString&, const QVariantMap&) {
            return std::optional<EngineConfig>(EngineConfig{});
        };
        // The script is shared by all engines the runner asks for, so tuneText and hold are read
        // at the moment of the call and apply to each of them.
        tuneScript->actions[u"endStream"_s] = [this](ScriptedSttEngine* e) -> QFuture<void> {
            // When the run is held, the engine may be gone by the time finish is called; the
            // guarded pointer then turns the emit into nothing.
            QPointer<ScriptedSttEngine> engine(e);
            auto finish = [this, engine] {
                runnerClock += 300;
                if (engine) engine->emitFinal(ScriptedSttEngine::finalResult(tuneText));
            };
            if (!hold) {
                finish();
                return readyFuture();
            }
            // A test knows that a run has reached this point when held is no longer null. The
            // promise is started before its future is handed out and stays open until release().
            held = std::make_shared<QPromise<void>>();
            held->start();
            // With the engine as context, the continuation runs in the engine's thread and is
            // dropped if the engine is destroyed first.
            return held->future().then(e, finish);
        };
        auto engines = [this](SttEngineType type, const EngineConfig&) {
            return readyFuture(std::shared_ptr<SttEngine>(std::make_shared<ScriptedSttEngine>(type, tuneScript)));
        };
        runner = std::make_shared<BenchmarkRunner>(
            engines, data.path(), [] { return std::make_shared<StreamingQualityProbe>(); },
            std::make_shared<FfmpegRunner>(std::make_shared<FixedAppPaths>(QString(), data.path() + u'/')), options);
    }
    // Lets a held run go on. It must be called only while held is set. The member is emptied
    // before the promise finishes, so if the continuation leads to another held endStream, the new
    // promise isn't overwritten.
    void release() {
        auto promise = std::move(held);
        promise->finish();
    }
    // A project root with a two-value search space and one sample.
    void makeRoot() {
        // From 96000 to 112000 in steps of 16000 there are two values, 96000 and 112000, hence the
        // two runs the session tests expect.
        ASSERT_TRUE(writeFile(root.filePath(u"configs/tuning_search_space.json"_s),
                              R"({"version": "1.0", "parameters": {"gigaam_rnnt": {"long_threshold":
                                 {"range": [96000, 112000], "type": "int", "step": 16000, "default": 96000}}}})"));
        ASSERT_TRUE(writeFile(root.filePath(u"test/datasets/set/first.wav"_s), toneWav(1)));
        // The transcript shares its base name with the audio file. Against it, tuneText has one
        // wrong word out of four, a WER of 0.25, so the runs have an error to diagnose.
        ASSERT_TRUE(writeFile(root.filePath(u"test/datasets/set/first.txt"_s), u"один два три четыре"_s.toUtf8()));
        // Remembered before the change, for TearDown. The tuning card looks for configs/ under the
        // working directory, so this has to be done before a session starts.
        previousDir = QDir::currentPath();
        QDir::setCurrent(root.path());
    }
    // A final newline leaves an empty last element, which callers either remove or restore by
    // joining. If the file can't be opened, the failure is recorded and the list holds a single
    // empty string.
    QStringList reportLines(const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        return QString::fromUtf8(f.readAll()).split(u'\n');
    }
    // Times, the session's own clock, the timestamp and the drawn values
    // masked.
    static QString masked(QStringList lines) {
        // The list is taken by value, so the replacements don't touch the caller's lines.
        for (QString& line : lines) {
            // A stamp such as "[12:34:56.789]" becomes "[TIME]"; the anchor limits this to the
            // start of the line.
            line.replace(QRegularExpression(u"^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\]"_s), u"[TIME]"_s);
            line.replace(QRegularExpression(u"Timestamp: .*$"_s), u"Timestamp: STAMP"_s);
            line.replace(QRegularExpression(u"duration=\\d+s"_s), u"duration=Ns"_s);
            // The search draws its candidates in a random order.
            line.replace(QRegularExpression(u"\"long_threshold\":\\d+\\.0"_s), u"\"long_threshold\":N"_s);
        }
        return lines.join(u'\n');
    }

    QTemporaryDir root;
    QString previousDir;
    std::shared_ptr<ScriptedSttEngineScript> tuneScript = std::make_shared<ScriptedSttEngineScript>();
    QString tuneText = u"один два три пять"_s;
    qint64 runnerClock = 0;
    bool hold = false;
    // Not null exactly while an engine waits in endStream for release().
    std::shared_ptr<QPromise<void>> held;

    // Must stay above wav, whose initialiser uses it. Members are destroyed in reverse order, so
    // the services declared below it let go before the folder is deleted.
    QTemporaryDir data;
    QString wav = data.filePath(u"clip.wav"_s);
    std::shared_ptr<LlmCoordinator> llm;
    std::shared_ptr<VramBudget> vram;
    std::shared_ptr<BenchmarkDatabase> database;
    std::shared_ptr<BenchmarkService> benchmark;
    std::shared_ptr<FileTranscriptionService> files;
    std::shared_ptr<EngineComparisonService> comparison;
    std::shared_ptr<BenchmarkRunner> runner;
    // An engine without an entry gets an empty text, because operator[] adds one on first use.
    std::map<SttEngineType, QString> texts;
    // Answers for the file picker, used up from the front: nullopt for a cancelled dialog, an
    // empty string for a pick without a path, otherwise the path.
    std::deque<std::optional<QString>> picked;
    int picks = 0;
    qint64 tick = 0;
    SettingsScreen* settingsPage = nullptr;
    // Becomes null when the page is deleted, which is how the tests see that the back button
    // really removed it.
    QPointer<AutoTuningScreen> page;
};

}  // namespace

TEST_F(BenchmarkPageDesktop, OpensFromTheAdvancedTabAndFollowsTheReference) {
    // Both languages go through the same shell, so each round has to close its pages before the
    // next one opens them again.
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian);
        // Set before the pages are built, so that their texts are created in this language.
        setRussian(russian);
        ASSERT_NE(openPage(), nullptr);
        // The tile speaks the interface's language; the page is in Russian.
        const SettingsOptionRow* tile = settingsPage->advancedTab()->benchmarkTile();
        EXPECT_EQ(tile->titleLabel()->text(), russian ? u"WER Бенчмарк"_s : u"WER benchmark"_s);
        EXPECT_EQ(tile->subtitleLabel()->text(),
                  russian ? u"Измерить точность распознавания речи"_s : u"Measure speech recognition accuracy"_s);
        EXPECT_EQ(page->findChild<PageHeader*>()->titleLabel()->text(), u"WER Бенчмарк"_s);
        EXPECT_LE(page->findChild<QWidget*>(u"benchmark-column"_s)->width(), 680);
        // Nothing typed, then spaces only: the start stays disabled.
        EXPECT_FALSE(page->readAloudButton()->isEnabled());
        EXPECT_EQ(page->readAloudButton()->text(), u"Начать запись"_s);
        EXPECT_EQ(page->readAloudStatus()->text(), u"Введите эталонный текст"_s);
        typeInto(page->referenceField(), u"   "_s);
        // The field keeps the spaces as typed; only the check for an empty reference ignores them.
        EXPECT_EQ(page->referenceText(), u"   "_s);
        EXPECT_FALSE(page->readAloudButton()->isEnabled());
        EXPECT_EQ(page->readAloudStatus()->text(), u"Введите эталонный текст"_s);
        typeInto(page->referenceField(), u"hello world"_s);
        EXPECT_TRUE(page->readAloudButton()->isEnabled());
        EXPECT_EQ(page->readAloudStatus()->text(), u"Нажмите \"Начать\" и читайте вслух"_s);
        EXPECT_TRUE(page->loadAudioButton()->isEnabled());
        EXPECT_TRUE(page->findChild<QWidget*>(u"history-empty"_s));
        shot(russian ? u"page-ru.png"_s : u"page-en.png"_s);
        // The header's back button pops the page.
        EXPECT_EQ(click(page->findChild<PageHeader*>()->backButton()), 0);
        // Without this wait the next round could still find the old page through the pointer.
        EXPECT_TRUE(pumpUntil([&] { return !page; }));
        shell->navigator()->currentWidget();
        settingsPage->closeWith();
        settleFor(100);
    }
    // The limit is 60 characters: 60 pass unchanged, while 61 are cut to 60 and get three dots, 63
    // in all.
    EXPECT_EQ(AutoTuningScreen::liveTextShown(u"a"_s.repeated(60)), u"a"_s.repeated(60));
    EXPECT_EQ(AutoTuningScreen::liveTextShown(u"a"_s.repeated(61)), u"a"_s.repeated(60) + u"..."_s);
}

// Goes through the picker's three outcomes in turn: cancelled, no path, and a real file. Only the
// last gets as far as the engine check. Each outcome is told apart by its own log line.
TEST_F(BenchmarkPageDesktop, LoadingAReferenceNeedsAReadyEngine) {
    LogCapture log;
    ASSERT_NE(openPage(), nullptr);
    picked.push_back(std::nullopt);
    EXPECT_EQ(press(page->loadAudioButton()), 0);
    EXPECT_TRUE(pumpUntil([&] { return !log.matching(u"[benchmark] file picker: отменено"_s).isEmpty(); }));
    picked.push_back(QString());
    // Called directly instead of by a click, because this gives a future to wait on before the log
    // is read.
    awaitFuture(page->loadReferenceFromFile().future());
    EXPECT_EQ(log.matching(u"[benchmark] file picker: путь к файлу null"_s).size(), 1);
    // The idle orchestrator's controller has no engine.
    picked.push_back(wav);
    awaitFuture(page->loadReferenceFromFile().future());
    // The choice is logged before the engine is checked, so both lines appear for the same
    // attempt.
    EXPECT_EQ(log.matching(u"[benchmark] файл выбран: clip.wav"_s).size(), 1);
    EXPECT_EQ(log.matching(u"[benchmark] STT-движок не готов"_s).size(), 1);
    EXPECT_EQ(snack(), u"STT-движок не готов. Дождитесь инициализации."_s);
    // The refused attempt must leave no trace: the busy flag is down and the reference is still
    // empty.
    EXPECT_FALSE(page->transcribingFile());
    EXPECT_TRUE(page->referenceText().isEmpty());
}

TEST_F(BenchmarkPageDesktop, TheMetricsAndErrorCards) {
    ASSERT_NE(openPage(), nullptr);
    // WER scale edges.
    struct Colour {
        double wer;
        QColor colour;
    };
    // Each lower bound belongs to the worse band: 0.0499 is green, 0.05 already amber, 0.1499
    // still amber, 0.15 red. NaN compares false with every number and must end up red, not pass
    // for a good score.
    for (const Colour& c : {Colour{0.0499, P::green()}, Colour{0.05, P::amber()}, Colour{0.1499, P::amber()},
                            Colour{0.15, P::red()}, Colour{std::nan(""), P::red()}}) {
        SCOPED_TRACE(c.wer);
        EXPECT_EQ(P::werColour(c.wer), c.colour);
        // The tile is built without a parent, so the test owns it and has to delete it.
        std::unique_ptr<QWidget> tile(BenchmarkViews::metricTile(c.wer, u"WER"_s));
        EXPECT_EQ(colourIn(tile->findChild<QLabel*>(u"metric-tile-value"_s)), c.colour.name());
    }

    // Twelve substitutions, a snapshot at the flag edges.
    const QString reference = u"один два три четыре пять шесть семь восемь девять десять одиннадцать двенадцать"_s;
    // Twelve single letters against twelve words with nothing in common: the alignment pairs them
    // one to one, with no insertion or omission.
    const QString hypothesis = u"а б в г д е ж з и к л м"_s;
    TranscriptMetrics metrics = TranscriptMetrics::compute(reference, hypothesis);
    ASSERT_EQ(metrics.substitutions, 12);
    BenchmarkResult row;
    row.wer = metrics.wer;
    row.melCalibrated = true;
    // 0.02 and the 1000 ms below lie exactly on their limits and aren't flagged. In the second
    // evaluation 0.0201 and 1001 go just past them, and the first two chips change to flagged.
    row.wordDropRate = 0.02;
    row.ttftP50Ms = 300;
    row.ttftP95Ms = 1000;
    row.stabilityCorrPerMin = 5.0;
    row.duplicationRate = 0.031;
    page->showEvaluation(metrics, row);
    settleFor(100);
    QWidget* card = page->resultArea()->findChild<QWidget*>(u"EvaluationMetricsCard"_s);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->findChild<QWidget*>(u"calibration-badge"_s));
    QList<bool> flags;
    for (QWidget* chip : card->findChildren<QWidget*>(u"StreamingMetricChip"_s)) flags << chip->property("flagged").toBool();
    EXPECT_EQ(flags, (QList<bool>{false, false, false, true}));
    QWidget* errors = page->resultArea()->findChild<QWidget*>(u"ErrorAnalysisCard"_s);
    ASSERT_NE(errors, nullptr);
    // Twelve pairs went in, so the card shows at most ten.
    EXPECT_EQ(errors->findChildren<QLabel*>(u"substitution-pair"_s).size(), 10);
    page->findChild<QScrollArea*>(u"benchmark-scroll"_s)->ensureWidgetVisible(card, 0, 0);
    shot(u"metrics.png"_s);

    row.ttftP95Ms = 1001;
    row.wordDropRate = 0.0201;
    // The new evaluation replaces the old one at once: the lookup that follows, with no settling
    // between, expects four chips and would find eight if the earlier card were still in the tree.
    page->showEvaluation(metrics, row);
    flags.clear();
    for (QWidget* chip : page->resultArea()->findChildren<QWidget*>(u"StreamingMetricChip"_s)) flags << chip->property("flagged").toBool();
    EXPECT_EQ(flags, (QList<bool>{true, true, false, true}));

    // Nothing recognised: N > 0, H = 0; every error an omission.
    const TranscriptMetrics none = TranscriptMetrics::compute(u"кошка собака лиса"_s, QString());
    EXPECT_EQ(BenchmarkViews::countsText(none), u"S=0  D=3  I=0  C=0 / N=3\nWIL=100.0%  WIP=0.0%"_s);
    // The opposite case: an empty reference and one extra word, so N is 0. The percentage has to
    // come out as zero instead of a division by zero.
    EXPECT_EQ(BenchmarkViews::wipPercent(TranscriptMetrics::compute(QString(), u"лишнее"_s)), u"0.0%"_s);
    page->showEvaluation(none, BenchmarkResult{});
    settleFor(100);
    errors = page->resultArea()->findChild<QWidget*>(u"ErrorAnalysisCard"_s);
    ASSERT_NE(errors, nullptr);
    EXPECT_TRUE(errors->findChild<QWidget*>(u"legend-missing"_s));
    // Kinds of error that didn't occur get no legend entry; with omissions only, a single one is
    // left.
    EXPECT_EQ(errors->findChildren<QWidget*>(QRegularExpression(u"^legend-"_s)).size(), 1);
    EXPECT_EQ(errors->findChild<QLabel*>(u"error-advice-text"_s)->text(),
              u"Много пропусков — возможно, речь слишком быстрая или тихая"_s);
    // A default result carries no streaming figures, so the whole row of chips is left out instead
    // of showing zeros.
    EXPECT_FALSE(page->resultArea()->findChild<QWidget*>(u"streaming-chips"_s));
    page->findChild<QScrollArea*>(u"benchmark-scroll"_s)->ensureWidgetVisible(errors, 0, 0);
    shot(u"errors.png"_s);
}

TEST_F(BenchmarkPageDesktop, HistoryFilterSortDeleteAndClear) {
    // Each record is awaited before the next, so the fixture's clock stamps them a minute apart in
    // this order. The WER on the right is the share of the four words that differ: three of four
    // give 0.75.
    awaitFuture(benchmark->record(u"a b c d"_s, u"a b c d"_s, u"Whisper"_s));  // 0.00
    awaitFuture(benchmark->record(u"a x x x"_s, u"a b c d"_s, u"GigaAM"_s));   // 0.75
    awaitFuture(benchmark->record(u"a b x x"_s, u"a b c d"_s, QString()));     // 0.50
    awaitFuture(benchmark->record(u"a b c x"_s, u"a b c d"_s, u"GigaAM"_s));   // 0.25
    ASSERT_NE(openPage(), nullptr);
    // Newest first, the reverse of the order of recording.
    EXPECT_EQ(historyEngines(), (QStringList{u"GigaAM"_s, QString(), u"GigaAM"_s, u"Whisper"_s}));
    QStringList chips;
    for (QPushButton* chip : page->historyCard()->findChildren<QPushButton*>(u"history-filter-chip"_s)) chips << chip->text();
    // GigaAM has two rows but one chip, and the row without an engine gets none.
    EXPECT_EQ(chips, (QStringList{u"Все"_s, u"GigaAM"_s, u"Whisper"_s}));
    // The empty engine's meta line ends in the date and two spaces.
    const BenchmarkResult unnamed = page->historyRows()[1];
    EXPECT_TRUE(BenchmarkViews::historyMetaLine(unnamed).endsWith(u"  "_s));
    EXPECT_EQ(BenchmarkViews::historyMetaLine(unnamed), unnamed.createdAt.toDateTime().toString(u"dd.MM HH:mm"_s) + u"  "_s);

    // Filter on GigaAM, then sort: only the shown rows, by WER.
    for (QPushButton* chip : page->historyCard()->findChildren<QPushButton*>(u"history-filter-chip"_s))
        if (chip->text() == u"GigaAM"_s) EXPECT_EQ(press(chip), 0);
    EXPECT_TRUE(pumpUntil([&] { return page->engineFilter() == u"GigaAM"_s; }));
    EXPECT_EQ(page->shownHistoryRows().size(), 2);
    // The mean covers the shown rows only: (0.25 + 0.75) / 2 = 0.5, whereas all four rows would
    // give 0.375.
    EXPECT_DOUBLE_EQ(page->shownMeanWer(), 0.5);
    page->toggleSort();
    QList<double> wers;
    for (const BenchmarkResult& r : page->shownHistoryRows()) wers << r.wer;
    EXPECT_EQ(wers, (QList<double>{0.25, 0.75}));
    // The label tells which order is active. Among these two rows 0.25 is both the lower WER and
    // the newer one, so it stands first either way.
    EXPECT_EQ(page->historyCard()->findChild<QPushButton*>(u"history-sort"_s)->text(), u"По WER"_s);
    page->toggleSort();
    wers.clear();
    for (const BenchmarkResult& r : page->shownHistoryRows()) wers << r.wer;
    EXPECT_EQ(wers, (QList<double>{0.25, 0.75}));  // newest first again

    // Tap a row: its details open.
    QWidget* first = page->historyCard()->findChild<QWidget*>(u"BenchmarkHistoryRow"_s);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(press(first->findChild<QLabel*>(u"history-meta"_s)), 0);
    EXPECT_TRUE(pumpUntil([&] { return page->expandedRowIds().size() == 1; }));
    EXPECT_TRUE(page->historyCard()->findChild<QWidget*>(u"history-details"_s));
    shot(u"history.png"_s);

    // Delete both GigaAM rows: no row, 0.0 %, no chip selected.
    while (!page->shownHistoryRows().isEmpty()) {
        // Counted over all rows, not just the shown ones, so that exactly one row is seen to leave
        // the history.
        const int before = page->historyRows().size();
        // Looked up again on each pass, since a deletion can replace the row widgets.
        QWidget* row = page->historyCard()->findChild<QWidget*>(u"BenchmarkHistoryRow"_s);
        EXPECT_EQ(press(row->findChild<QPushButton*>(u"history-delete"_s)), 0);
        // Has to be fatal: if a deletion had no effect, the shown rows would never run out and the
        // loop wouldn't end.
        ASSERT_TRUE(pumpUntil([&] { return page->historyRows().size() == before - 1; }));
        settleFor(50);
    }
    // The row opened earlier was one of the two deleted, and its id has to go with it.
    EXPECT_TRUE(page->expandedRowIds().isEmpty());
    // With no rows shown the mean reads 0.0% instead of the result of dividing by zero.
    EXPECT_EQ(page->historyCard()->findChild<QWidget*>(u"history-mean"_s)->findChild<QLabel*>(u"metric-tile-value"_s)->text(),
              u"0.0%"_s);
    // The filter still holds GigaAM, but no row has that engine any more, so there is no chip left
    // to be checked.
    for (QPushButton* chip : page->historyCard()->findChildren<QPushButton*>(u"history-filter-chip"_s))
        EXPECT_FALSE(chip->isChecked()) << chip->text().toStdString();
    // The text of the first chip is also the filter value that lets every row through; the
    // nameless row and the Whisper one are left.
    page->setEngineFilter(u"Все"_s);
    EXPECT_EQ(page->shownHistoryRows().size(), 2);
    // The card lays itself out again for the two rows: the press goes to the
    // button where it stands once that is done.
    QPushButton* clear = page->historyCard()->findChild<QPushButton*>(u"history-clear"_s);
    ASSERT_NE(clear, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return clear->isVisible() && clear->isEnabled(); }));
    settleFor(100);

    EXPECT_EQ(press(clear), 0);
    EXPECT_TRUE(pumpUntil([&] { return page->historyRows().isEmpty(); }));
    // Asks the service again, so the rows are shown to be gone from the database and not only from
    // the page.
    EXPECT_TRUE(awaitFuture(benchmark->history()).isEmpty());
    EXPECT_TRUE(page->historyCard()->findChild<QWidget*>(u"history-empty"_s));
}

TEST_F(BenchmarkPageDesktop, ComparisonOfThreeEnginesWithOneFailing) {
    // GigaAM repeats the reference exactly, for a WER of 0. Whisper leaves out one word of three,
    // about 33 %.
    texts[T::gigaamRnnt] = u"один два три"_s;
    texts[T::whisper] = u"один два"_s;
    ASSERT_NE(openPage(), nullptr);
    page->setReferenceText(u"один два три"_s);
    EXPECT_EQ(page->selectedEngines(), (QList<T>{T::gigaamRnnt, T::whisper, T::parakeetTdtV3}));
    EXPECT_FALSE(page->compareButton()->isEnabled());  // no file
    picked.push_back(wav);
    EXPECT_EQ(press(page->comparisonFileButton()), 0);
    EXPECT_TRUE(pumpUntil([&] { return page->comparisonFilePath().has_value(); }));
    EXPECT_EQ(page->comparisonFileButton()->text(), u"clip.wav"_s);
    EXPECT_TRUE(page->comparisonCard()->findChild<QWidget*>(u"comparison-file-check"_s));
    // Comparing needs three things at once: a reference that isn't blank, a file and at least one
    // engine. The steps below take away the engines and then the reference in turn.
    EXPECT_TRUE(page->compareButton()->isEnabled());
    // No engine ticked: disabled; re-ticking moves an engine last.
    for (T t : {T::gigaamRnnt, T::whisper, T::parakeetTdtV3}) page->setEngineSelected(t, false);
    EXPECT_FALSE(page->compareButton()->isEnabled());
    for (T t : {T::whisper, T::parakeetTdtV3}) page->setEngineSelected(t, true);
    QPushButton* gigaam = page->comparisonCard()->findChild<QPushButton*>(u"engine-chip-gigaamRnnt"_s);
    EXPECT_EQ(press(gigaam), 0);
    EXPECT_TRUE(pumpUntil([&] { return page->selectedEngines().size() == 3; }));
    // The selection keeps the order of ticking, and the comparison's rows follow it below.
    EXPECT_EQ(page->selectedEngines(), (QList<T>{T::whisper, T::parakeetTdtV3, T::gigaamRnnt}));
    // A reference of spaces only disables it.
    page->setReferenceText(u"  "_s);
    EXPECT_FALSE(page->compareButton()->isEnabled());
    page->setReferenceText(u"один два три"_s);

    EXPECT_EQ(press(page->compareButton()), 0);
    // The long timeout leaves room for the real ffmpeg; only the engines are scripted.
    EXPECT_TRUE(pumpUntil([&] { return !page->comparing() && page->comparisonResult(); }, 60000));
    ASSERT_EQ(page->comparisonResult()->entries.size(), 2);
    // Rows stand in the order of selection and not by score, so the best one is marked by a
    // property and may be last.
    const QList<QWidget*> rows = page->comparisonCard()->findChildren<QWidget*>(u"EngineComparisonRow"_s);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_FALSE(rows[0]->property("best").toBool());  // whisper first, WER 33 %
    EXPECT_TRUE(rows[1]->property("best").toBool());
    EXPECT_TRUE(pumpUntil([&] { return page->historyRows().size() == 2; }));
    // One row per entry, saved in entry order: the newest is the last.
    EXPECT_EQ(historyEngines(), (QStringList{SttEngineRegistry::displayName(T::gigaamRnnt), SttEngineRegistry::displayName(T::whisper)}));
    EXPECT_EQ(page->comparisonStatus(), QString());
    page->findChild<QScrollArea*>(u"benchmark-scroll"_s)->ensureWidgetVisible(page->comparisonCard(), 0, 0);
    shot(u"comparison.png"_s);

    // A new file clears the result.
    picked.push_back(wav);
    page->pickComparisonFile();
    EXPECT_FALSE(page->comparisonResult());
    // The card may rebuild at once or a little later. Either no row is left already, or none stays
    // visible once events have run.
    EXPECT_TRUE(page->comparisonCard()->findChildren<QWidget*>(u"EngineComparisonRow"_s).isEmpty() ||
                pumpUntil([&] { return named(page->comparisonCard(), u"EngineComparisonRow"_s).isEmpty(); }));
}

// No runner is made here, so the session has to end at the missing search space before it needs
// one. The report file is written all the same, with the reason as its last line.
TEST_F(BenchmarkPageDesktop, AutoTuneWithoutASearchSpaceStopsAtTheGate) {
    LogCapture log;
    QTemporaryDir root;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(root.path());
    ASSERT_NE(openPage(), nullptr);
    AutoTuneCard* card = page->autoTuneCard();
    QPushButton* run = card->findChild<QPushButton*>(u"tune-run"_s);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(press(run), 0);
    // The end of the session is taken from the log, because tuning() is also false before the
    // press has been handled.
    EXPECT_TRUE(pumpUntil([&] { return !log.matching(u"[autotune-ui] === Session ended ==="_s).isEmpty(); }));
    // Put back before the local temporary folder is deleted at the end of the test.
    QDir::setCurrent(previous);
    const QString path = root.path() + u"/configs/tuning_search_space.json"_s;
    EXPECT_FALSE(card->tuning());
    EXPECT_EQ(card->tuneStatus(), u"Не найден "_s + path + u" — auto-tuning доступен только из корня проекта (debug-сборка)"_s);
    QFile report(card->reportPath());
    ASSERT_TRUE(report.open(QIODevice::ReadOnly)) << card->reportPath().toStdString();
    const QStringList lines = QString::fromUtf8(report.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 6);
    const QStringList texts{u"=== Auto-Tuning Session ==="_s, u"Engine: gigaamRnnt"_s, u"Iterations: 20"_s, u"Category: all"_s};
    // "[HH:MM:SS.mmm] " is 15 characters long: twelve for the time, two brackets and a space. What
    // follows is the bare message.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[i].mid(15), texts[i]);
    EXPECT_TRUE(lines[4].mid(15).startsWith(u"Timestamp: "_s));
    EXPECT_EQ(lines[5].mid(15), u"tuning_search_space.json не найден: "_s + path);
    EXPECT_TRUE(QRegularExpression(u"^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] "_s).match(lines[0]).hasMatch());
    EXPECT_TRUE(QFileInfo(card->reportPath()).fileName().startsWith(u"autotune_"_s));
    // Neither the group nor others may read the report.
    EXPECT_EQ(QFile::permissions(card->reportPath()) & (QFile::ReadGroup | QFile::ReadOther), 0);
    // Blank messages are logged too, with the prefix alone; the session writes exactly one.
    EXPECT_EQ(log.matching(u"[autotune-ui] "_s).filter(QRegularExpression(u"^\\[autotune-ui\\] $"_s)).size(), 1);
    page->findChild<QScrollArea*>(u"benchmark-scroll"_s)->ensureWidgetVisible(card, 0, 0);
    shot(u"autotune-gate.png"_s);
}

TEST_F(BenchmarkPageDesktop, TheTuningResultViewsAndCopy) {
    ASSERT_NE(openPage(), nullptr);
    TuningRun best;
    best.score = 0.1234;
    best.config.set(u"whisper"_s, u"beam_size"_s, 2);
    best.config.set(u"whisper"_s, u"silence_rms"_s, 0.01);
    // Here the upper bounds belong to the better band: 0.10 is still green and 0.20 still amber.
    // This differs from the scale for single results, where 0.05 and 0.15 already count as worse.
    for (const auto& [wer, colour] : {std::pair{0.10, P::green()}, std::pair{0.20, P::amber()}, std::pair{0.2001, P::red()}}) {
        best.result.aggregate.wer = wer;
        std::unique_ptr<QWidget> view(AutoTuneViews::bestRunCard(best, {}));
        EXPECT_EQ(view->findChild<QLabel*>(u"tune-best-score"_s)->property("colour").toString(), colour.name()) << wer;
    }
    // A default check has no change and no failure, so it reads as a pass, with an explicit plus
    // sign before zero.
    RegressionCheckResult check;
    std::unique_ptr<QWidget> regression(AutoTuneViews::regressionView(check));
    EXPECT_EQ(regression->findChild<QLabel*>(u"tune-regression-wer"_s)->text(), u"WER Δ +0.00%"_s);
    EXPECT_EQ(regression->findChild<QLabel*>(u"tune-regression-title"_s)->text(), u"Regression: PASS"_s);
    MultiTierRegressionResult tiers;
    // Skipped tiers don't count as failed: with all three skipped the title still says PASS.
    tiers.skippedReasons = {u"smoke: нет данных"_s, u"frozen: нет данных"_s, u"public_sanity: нет данных"_s};
    std::unique_ptr<QWidget> three(AutoTuneViews::tierRegressionView(tiers));
    QStringList words;
    for (QLabel* w : three->findChildren<QLabel*>(u"tune-tier-word"_s)) words << w->text();
    EXPECT_EQ(words, (QStringList{u"smoke: SKIPPED"_s, u"frozen: SKIPPED"_s, u"public_sanity: SKIPPED"_s}));
    EXPECT_EQ(three->findChild<QLabel*>(u"tune-tiers-title"_s)->text(), u"3-tier regression: PASS"_s);
    tiers.tiers[BenchmarkTier::frozen] = check;
    std::unique_ptr<QWidget> one(AutoTuneViews::tierRegressionView(tiers));
    EXPECT_EQ(one->findChild<QLabel*>(u"tune-tier-figures"_s)->text(), u"WER 0.0% (Δ+0.00%)"_s);

    const QString json = AutoTuneViews::configJson(best);
    // Numbers are written as doubles, so the integer 2 comes out as 2.0.
    EXPECT_EQ(json, u"{\n  \"whisper\": {\n    \"beam_size\": 2.0,\n    \"silence_rms\": 0.01\n  }\n}"_s);
    // The second round puts other text on the clipboard first, so it shows that copying works
    // again and not that the first copy is still there.
    for (int i = 0; i < 2; ++i) {
        QGuiApplication::clipboard()->setText(u"other"_s);
        page->autoTuneCard()->copyBestConfig(best);
        EXPECT_EQ(clipboard(), json);
        EXPECT_EQ(snack(), u"Конфигурация скопирована"_s);
        // Moves the fixture's clock past the message's display time, so the next round can't
        // mistake the old message for a new one.
        runClock(2100);
        EXPECT_TRUE(snack().isEmpty() || !shell->snackBars()->isShowing());
    }
}

TEST_F(BenchmarkPageDesktop, AFullSessionItsReportAndAGuidedSearchOnAnEmptyDataset) {
    // Runner and project root both have to be in place before the page opens: the page takes the
    // runner then, and the session reads its files from the root.
    makeRunner();
    makeRoot();
    ASSERT_NE(openPage(), nullptr);
    AutoTuneCard* card = page->autoTuneCard();
    card->setTuneIterations(10);
    settleFor(100);
    EXPECT_EQ(press(card->findChild<QPushButton*>(u"tune-run"_s)), 0);
    ASSERT_TRUE(pumpUntil([&] { return !card->tuning() && card->tuneResult(); }, 60000));
    EXPECT_EQ(card->tuneStatus(), u"Завершено: 2 прогонов"_s);
    EXPECT_EQ(card->tuneTotal(), 2);  // the generator's count, not the 10 asked
    ASSERT_TRUE(card->tuneResult()->best);
    EXPECT_TRUE(card->tuneDiagnosis());
    EXPECT_TRUE(card->tuneRegression());
    // A completed session with the page still open also leaves a baseline file for the engine. The
    // test of the closed page expects none.
    EXPECT_TRUE(QFile::exists(root.filePath(u"configs/baseline_gigaamRnnt.json"_s)));
    // Masking happens before the comparison with the golden file, so only the wording, the order
    // of lines and the measured figures are compared.
    const QString report = masked(reportLines(card->reportPath()));
    QFile golden(qEnvironmentVariable("VARNEL_SOURCE_DIR") + u"/tests/screens/benchmark/autotune_session.golden"_s);
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    // Compared as standard strings so that a mismatch is printed as readable text.
    EXPECT_EQ(report.toStdString(), QString::fromUtf8(golden.readAll()).toStdString());
    settleFor(100);
    QWidget* guided = card->findChild<QPushButton*>(u"tune-guided"_s);
    ASSERT_NE(guided, nullptr) << "the diagnosis has recommendations";
    EXPECT_TRUE(card->findChild<QWidget*>(u"tune-best-card"_s));
    EXPECT_TRUE(card->findChild<QWidget*>(u"tune-runs"_s));
    // The Pareto view is required only when the front has two or more points.
    EXPECT_TRUE(card->findChild<QWidget*>(u"tune-pareto"_s) || card->tuneResult()->pareto.size() < 2);
    page->findChild<QScrollArea*>(u"benchmark-scroll"_s)->ensureWidgetVisible(card, 0, 0);
    shot(u"autotune-result.png"_s);

    // The guided search on a dataset gone empty: four header lines, the
    // narrowing and the empty-dataset line, nothing more.
    QDir(root.filePath(u"test"_s)).removeRecursively();
    // The button is looked up again, since the card may have been rebuilt since the first lookup.
    guided = card->findChild<QPushButton*>(u"tune-guided"_s);
    ASSERT_TRUE(guided && guided->isEnabled() && guided->isVisible());
    EXPECT_EQ(press(guided), 0);
    // The new report name is the sign that the guided session has started. Waiting for tuning() to
    // be false without it could succeed before the press has had any effect.
    ASSERT_TRUE(pumpUntil([&] { return QFileInfo(card->reportPath()).fileName().startsWith(u"autotune_guided_"_s); }))
        << guided->mapToGlobal(QPoint()).x() << "," << guided->mapToGlobal(QPoint()).y() << " " << guided->width() << "x"
        << guided->height();
    ASSERT_TRUE(pumpUntil([&] { return !card->tuning(); }, 30000));
    EXPECT_EQ(card->tuneStatus(), u"Dataset пуст"_s);
    QStringList lines = reportLines(card->reportPath());
    lines.removeAll(QString());
    ASSERT_EQ(lines.size(), 6) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(QFileInfo(card->reportPath()).fileName().startsWith(u"autotune_guided_"_s));
    for (QString& line : lines) line = line.mid(15);
    EXPECT_EQ(lines[0], u"=== Guided Search Session ==="_s);
    EXPECT_EQ(lines[1], u"Engine: gigaamRnnt"_s);
    EXPECT_EQ(lines[2], u"Iterations: 10"_s);
    EXPECT_TRUE(lines[3].startsWith(u"Based on: "_s));
    // The old count, 2, is that of the search space written by makeRoot().
    EXPECT_TRUE(lines[4].startsWith(u"Narrowed: "_s) && lines[4].contains(u" комбинаций (было 2)"_s)) << lines[4].toStdString();
    EXPECT_EQ(lines[5], u"Dataset пуст"_s);
}

// Holds the first run inside the engine, closes the page, then lets the run go. The session has to
// finish and complete its report without the card, but the steps after the search, diagnosis,
// regression and baseline, don't take place.
TEST_F(BenchmarkPageDesktop, ASessionRunsOnWhenThePageCloses) {
    LogCapture log;
    makeRunner();
    makeRoot();
    hold = true;
    ASSERT_NE(openPage(), nullptr);
    AutoTuneCard* card = page->autoTuneCard();
    EXPECT_EQ(press(card->findChild<QPushButton*>(u"tune-run"_s)), 0);
    // From here the session stands still in its first run, so the progress texts below can be read
    // without a race.
    ASSERT_TRUE(pumpUntil([&] { return held != nullptr; }, 30000));
    EXPECT_EQ(card->findChild<QLabel*>(u"tune-progress-text"_s)->text(), u"1/2"_s);
    EXPECT_EQ(card->tuneStatus(), u"Итерация 1/2"_s);
    EXPECT_TRUE(card->findChild<QWidget*>(u"tune-cancel"_s));
    // Copied now, because the card goes away with the page and must not be used after that.
    const QString path = card->reportPath();
    EXPECT_EQ(click(page->findChild<PageHeader*>()->backButton()), 0);
    ASSERT_TRUE(pumpUntil([&] { return !page; }));
    // Cleared before the release, or the second run would stop in endStream as well with nobody to
    // let it go.
    hold = false;
    release();
    // With the card gone, the log is what tells that the session has ended.
    ASSERT_TRUE(pumpUntil([&] { return !log.matching(u"[autotune-ui] === Session ended ==="_s).isEmpty(); }, 60000));
    const QString report = reportLines(path).join(u'\n');
    EXPECT_TRUE(report.contains(u"=== Results: 2 runs, 0 skipped"_s)) << report.toStdString();
    // Both runs hear the same words in the same 300 ms, and the first one is reported as the best.
    EXPECT_TRUE(report.contains(u"Run #1 ★ BEST:"_s));
    EXPECT_FALSE(report.contains(u"=== Diagnostics"_s));
    EXPECT_FALSE(report.contains(u"=== Regression"_s));
    EXPECT_TRUE(report.endsWith(u"] === Session ended ===\n"_s) || report.endsWith(u"] === Session ended ==="_s));
    EXPECT_FALSE(QFile::exists(root.filePath(u"configs/baseline_gigaamRnnt.json"_s)));
}

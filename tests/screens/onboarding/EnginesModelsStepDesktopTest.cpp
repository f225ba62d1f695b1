// The engines-and-models page in a real window over a controller whose model
// work the test scripts (states, downloads, deletions, the local language
// models) with the real catalogue, a real registry and a real download
// service whose status stream the test feeds; the delete dialogs through real
// keys and clicks; the home screen's download chip; pictures in English and
// Russian in build/artifacts/screens/onboarding/.
#include "../ManualUiClock.h"
#include "../ScreensDesktop.h"
#include "core/Async.h"
#include "core/settings/PreferencesStore.h"
#include "onboarding/OnboardingController.h"
#include "runtime/ModelDownloadService.h"
#include "runtime/ModelRegistry.h"
#include "screens/HomeScreen.h"
#include "screens/kit/DsDialog.h"
#include "screens/kit/PrimaryPillButton.h"
#include "screens/kit/SnackBarHost.h"
#include "screens/models/ModelCatalogCard.h"
#include "screens/models/ModelDownloadChip.h"
#include "screens/onboarding/EnginesModelsStep.h"
#include "support/ManualEngineClock.h"
#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPromise>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// The controller with its model work scripted: nothing is read from disk
// or fetched; a speech download runs until the test ends it.
class EmsScriptedOnboarding : public OnboardingController {
public:
    using OnboardingController::OnboardingController;
    // Null until the page asks for a speech download, so tests wait for it to become set as proof
    // that a click arrived.
    std::shared_ptr<QPromise<DownloadOutcome>> sttDownload;
    // Ids in the order of deletion; one test compares the whole list, order included.
    QStringList deletedStt;
    QStringList deletedLlm;
    // Lets a test see that the page asked for a discovery exactly once.
    int discoveries = 0;
    // Stands in place of the registry's language models, so the offered rows are the same whatever
    // the catalogue holds.
    QList<ModelFileEntry> llmRows;

    QList<ModelFileEntry> downloadableLlmModels() const override { return llmRows; }
    // Finished at once without touching anything, so the states a test set with markValid are not
    // replaced by a look at the disk.
    QFuture<void> refreshModelStates() override { return readyFuture(); }
    QFuture<void> recommendStt() override { return readyFuture(); }
    // Only counts the call. The local models stay unset until finishDiscovery, which lets a test
    // hold the page in its searching state as long as it needs.
    QFuture<void> discoverLlmModels() override {
        ++discoveries;
        return readyFuture();
    }
    QFuture<DownloadOutcome> downloadSttModel() override {
        // Every download gets a new promise, because a finished one cannot be used again. It is
        // started but given no result, so the page's future stays open until finishSttDownload.
        sttDownload = std::make_shared<QPromise<DownloadOutcome>>();
        sttDownload->start();
        // The flag is set before the signal, since whoever hears changed reads the controller's
        // state at that moment.
        setSttDownloading(true);
        Q_EMIT changed();
        return sttDownload->future();
    }
    // Needs a download started through downloadSttModel; before that the promise is null. The flag
    // falls and changed goes out before the result is added, so code waiting on the future finds
    // the controller idle already.
    void finishSttDownload(DownloadOutcome outcome) {
        setSttDownloading(false);
        Q_EMIT changed();
        sttDownload->addResult(outcome);
        sttDownload->finish();
    }
    std::shared_ptr<QPromise<DownloadOutcome>> llmDownload;
    // Works like the speech download with its own promise and flag, so both sides can be run and
    // ended separately. The file asked for is not recorded.
    QFuture<DownloadOutcome> downloadLlmModel(const ModelFileEntry&) override {
        llmDownload = std::make_shared<QPromise<DownloadOutcome>>();
        llmDownload->start();
        setLlmDownloading(true);
        Q_EMIT changed();
        return llmDownload->future();
    }
    // Needs a started language download, and keeps the same order as the speech side: idle first,
    // then the outcome.
    void finishLlmDownload(DownloadOutcome outcome) {
        setLlmDownloading(false);
        Q_EMIT changed();
        llmDownload->addResult(outcome);
        llmDownload->finish();
    }
    // Notes the id and forgets the states of the entry's required components, which makes its card
    // count as not downloaded. The files on disk are left alone. States are kept per component, so
    // one shared with another entry would be lost for that entry too.
    QFuture<void> deleteSttModel(const ModelCatalogEntry& entry) override {
        deletedStt << entry.id;
        QMap<QString, ModelFileState> states = modelStates();
        for (const QString& id : entry.requiredComponentIds()) states.remove(id);
        setModelStates(states);
        Q_EMIT changed();
        return readyFuture();
    }
    // A local model is known by its path and a catalogue row by its file name, so the two are
    // matched by the end of the path. A list not discovered yet is treated as empty.
    QFuture<void> deleteLlmModel(const ModelFileEntry& file) override {
        deletedLlm << file.id;
        QList<LlmModelFile> local = localLlmModels().value_or(QList<LlmModelFile>());
        local.removeIf([&file](const LlmModelFile& m) { return m.path.endsWith(file.fileName); });
        // The selection is cleared while the list still holds the file, so that once the new list
        // is set no selection points at a removed model. The page is then free to choose another.
        if (selectedLlmPath() && selectedLlmPath()->endsWith(file.fileName)) selectLlmModel(std::nullopt);
        setLocalLlmModels(local);
        Q_EMIT changed();
        return readyFuture();
    }
    // Adds to the states already there, so calls for several entries build up. All required
    // components are marked, as one missing part would leave the entry incomplete.
    void markValid(const ModelCatalogEntry& entry) {
        QMap<QString, ModelFileState> states = modelStates();
        for (const QString& id : entry.requiredComponentIds()) states.insert(id, ModelFileState::valid);
        setModelStates(states);
        Q_EMIT changed();
    }
    // Ends the search. An empty list is a result as well: it means that no local models were
    // found.
    void finishDiscovery(QList<LlmModelFile> local) {
        setLocalLlmModels(std::move(local));
        Q_EMIT changed();
    }
    // A speech download the page did not start (it keeps running elsewhere).
    void runDownloadElsewhere(bool running) {
        // Only the flag changes and no promise is made, so this must be ended with a second call
        // and not with finishSttDownload.
        setSttDownloading(running);
        Q_EMIT changed();
    }
};

class EnginesModelsStepDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        ModelRegistry::Options options;
        // Addresses built from this base point at the local machine, so a request started by
        // mistake does not go out to the network.
        options.baseUrl = QStringLiteral("http://127.0.0.1:9");
        registry = std::make_shared<ModelRegistry>(options);
        ModelDownloadService::Options dl;
        // The models folder lies in the sandbox. The fixture writes its files there, and the
        // language test places a model below it to have it taken for the application's own.
        dl.modelsDir = sandbox.path(QStringLiteral("models"));
        downloads = std::make_shared<ModelDownloadService>(dl);
        OnboardingController::Services s;
        s.prefs = std::make_shared<PreferencesStore>(sandbox.path(QStringLiteral("prefs/preferences.json")));
        s.models = registry;
        s.downloads = downloads;
        // The controller gets a clock of its own; the page and the snack bars run on the fixture's
        // other clock.
        s.clock = std::make_shared<ManualEngineClock>();
        s.runtimeDir = sandbox.path(QStringLiteral("runtime"));
        controller = std::make_shared<EmsScriptedOnboarding>(std::move(s));
        offered = EnginesModelsStep::sttEntriesForPlatform();
        // Two entries serve as downloaded ones and at least one more is needed to download. A
        // fatal failure here keeps the test body from running.
        ASSERT_GE(offered.size(), 3) << "the catalogue offers speech models on this platform";
        // Two language rows with a Q4 and a Q8 file. Their order matters: the tests take the first
        // as the one already on disk and the second as the one to download.
        for (const char* id : {"qwen3-4b-q4km", "qwen3-8b-q8"}) {
            ModelFileEntry row;
            row.id = QString::fromLatin1(id);
            row.type = ModelType::llm;
            row.name = std::string(id) == "qwen3-4b-q4km" ? QStringLiteral("Qwen3 4B") : QStringLiteral("Qwen3 8B");
            row.fileName = std::string(id) == "qwen3-4b-q4km" ? QStringLiteral("Qwen3-4B-Q4_K_M.gguf") : QStringLiteral("Qwen3-8B-Q8_0.gguf");
            row.url = QStringLiteral("http://127.0.0.1:9/") + row.fileName;
            row.sizeBytes = std::string(id) == "qwen3-4b-q4km" ? 2497280256 : 8709518624;
            controller->llmRows << row;
        }
    }
    // The first entry past the two downloaded ones whose files all have a
    // download address (or, with reachable false, one that has a file
    // without).
    int availableEntry(bool reachable) const {
        // Starts at 2 because tests mark at most the entries 0 and 1 as downloaded.
        for (int i = 2; i < offered.size(); ++i) {
            bool all = true;
            for (const ModelFileEntry& file : controller->sttModelFiles(offered[i])) all = all && !file.url.isEmpty();
            // An entry without files would pass the loop above with all still true, so it is ruled
            // out here.
            if (all == reachable && !controller->sttModelFiles(offered[i]).isEmpty()) return i;
        }
        // Callers must check for this before they use the result as an index.
        return -1;
    }
    void TearDown() override {
        // The window goes first, while the controller and the clock its page was given still
        // exist. The pause afterwards lets work already queued run out.
        window.reset();
        settleFor(50);
    }

    // The first n offered entries on disk: valid and with their files in
    // the user's models folder (so they can be deleted).
    void download(int n) {
        for (int i = 0; i < n; ++i) {
            for (const ModelFileEntry& file : controller->sttModelFiles(offered[i])) {
                // One byte is enough: whether a model is valid comes from the scripted states, and
                // the file only has to exist.
                ASSERT_TRUE(writeFile(downloads->filePath(file), QByteArray("x")));
            }
            controller->markValid(offered[i]);
        }
    }

    // Builds the page in a fresh window. A second call destroys the former window with everything
    // in it, so pointers to its page, cards or dialogs end there. Without entries the page uses
    // its own catalogue; an empty list is different and means that nothing is offered.
    EnginesModelsStep* open(int width = 1100, bool russian = false, std::optional<QList<ModelCatalogEntry>> entries = std::nullopt) {
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("onboarding-window"));
        window->setStyleSheet(QStringLiteral("QWidget#onboarding-window { background: #121214; }"));
        // Set before the page is built, so that its first texts are already in the wanted
        // language.
        window->setLocale(russian ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale(QLocale::English, QLocale::UnitedStates));
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        std::function<QList<ModelCatalogEntry>()> source;
        // The lambda holds its own copy of the list, because the page may ask for it after this
        // function has returned.
        if (entries) source = [list = *entries] { return list; };
        // The window owns the page, so the fixture keeps only a plain pointer. The same holds for
        // the snack bars below.
        page = new EnginesModelsStep(controller.get(), clock, [this] { ++nexts; }, [this] { ++backs; }, source, window.get());
        layout->addWidget(page);
        snackBars = new SnackBarHost(clock, window.get());
        window->resize(width, 820);
        window->show();
        window->activateWindow();
        // The desktop's window manager is up (the fixture waited until it
        // mapped a window), but on a loaded machine its mapping of this one
        // and the first expose can still take seconds: up to a minute here.
        EXPECT_TRUE(pumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 60000));
        // Real keys go to the active window, so the call waits until the window manager has made
        // this one active.
        EXPECT_EQ(screensDesktop().xdotool({"windowactivate", "--sync", std::to_string(window->winId())}), 0);
        settleFor(150);
        return page;
    }
    // Changes the language of the open page. The cards are built anew by this, so a card pointer
    // taken before the call must be looked up again.
    void setRussian(bool russian) {
        window->setLocale(russian ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale(QLocale::English, QLocale::UnitedStates));
        settleFor(80);
    }
    // Searches the cards the page holds now and gives null when there is none of that name. Ask
    // again after every change, since a rebuild replaces the widgets but keeps their names.
    ModelCatalogCard* card(const QString& name) const {
        for (ModelCatalogCard* c : page->cards()) {
            if (c->objectName() == name) return c;
        }
        return nullptr;
    }
    ModelCatalogCard* sttCard(int i) const { return card(QStringLiteral("stt-card-") + offered[i].id); }
    // Sends a complete map, as the service would, and gives the page a moment to show it.
    void publish(const QList<ModelDownloadStatus>& statuses) {
        ModelDownloadStatusMap map;
        for (const ModelDownloadStatus& s : statuses) map.insert(s.entry.id, s);
        downloads->statusStream().add(map);
        settleFor(30);
    }
    // Reports on the first file of the entry only, which is enough for the percentage since the
    // map then holds no other file.
    ModelDownloadStatus speechStatus(const ModelCatalogEntry& entry, qint64 received, qint64 total) {
        ModelDownloadStatus s;
        s.entry = controller->sttModelFiles(entry).value(0);
        s.state = DownloadState::downloading;
        s.receivedBytes = received;
        s.totalBytes = total;
        return s;
    }
    // Takes the pixels from the screen and not from the widgets, so the window must really be
    // exposed and drawn.
    QImage grab() { return window->screen()->grabWindow(window->winId()).toImage(); }
    void picture(const QString& name) {
        settleFor(200);
        const QString dir = screensArtifactsDir() + QStringLiteral("/onboarding");
        QDir().mkpath(dir);
        EXPECT_TRUE(grab().save(dir + u'/' + name + QStringLiteral(".png")));
    }
    // Returns the exit code of xdotool, so callers compare it with 0. The key goes to whatever
    // holds the keyboard, so the window must be active.
    int key(const char* k) {
        const int r = screensDesktop().xdotool({"key", k});
        settleFor(80);
        return r;
    }
    // Waits for a dialog that is both created and visible. If none comes the expectation fails but
    // the function still returns, perhaps null, which is why callers assert the result.
    DsDialog* openDialog() {
        DsDialog* dialog = nullptr;
        EXPECT_TRUE(pumpUntil([&] {
            dialog = window->findChild<DsDialog*>();
            return dialog && dialog->isVisible();
        }));
        settleFor(100);
        return dialog;
    }
    static LlmModelFile localModel(const QString& path, const QString& source, qint64 size) {
        // The name is the file name without its last suffix, so Qwen3-4B-Q4_K_M.gguf becomes
        // Qwen3-4B-Q4_K_M.
        return LlmModelFile{path, QFileInfo(path).completeBaseName(), source, size};
    }

    // Declared first and so destroyed last, after the services that were given paths inside it.
    UserDirsSandbox sandbox;
    ManualUiClock clock;
    std::shared_ptr<ModelRegistry> registry;
    std::shared_ptr<ModelDownloadService> downloads;
    std::shared_ptr<EmsScriptedOnboarding> controller;
    QList<ModelCatalogEntry> offered;
    // Declared after the clock and the controller, so it is destroyed before them even if TearDown
    // did not reset it.
    std::unique_ptr<QWidget> window;
    EnginesModelsStep* page = nullptr;
    SnackBarHost* snackBars = nullptr;
    int nexts = 0;
    int backs = 0;
};

TEST_F(EnginesModelsStepDesktop, TwoColumnsFrom720PixelsOfTheTabsWidth) {
    download(2);
    open();
    // The limit applies to the width of the tabs and not of the window. The difference is measured
    // once and added to each width, which works because the layout has no margins.
    const int margin = page->width() - page->tabWidth();
    // 719 and 720 are the two sides of the limit. Going from 1000 down to 600 checks that the
    // second column is given up again.
    for (auto [tabWidth, columns] : {std::pair{719, 1}, std::pair{720, 2}, std::pair{1000, 2}, std::pair{600, 1}}) {
        SCOPED_TRACE(tabWidth);
        window->resize(tabWidth + margin, 820);
        // The window manager applies a new size later, so the test waits for the exact width
        // before it looks at the columns.
        ASSERT_TRUE(pumpUntil([&] { return page->tabWidth() == tabWidth; }));
        settleFor(50);
        EXPECT_EQ(page->columns(), columns);
        // Looked up anew for each width, since cards from the previous arrangement may be gone.
        ModelCatalogCard* first = sttCard(0);
        ModelCatalogCard* second = sttCard(1);
        ASSERT_TRUE(first && second);
        if (columns == 2) {
            EXPECT_EQ(first->y(), second->y()) << "side by side";
            // The second card must begin beyond the right edge of the first, so overlapping cards
            // fail as well.
            EXPECT_GT(second->x(), first->geometry().right());
        } else {
            EXPECT_EQ(first->x(), second->x()) << "one above the other";
            EXPECT_GT(second->y(), first->geometry().bottom());
        }
    }
}

TEST_F(EnginesModelsStepDesktop, SpeechGroupsAndTheAutomaticSelectionOfTheRecommendedEntry) {
    download(2);
    open();
    // Nothing was selected: right after the first frame the recommended
    // entry is (no profile and no recommendation: the first offered).
    ASSERT_TRUE(pumpUntil([&] { return controller->selectedSttModelId().has_value(); }));
    // The choice comes after the first frame and not during construction, hence the wait before
    // this line.
    EXPECT_EQ(*controller->selectedSttModelId(), offered[0].id);
    // The first text of the tab is left out; only the two group headings are compared.
    EXPECT_EQ(page->tabTexts().mid(1), (QStringList{QStringLiteral("Downloaded models"), QStringLiteral("Available to download")}));
    EXPECT_TRUE(sttCard(0)->inputs().active);
    EXPECT_TRUE(sttCard(0)->inputs().recommended);
    EXPECT_TRUE(sttCard(0)->inputs().downloaded);
    const int reachable = availableEntry(true);
    ASSERT_GE(reachable, 2) << "an entry the test registry can download";
    EXPECT_FALSE(sttCard(reachable)->inputs().downloaded);
    ASSERT_TRUE(sttCard(reachable)->inputs().sizeBytes.has_value());
    // The card must show the controller's figure for what is to be fetched.
    EXPECT_EQ(*sttCard(reachable)->inputs().sizeBytes, controller->sttDownloadSize(offered[reachable]));
    EXPECT_TRUE(sttCard(reachable)->isInteractive());
    // Missing files without an address: nothing to fetch, so no size and no
    // download arrow; the card says it is not available here, and a tap says why.
    const int unreachable = availableEntry(false);
    ASSERT_GE(unreachable, 0) << "the catalogue holds entries without an address";
    EXPECT_FALSE(sttCard(unreachable)->inputs().sizeBytes.has_value());
    EXPECT_EQ(sttCard(unreachable)->trailingTexts(), QStringList{QStringLiteral("Not available in this build")});
    // Climbs from the card to the nearest scroll area and brings the card into view, because a
    // real click needs it on the screen.
    for (QWidget* w = sttCard(unreachable)->parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            area->ensureWidgetVisible(sttCard(unreachable));
            break;
        }
    }
    settleFor(100);
    ASSERT_EQ(clickWidgetCentre(sttCard(unreachable)), 0);
    ASSERT_TRUE(pumpUntil([&] { return !snackBars->currentText().isEmpty(); }));
    EXPECT_EQ(snackBars->currentText(), QStringLiteral("This build has no download address for this model"));
    EXPECT_FALSE(controller->selectedSttModelId() == offered[unreachable].id) << "nothing was chosen or fetched";
    // The failed tap changed nothing: the first entry is still selected and downloaded, so Next
    // stays open.
    EXPECT_TRUE(page->isNextEnabled());
    EXPECT_TRUE(page->nextButton()->isActionEnabled());
    // Downloaded cards can be deleted while nothing downloads.
    EXPECT_TRUE(sttCard(0)->hasDeleteButton());
    // Focus given to the page goes on to Next, so the keyboard starts at the main action.
    EXPECT_EQ(page->focusProxy(), page->nextButton());
    picture(QStringLiteral("engines-speech-en"));
    // The English page names and describes every model in English.
    static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
    // Goes through the offered entries and not through the cards, so an entry without a card fails
    // instead of being passed over.
    for (const ModelCatalogEntry& entry : offered) {
        const ModelCatalogCard* card = page->findChild<ModelCatalogCard*>(QStringLiteral("stt-card-") + entry.id);
        ASSERT_NE(card, nullptr) << entry.id.toStdString();
        EXPECT_FALSE(card->inputs().name.contains(cyrillic)) << card->inputs().name.toStdString();
        EXPECT_FALSE(card->inputs().description.contains(cyrillic)) << card->inputs().description.toStdString();
    }
    setRussian(true);
    EXPECT_EQ(page->tabTexts().mid(1), (QStringList{QStringLiteral("Загруженные модели"), QStringLiteral("Доступны для загрузки")}));
    EXPECT_EQ(page->nextButton()->label(), QStringLiteral("Далее"));
    // The card is looked up again after the language change, and the reason must be translated
    // like the headings.
    EXPECT_EQ(sttCard(unreachable)->trailingTexts(), QStringList{QStringLiteral("Недоступна в этой сборке")});
    picture(QStringLiteral("engines-speech-ru"));
}

TEST_F(EnginesModelsStepDesktop, ARunningSpeechDownloadMakesEveryCardInertAndDisablesNext) {
    download(2);
    // Selected before the page opens, so the automatic choice plays no part here.
    controller->selectSttModel(offered[0]);
    open();
    ASSERT_TRUE(page->isNextEnabled()) << "the selected model is ready";
    // The page did not start this download and holds no future for it, so it can learn of it only
    // from the controller's flag and signal.
    controller->runDownloadElsewhere(true);
    publish({speechStatus(offered[0], 25, 100)});
    EXPECT_FALSE(page->isNextEnabled()) << "even though the model was ready before";
    EXPECT_FALSE(page->nextButton()->isActionEnabled());
    // This includes the downloaded cards, whose deletion is blocked as long as a speech download
    // runs.
    for (ModelCatalogCard* c : page->cards()) {
        SCOPED_TRACE(c->objectName().toStdString());
        EXPECT_FALSE(c->isInteractive());
        EXPECT_FALSE(c->hasDeleteButton());
    }
    ModelCatalogCard* selected = sttCard(0);
    EXPECT_TRUE(selected->inputs().downloading);
    ASSERT_FALSE(selected->trailingTexts().isEmpty());
    EXPECT_TRUE(selected->trailingTexts().first().startsWith(QStringLiteral("Downloading 25%")));
    EXPECT_NE(selected->progressBar(), nullptr);
    // The status carries a file and not a card, so the progress is tied to the selected entry.
    EXPECT_FALSE(sttCard(1)->inputs().downloading) << "only the selected card shows the progress";
    controller->runDownloadElsewhere(false);
    // The last map published still says 25 of 100 and downloading. The controller's flag alone
    // opens the page again.
    EXPECT_TRUE(page->isNextEnabled());
    EXPECT_TRUE(sttCard(1)->isInteractive());
}

TEST_F(EnginesModelsStepDesktop, DownloadingFromACardShowsItsProgressAndTheOutcome) {
    download(1);
    controller->selectSttModel(offered[0]);
    open();
    // Index 0 is on disk and selected, so the download must start from a different card for the
    // change of selection to be seen.
    const int n = availableEntry(true);
    ASSERT_GE(n, 2);
    ModelCatalogCard* available = sttCard(n);
    ASSERT_NE(available, nullptr);
    ASSERT_TRUE(available->isInteractive());
    // The entry may lie below the visible part, and the click goes to a real place on the screen.
    page->findChild<QScrollArea*>(QStringLiteral("engines-tab-scroll"))->ensureWidgetVisible(available);
    settleFor(50);
    ASSERT_EQ(clickWidgetCentre(available), 0);
    // The promise appears when the page has called the controller, which shows that the click got
    // through.
    ASSERT_TRUE(pumpUntil([&] { return controller->sttDownload != nullptr; }));
    EXPECT_EQ(*controller->selectedSttModelId(), offered[n].id) << "the card's entry is selected first";
    EXPECT_FALSE(page->isNextEnabled());
    // Without a figure yet: the text alone, no bar.
    EXPECT_TRUE(sttCard(n)->inputs().downloading);
    // No status map has been published, so there are no bytes to draw a bar from, though the
    // controller says a download runs.
    EXPECT_EQ(sttCard(n)->progressBar(), nullptr);
    EXPECT_EQ(sttCard(n)->trailingTexts(), QStringList{QStringLiteral("Downloading —")});
    publish({speechStatus(offered[n], 40, 100)});
    // The first map brings the figures: 40 of 100 bytes give the bar and the percentage.
    EXPECT_NE(sttCard(n)->progressBar(), nullptr);
    EXPECT_TRUE(sttCard(n)->trailingTexts().first().startsWith(QStringLiteral("Downloading 40%")));
    // While the other cards are inert, the one being downloaded offers a way to stop.
    EXPECT_TRUE(sttCard(n)->hasCancelButton());
    picture(QStringLiteral("engines-downloading-en"));
    setRussian(true);
    EXPECT_TRUE(sttCard(n)->trailingTexts().first().startsWith(QStringLiteral("Загрузка 40%")));
    picture(QStringLiteral("engines-downloading-ru"));
    // Back to English before the end, since the notice below is expected in English.
    setRussian(false);
    // Resolves the future the page is waiting on, and the notice is the page's answer to that
    // outcome.
    controller->finishSttDownload(DownloadOutcome::failed);
    ASSERT_TRUE(pumpUntil([&] { return !snackBars->currentText().isEmpty(); }));
    EXPECT_EQ(snackBars->currentText(), QStringLiteral("Couldn't download model. Check your connection and try again."));
}

TEST_F(EnginesModelsStepDesktop, NoOfferedEntriesLeaveOnlyTheEmptyTextAndNextDisabled) {
    for (bool russian : {false, true}) {
        SCOPED_TRACE(russian);
        // Each pass opens a new window in its language. The empty list is passed on purpose:
        // leaving it out would bring back the real catalogue.
        open(1100, russian, QList<ModelCatalogEntry>());
        settleFor(50);
        EXPECT_TRUE(page->cards().isEmpty());
        // The first text and the empty notice, with no group headings in between.
        ASSERT_EQ(page->tabTexts().size(), 2);
        EXPECT_EQ(page->tabTexts()[1], russian ? QStringLiteral("Нет доступных моделей") : QStringLiteral("No models available"));
        EXPECT_FALSE(page->isNextEnabled());
        // With nothing offered the automatic choice must leave the selection unset, which also
        // keeps Next closed.
        EXPECT_FALSE(controller->selectedSttModelId().has_value());
    }
}

TEST_F(EnginesModelsStepDesktop, TheLanguageTabSearchesUntilDiscoveryThenKeepsOneLocalModelSelected) {
    open();
    EXPECT_EQ(controller->discoveries, 1) << "reaching the page starts the discovery";
    page->setCurrentTab(EnginesModelsStep::Tab::postProcessing);
    settleFor(50);
    EXPECT_TRUE(page->showsSearchCard());
    EXPECT_TRUE(page->cards().isEmpty());
    // The scripted discovery returns at once but sets no list, so the page has to go by the
    // missing list and not by the finished future.
    EXPECT_EQ(page->tabTexts().value(1), QStringLiteral("Searching for local models..."));
    picture(QStringLiteral("engines-llm-searching-en"));

    const QList<ModelFileEntry> downloadable = controller->downloadableLlmModels();
    ASSERT_GE(downloadable.size(), 2) << "the registry offers language models to download";
    const QString appDir = sandbox.path(QStringLiteral("models/llm"));
    // This one takes the file name of the first row and lies in the application's folder, which
    // makes it deletable. Its size is about 4.36 GiB and is shown as 4.4. The other lies in
    // another program's store.
    const LlmModelFile mine = localModel(appDir + u'/' + downloadable[0].fileName, QStringLiteral("app"), 4683074240);
    const LlmModelFile ollama = localModel(QStringLiteral("/home/u/.ollama/models/blobs/sha256-1"), QStringLiteral("Ollama"), 885084534);
    controller->finishDiscovery({mine, ollama});
    EXPECT_FALSE(page->showsSearchCard());
    // Right after the first build of the list one local model is selected.
    ASSERT_TRUE(pumpUntil([&] { return controller->selectedLlmPath().has_value(); }));
    // Both models could be chosen; here it is the first of the list.
    EXPECT_EQ(*controller->selectedLlmPath(), mine.path);
    // Cards of local models are named after the path, those offered for download after the
    // catalogue id.
    ModelCatalogCard* mineCard = card(QStringLiteral("llm-card-") + mine.path);
    ModelCatalogCard* ollamaCard = card(QStringLiteral("llm-card-") + ollama.path);
    ASSERT_TRUE(mineCard && ollamaCard);
    EXPECT_TRUE(mineCard->inputs().active);
    EXPECT_EQ(mineCard->inputs().description, QStringLiteral("App · ") + mine.sizeText());
    EXPECT_TRUE(mineCard->hasDeleteButton()) << "the application's own download";
    EXPECT_FALSE(ollamaCard->hasDeleteButton()) << "never another program's model";
    // The downloaded file is not offered again; the others are.
    EXPECT_EQ(card(QStringLiteral("llm-download-") + downloadable[0].id), nullptr);
    // The match goes by file, so only the first row disappears from the offers.
    EXPECT_NE(card(QStringLiteral("llm-download-") + downloadable[1].id), nullptr);
    EXPECT_TRUE(page->tabTexts().last().startsWith(QStringLiteral("LLM post-processing can be skipped")));
    // A language model is optional and no speech model has been downloaded in this test, so
    // choosing one does not open Next.
    EXPECT_FALSE(page->isNextEnabled()) << "the speech model still decides";
    picture(QStringLiteral("engines-llm-en"));
    setRussian(true);
    picture(QStringLiteral("engines-llm-ru"));
    setRussian(false);

    // Deleting the selected one makes the next build select another (the
    // language switch rebuilt the cards).
    mineCard = card(QStringLiteral("llm-card-") + mine.path);
    ASSERT_NE(mineCard, nullptr);
    ASSERT_EQ(clickWidgetCentre(mineCard->deleteButton()), 0);
    DsDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("confirm-dialog-text"))->text(),
              QStringLiteral("Delete \"") + mine.name + QStringLiteral("\" (4.4 ГБ)? The file will be removed from disk."));
    ASSERT_EQ(clickWidgetCentre(dialog->findChild<QWidget*>(QStringLiteral("confirm-dialog-confirm"))), 0);
    ASSERT_TRUE(pumpUntil([&] { return controller->deletedLlm.size() == 1; }));
    // The card knows a path while the controller is given a catalogue entry, so the page must have
    // found the row belonging to the file.
    EXPECT_EQ(controller->deletedLlm.first(), downloadable[0].id);
    // The deletion clears the selection, and the page fills the gap with the remaining model
    // without being asked.
    ASSERT_TRUE(pumpUntil([&] { return controller->selectedLlmPath() == ollama.path; }));
    EXPECT_EQ(snackBars->currentText(), QStringLiteral("Model deleted"));
}

TEST_F(EnginesModelsStepDesktop, ALanguageDownloadShowsOnItsCardAloneAndEndsWithItsNotice) {
    open();
    page->setCurrentTab(EnginesModelsStep::Tab::postProcessing);
    // Finding nothing ends the search as well, and the rows offered for download can then be
    // clicked.
    controller->finishDiscovery({});
    // The Q8 row, whose description is checked below.
    const ModelFileEntry file = controller->llmRows[1];
    ModelCatalogCard* offeredCard = card(QStringLiteral("llm-download-") + file.id);
    ASSERT_NE(offeredCard, nullptr);
    EXPECT_EQ(offeredCard->inputs().description, QStringLiteral("Q8 — higher quality"));
    ASSERT_EQ(clickWidgetCentre(offeredCard), 0);
    ASSERT_TRUE(pumpUntil([&] { return controller->llmDownload != nullptr; }));
    ModelDownloadStatus status;
    status.entry = file;
    status.state = DownloadState::downloading;
    // The size divides evenly by 4, so the figure is exactly 25 %.
    status.receivedBytes = file.sizeBytes / 4;
    status.totalBytes = file.sizeBytes;
    publish({status});
    // Fetched again, since the card clicked before may have been replaced when the download began.
    ModelCatalogCard* downloading = card(QStringLiteral("llm-download-") + file.id);
    ASSERT_NE(downloading, nullptr);
    EXPECT_TRUE(downloading->inputs().downloading);
    EXPECT_TRUE(downloading->trailingTexts().value(0).startsWith(QStringLiteral("Downloading 25%")));
    EXPECT_NE(downloading->progressBar(), nullptr);
    // The running card is included, so a second click on it cannot start the download again.
    for (ModelCatalogCard* c : page->cards()) EXPECT_FALSE(c->isInteractive()) << "no second language download";
    // The speech side shows nothing of it.
    page->setCurrentTab(EnginesModelsStep::Tab::speech);
    // The same status map reaches both tabs, so this shows that a language file is not counted as
    // speech.
    for (ModelCatalogCard* c : page->cards()) EXPECT_FALSE(c->inputs().downloading);
    page->setCurrentTab(EnginesModelsStep::Tab::postProcessing);
    controller->finishLlmDownload(DownloadOutcome::cancelled);
    ASSERT_TRUE(pumpUntil([&] { return !snackBars->currentText().isEmpty(); }));
    EXPECT_EQ(snackBars->currentText(), QStringLiteral("Download cancelled. The partial file was kept — you can resume later."));
    ASSERT_NE(card(QStringLiteral("llm-download-") + file.id), nullptr);
    // The card is offered again after the cancel, ready for another try.
    EXPECT_FALSE(card(QStringLiteral("llm-download-") + file.id)->inputs().downloading);
    EXPECT_TRUE(card(QStringLiteral("llm-download-") + file.id)->isInteractive());
}

TEST_F(EnginesModelsStepDesktop, DeleteMessagesInBothLanguages) {
    struct Case {
        const char* name;
        qint64 bytes;
        bool active;
        bool russian;
        const char* expected;
    };
    // From 1 GiB on the size has one decimal, below it is in whole megabytes: 885084534 bytes are
    // 844.08 MiB and read 844 MB, 2300000 are 2.19 and read 2 MB, and 1610612736 are exactly 1.5
    // GB. The active model adds a second paragraph.
    const Case cases[] = {
        {"Whisper Small", 885084534, false, false, "Delete \"Whisper Small\"? This will free up 844 MB."},
        {"Whisper Small", 885084534, false, true, "Удалить «Whisper Small»? Освободится 844 МБ."},
        {"Silero", 2300000, false, false, "Delete \"Silero\"? This will free up 2 MB."},
        {"Parakeet", 1610612736, true, false,
         "Delete \"Parakeet\"? This will free up 1.5 GB.\n\nThis is the active model — pick another one after deleting it."},
        {"Parakeet", 1610612736, true, true,
         "Удалить «Parakeet»? Освободится 1.5 ГБ.\n\nЭто активная модель — после удаления выберите другую."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EnginesModelsStep::sttDeleteMessage(QString::fromUtf8(c.name), c.bytes, c.active, c.russian),
                  QString::fromUtf8(c.expected));
    }
    // Here the size comes in as finished text and is put into the sentence unchanged, in both
    // languages.
    EXPECT_EQ(EnginesModelsStep::llmDeleteMessage(QStringLiteral("Qwen3-4B-Q4_K_M"), QStringLiteral("2.3 ГБ"), false),
              QStringLiteral("Delete \"Qwen3-4B-Q4_K_M\" (2.3 ГБ)? The file will be removed from disk."));
    EXPECT_EQ(EnginesModelsStep::llmDeleteMessage(QStringLiteral("Qwen3-4B-Q4_K_M"), QStringLiteral("2.3 ГБ"), true),
              QStringLiteral("Удалить «Qwen3-4B-Q4_K_M» (2.3 ГБ)? Файл будет удалён с диска."));
}

TEST_F(EnginesModelsStepDesktop, EscapeAClickOutsideAndCancelDeleteNothing) {
    download(2);
    controller->selectSttModel(offered[0]);
    open();
    // Every way of leaving is tried in both languages, and each one must put the page back so that
    // the next pass can open the dialog again.
    for (bool russian : {false, true}) {
        setRussian(russian);
        for (const char* way : {"Escape", "outside", "Cancel"}) {
            SCOPED_TRACE(std::string(way) + (russian ? " ru" : " en"));
            // The card is looked up on each pass because the language change has replaced it.
            ASSERT_EQ(clickWidgetCentre(sttCard(0)->deleteButton()), 0);
            DsDialog* dialog = openDialog();
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->maxWidth(), 400);
            auto* title = dialog->findChild<QLabel*>(QStringLiteral("confirm-dialog-title"));
            auto* text = dialog->findChild<QLabel*>(QStringLiteral("confirm-dialog-text"));
            ASSERT_TRUE(title && text);
            EXPECT_EQ(title->text(), russian ? QStringLiteral("Удалить модель?") : QStringLiteral("Delete model?"));
            // The expected text is built with the active flag set, as this entry was selected
            // above. The next check looks at the closing words themselves, so it does not lean on
            // the same function.
            const QString expected = EnginesModelsStep::sttDeleteMessage(offered[0].name, controller->sttDownloadSize(offered[0]), true, russian);
            EXPECT_EQ(text->text(), expected);
            EXPECT_TRUE(text->text().endsWith(russian ? QStringLiteral("после удаления выберите другую.")
                                                      : QStringLiteral("pick another one after deleting it.")));
            QWidget* cancel = dialog->findChild<QWidget*>(QStringLiteral("confirm-dialog-cancel"));
            QWidget* confirm = dialog->findChild<QWidget*>(QStringLiteral("confirm-dialog-confirm"));
            ASSERT_TRUE(cancel && confirm);
            EXPECT_EQ(cancel->accessibleName(), russian ? QStringLiteral("Отмена") : QStringLiteral("Cancel"));
            EXPECT_EQ(confirm->accessibleName(), russian ? QStringLiteral("Удалить") : QStringLiteral("Delete"));
            EXPECT_LT(cancel->x(), confirm->x()) << "Cancel, then the confirming button at the right";
            if (std::string(way) == "Cancel" && !russian) picture(QStringLiteral("engines-delete-dialog-en"));
            if (std::string(way) == "Cancel" && russian) picture(QStringLiteral("engines-delete-dialog-ru"));
            if (std::string(way) == "Escape") {
                ASSERT_EQ(key("Escape"), 0);
            } else if (std::string(way) == "outside") {
                // A point just inside the window's top left corner, away from the dialog. It is
                // turned into screen coordinates because xdotool moves the real pointer.
                const QPoint corner = window->mapToGlobal(QPoint(6, 6));
                ASSERT_EQ(screensDesktop().xdotool({"mousemove", "--sync", std::to_string(corner.x()), std::to_string(corner.y())}), 0);
                ASSERT_EQ(screensDesktop().xdotool({"click", "1"}), 0);
            } else {
                ASSERT_EQ(clickWidgetCentre(cancel), 0);
            }
            // The dialog must be gone from the window before the next pass, or openDialog could
            // find the old one.
            ASSERT_TRUE(pumpUntil([&] { return !window->findChild<DsDialog*>(); }));
            settleFor(50);
            EXPECT_TRUE(controller->deletedStt.isEmpty());
            EXPECT_TRUE(snackBars->currentText().isEmpty());
        }
    }
    // Confirmed: deleted, and the notice.
    ASSERT_EQ(clickWidgetCentre(sttCard(1)->deleteButton()), 0);
    DsDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(clickWidgetCentre(dialog->findChild<QWidget*>(QStringLiteral("confirm-dialog-confirm"))), 0);
    ASSERT_TRUE(pumpUntil([&] { return controller->deletedStt == QStringList{offered[1].id}; }));
    // Russian, because the loop above ended in that language.
    EXPECT_EQ(snackBars->currentText(), QStringLiteral("Модель удалена"));
    // The confirming button holds the focus: Enter deletes.
    ASSERT_EQ(clickWidgetCentre(sttCard(0)->deleteButton()), 0);
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // Waits for the focus, since a Return sent too early would go to another widget.
    ASSERT_TRUE(pumpUntil([&] { return dialog->findChild<QWidget*>(QStringLiteral("confirm-dialog-confirm"))->hasFocus(); }));
    ASSERT_EQ(key("Return"), 0);
    // The whole list is compared, so a second deletion of the first entry would show up too.
    ASSERT_TRUE(pumpUntil([&] { return controller->deletedStt == QStringList{offered[1].id, offered[0].id}; }))
        << controller->deletedStt.join(u' ').toStdString();
}

TEST_F(EnginesModelsStepDesktop, CardsAreReachedWithTabAndSelectedWithSpace) {
    download(2);
    controller->selectSttModel(offered[0]);
    open();
    // A known starting point for the Tab key, so the walk does not depend on where the focus was.
    page->nextButton()->setFocus(Qt::OtherFocusReason);
    settleFor(30);
    // Tab from Next goes round to the cards; the second downloaded card is
    // taken with Space.
    ModelCatalogCard* target = nullptr;
    // Bounded, so a card missing from the chain ends in a failure and not in an endless loop. The
    // focused widget is recognised by its name, which stays the same over rebuilds.
    for (int i = 0; i < 12 && !target; ++i) {
        ASSERT_EQ(key("Tab"), 0);
        QWidget* focused = QApplication::focusWidget();
        if (focused && focused->objectName() == QStringLiteral("stt-card-") + offered[1].id) target = sttCard(1);
    }
    ASSERT_NE(target, nullptr) << "the card is in the Tab chain";
    ASSERT_EQ(key("space"), 0);
    ASSERT_TRUE(pumpUntil([&] { return controller->selectedSttModelId() == offered[1].id; }));
    // The rebuilt card keeps the keyboard.
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // Compared by name, because selecting has built a new widget for the same entry.
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("stt-card-") + offered[1].id);
}

TEST_F(EnginesModelsStepDesktop, TheHomeScreenShowsTheDownloadChipAtItsBottomRight) {
    HomeScreen::Services services;
    services.downloads = downloads;
    services.clock = &clock;
    // A preferences file of its own, apart from the one the controller uses.
    services.prefs = std::make_shared<PreferencesStore>(sandbox.path(QStringLiteral("prefs/home.json")));
    for (bool russian : {false, true}) {
        // This test builds its window itself, so the fixture's page and snack bars stay null here.
        // The window is still the fixture's, since picture takes its image from that.
        window = std::make_unique<QWidget>();
        window->setLocale(russian ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale(QLocale::English, QLocale::UnitedStates));
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* home = new HomeScreen(services, window.get());
        layout->addWidget(home);
        window->resize(1000, 700);
        window->show();
        ASSERT_TRUE(pumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 60000));
        ModelDownloadChip* chip = home->downloadChip();
        ASSERT_NE(chip, nullptr);
        EXPECT_FALSE(chip->isActive());
        // An idle chip takes no room at all.
        EXPECT_EQ(chip->size(), QSize(0, 0));
        ModelDownloadStatusMap map;
        ModelDownloadStatus a = speechStatus(offered[0], 30, 100);
        ModelDownloadStatus b = speechStatus(offered[1], 10, 100);
        // The first files of two entries may be one shared component. With the same id the second
        // status would replace the first in the map, and the chip would count one file.
        b.entry.id += QStringLiteral("-second");
        map.insert(a.entry.id, a);
        map.insert(b.entry.id, b);
        downloads->statusStream().add(map);
        settleFor(50);
        ASSERT_TRUE(chip->isActive());
        EXPECT_EQ(chip->activeCount(), 2);
        // Both totals are added: (30 + 10) / 200 = 20 %.
        EXPECT_EQ(chip->percentText(), QStringLiteral("20%"));
        // QRect gives the last pixel inside as its right edge, one less than x plus width, hence
        // the 1. The 16 is the gap to the edge, the same at the bottom.
        EXPECT_EQ(chip->geometry().right(), home->width() - 1 - 16);
        EXPECT_EQ(chip->geometry().bottom(), home->height() - 1 - 16);
        picture(russian ? QStringLiteral("home-download-chip-ru") : QStringLiteral("home-download-chip-en"));
        // An empty map ends both downloads. The service is shared by the two passes, so without
        // this the second home screen would find the old files and its chip would not start idle.
        downloads->statusStream().add({});
        settleFor(30);
        EXPECT_FALSE(chip->isActive());
        EXPECT_EQ(chip->size(), QSize(0, 0));
        // Destroys the home screen while the services it was built from are still in scope.
        window.reset();
    }
}

}  // namespace

// The summary page: its five rows from the controller's state in both
// languages (over a real model registry on a sandbox folder), the entrance's
// intervals, the entrance running once from the page's first showing, the
// status colours in the window's pixels, the keyboard, and its pictures
// after the entrance in build/artifacts/screens/onboarding/.
#include "OnboardingFixture.h"
#include "onboarding/RequirementCheck.h"
#include "runtime/DependencyInstaller.h"
#include "runtime/ModelCatalog.h"
#include "screens/kit/PrimaryPillButton.h"
#include "screens/kit/SecondaryPillButton.h"
#include "screens/onboarding/OnboardingIcons.h"
#include "screens/onboarding/OnboardingPageStack.h"
#include "screens/onboarding/SummaryActions.h"
#include "screens/onboarding/SummaryHeader.h"
#include "screens/onboarding/SummaryRow.h"
#include "screens/onboarding/SummaryRowEntrance.h"
#include "screens/onboarding/SummaryStep.h"
#include "screens/theme/TextStyle.h"
#include "support/FixedAppPaths.h"

#include <QApplication>

using namespace varnel;
using namespace varnel::test;

namespace {

// The scripted controller with the system check's results, the
// dependencies flag and the step statuses set by the test.
class SummaryOnboarding : public ScriptedOnboarding {
public:
    using ScriptedOnboarding::ScriptedOnboarding;
    // The three values are set first and changed() goes out once, so a listener never redraws from
    // a half-set check. A call without pending hands over an empty list, which takes back the
    // missing packages of an earlier call.
    void showCheck(QList<RequirementCheck> results, bool dependencies, QList<InstallCommand> pending = {}) {
        setRequirementResults(std::move(results));
        setDependenciesInstalled(dependencies);
        setPendingInstallCommands(std::move(pending));
        Q_EMIT changed();
    }
    // Touches the engineModels step alone, so a test can give the models row a status without
    // downloading or loading anything.
    void showModelsStatus(StepStatus status) {
        setStepStatus(OnboardingStep::engineModels, status);
        Q_EMIT changed();
    }
};

// value(0) gives a default-made command when the list is empty, so a lost apt entry would show up
// as a wrong row text and not as an index crash.
InstallCommand aptCommand() { return DependencyInstaller::dependencyCommandsFor(PackageManager::apt).value(0); }
InstallCommand missingDictionary() { return DependencyInstaller::narrowedTo(aptCommand(), {QStringLiteral("hunspell-ru")}); }

// Builds results that differ in status alone; names and details are the same, as the summary row
// counts statuses. For example summaryChecks(5, 1, 0, 1) gives seven results, of which the row
// counts six: "5 passed, 1 warning".
QList<RequirementCheck> summaryChecks(int passed, int warnings, int failed, int checking = 0) {
    QList<RequirementCheck> checks;
    const auto add = [&checks](int n, RequirementStatus status) {
        for (int i = 0; i < n; ++i) checks << RequirementCheck{QStringLiteral("check"), QString(), status, QString()};
    };
    add(passed, RequirementStatus::passed);
    add(warnings, RequirementStatus::warning);
    add(failed, RequirementStatus::failed);
    add(checking, RequirementStatus::checking);
    return checks;
}

// Adds a real model registry and the scripted controller to the onboarding fixture. A test calls
// make() first, then select() and the show functions, which need the controller, and then open()
// if it needs the window; page() is for after open().
class SummaryStepTest : public OnboardingFixture {
protected:
    void SetUp() override {
        // The base runs first because the registry below is set up on folders inside its sandbox.
        OnboardingFixture::SetUp();
        models = std::make_shared<ModelRegistry>();
        models->init(std::make_shared<FixedAppPaths>(sandbox.path(QStringLiteral("data")), sandbox.path(QStringLiteral("bundle"))));
    }

    // The controller, which restores the stored step when it is made.
    void make(std::optional<OnboardingStep> stored = std::nullopt) {
        // The step has to be in the store before the controller is constructed further down, since
        // it is read at that moment. Without a value the store is left as it is.
        if (stored) storeStep(*stored);
        OnboardingController::Services s;
        s.prefs = store;
        s.permissions = permissions;
        s.models = models;
        s.clock = engineClock;
        s.runtimeDir = sandbox.path(QStringLiteral("runtime"));
        // Both pointers hold the same object: summaryController reaches the scripted calls, and
        // controller is the one the fixture's own helpers and the tests use. A further make() has
        // to replace both, or the state would be set on one controller and read from another.
        summaryController = std::make_shared<SummaryOnboarding>(std::move(s));
        controller = summaryController;
    }

    // whisper-base's file in the user's models folder (sparse, of its size).
    void downloadWhisperBase() {
        // A failed ASSERT in a helper leaves only the helper, not the test, so the test goes on
        // and fails again where it needs the file. The same holds for select().
        ASSERT_TRUE(writeModelFile(sandbox.path(QStringLiteral("data/models/ggml-base.bin")), 147951465));
    }
    // Chooses a catalogue model and waits until the registry states are read again, so
    // isSttModelReady() answers for the disk as it is now. That is why a test calls it a second
    // time with the same id after writing the file.
    void select(const char* entryId) {
        const auto entry = ModelCatalog::byId(QString::fromLatin1(entryId));
        ASSERT_TRUE(entry.has_value()) << entryId;
        controller->selectSttModel(*entry);
        awaitFuture(controller->refreshModelStates());
    }
    // Gives null when the page is of another type, hence the null checks in the tests before they
    // use it.
    SummaryStep* page() const { return qobject_cast<SummaryStep*>(host->pageFor(OnboardingStep::summary)); }

    std::shared_ptr<ModelRegistry> models;
    std::shared_ptr<SummaryOnboarding> summaryController;
};

// One status serves both languages: the wording may differ, the colour may not. The texts are
// UTF-8.
struct SummaryExpect {
    const char* en;
    const char* ru;
    ItemStatus status;
};

// Builds the rows afresh from the controller on each call, so it needs no window and sees a state
// change at once. The index must lie within 0 to 4, as at() does not accept one outside the list.
void expectRow(const OnboardingController& c, int index, const SummaryExpect& want) {
    const SummaryRowData en = SummaryStep::rowsFor(c, false).at(index);
    const SummaryRowData ru = SummaryStep::rowsFor(c, true).at(index);
    EXPECT_EQ(en.value, QString::fromUtf8(want.en)) << "row " << index;
    EXPECT_EQ(ru.value, QString::fromUtf8(want.ru)) << "row " << index;
    EXPECT_EQ(en.status, want.status) << "row " << index << ": " << enumName(en.status).toStdString();
    EXPECT_EQ(ru.status, want.status) << "row " << index;
}

TEST_F(SummaryStepTest, TheRowsReadTheControllersStateInBothLanguages) {
    make();
    // Nothing has run yet: every row neutral, in the page's order.
    const QList<SummaryRowData> fresh = SummaryStep::rowsFor(*controller, false);
    // Fatal on purpose: the checks that follow read rows by index and would run past the end of a
    // shorter list.
    ASSERT_EQ(fresh.size(), 5);
    const QList<SummaryRowData> wantFresh{
        {OnboardingIcons::monitor, QStringLiteral("System"), QStringLiteral("Check has not run"), ItemStatus::neutral},
        {OnboardingIcons::puzzlePiece, QStringLiteral("Dependencies"), QStringLiteral("Skipped"), ItemStatus::neutral},
        {OnboardingIcons::voice, QStringLiteral("STT engine"), QStringLiteral("Not selected"), ItemStatus::neutral},
        {OnboardingIcons::robot, QStringLiteral("LLM model"), QStringLiteral("Not selected"), ItemStatus::neutral},
        {OnboardingIcons::specialFolder, QStringLiteral("Models"), QStringLiteral("Waiting"), ItemStatus::neutral}};
    // Compares icon, label, value and status together with the order, so a swapped pair of rows
    // fails here too.
    EXPECT_EQ(fresh, wantFresh);
    QStringList ruLabels;
    for (const SummaryRowData& r : SummaryStep::rowsFor(*controller, true)) ruLabels << r.label;
    EXPECT_EQ(ruLabels, (QStringList{QStringLiteral("Система"), QStringLiteral("Зависимости"), QStringLiteral("STT движок"),
                                     QStringLiteral("LLM модель"), QStringLiteral("Модели")}));
    expectRow(*controller, 0, {"Check has not run", "Проверка не запускалась", ItemStatus::neutral});
    expectRow(*controller, 2, {"Not selected", "Не выбран", ItemStatus::neutral});
    expectRow(*controller, 3, {"Not selected", "Не выбрана", ItemStatus::neutral});

    // The system check: checking counts nowhere, the unit words stay.
    struct Check {
        // One case of the system row. The results go in through showCheck() and the text and
        // status come out through expectRow().
        const char* name;
        QList<RequirementCheck> results;
        SummaryExpect want;
    };
    // The worst result decides the status: a failure gives ItemStatus::warning, a warning gives
    // ItemStatus::caution, otherwise it is ok. Mind the names: RequirementStatus::warning does not
    // become ItemStatus::warning. Zero warnings or errors are left out of the text, while "0
    // passed" stays. The Russian counts cover the three plural forms: 1 предупреждение, 2
    // предупреждения, 5 предупреждений, and 11 ошибок, which does not follow 1 ошибка.
    const Check checks[] = {
        {"an empty check", {}, {"0 passed", "0 прошло", ItemStatus::ok}},
        {"all passed", summaryChecks(5, 0, 0), {"5 passed", "5 прошло", ItemStatus::ok}},
        {"one warning", summaryChecks(5, 1, 0, 1), {"5 passed, 1 warning", "5 прошло, 1 предупреждение", ItemStatus::caution}},
        {"a failure without warnings", summaryChecks(4, 0, 1), {"4 passed, 1 error", "4 прошло, 1 ошибка", ItemStatus::warning}},
        {"a failure beats warnings", summaryChecks(2, 2, 1),
         {"2 passed, 2 warnings, 1 error", "2 прошло, 2 предупреждения, 1 ошибка", ItemStatus::warning}},
        {"many of each", summaryChecks(0, 5, 11),
         {"0 passed, 5 warnings, 11 errors", "0 прошло, 5 предупреждений, 11 ошибок", ItemStatus::warning}},
    };
    for (const Check& c : checks) {
        SCOPED_TRACE(c.name);
        summaryController->showCheck(c.results, false);
        expectRow(*controller, 0, c.want);
    }
    // The last case left the dependencies flag false and no pending command, which reads as
    // skipped and not as missing.
    expectRow(*controller, 1, {"Skipped", "Пропущено", ItemStatus::neutral});
    summaryController->showCheck(summaryChecks(5, 0, 0), true);
    expectRow(*controller, 1, {"Installed", "Установлены", ItemStatus::ok});
    // What the check found missing, with the command that installs it.
    summaryController->showCheck(summaryChecks(5, 0, 0), false, {missingDictionary()});
    // U+2028 is the Unicode line separator. It keeps the value one string while forcing the
    // command onto its own line, which the picture test checks again in the laid-out row.
    expectRow(*controller, 1,
              {"Missing: hunspell-ru.\u2028Install with: sudo apt install -y hunspell-ru",
               "Не установлены: hunspell-ru.\u2028Установить: sudo apt install -y hunspell-ru", ItemStatus::caution});
    // Two pending commands: their packages are listed together in the order of the commands, and
    // the commands are joined with " && " so that the line can be pasted into a shell as one.
    summaryController->showCheck(summaryChecks(5, 0, 0), false,
                                 {DependencyInstaller::narrowedTo(aptCommand(), {QStringLiteral("libxtst6"), QStringLiteral("xclip")}),
                                  *DependencyInstaller::commandForTools({QStringLiteral("ffmpeg")}, PackageManager::apt)});
    expectRow(*controller, 1,
              {"Missing: libxtst6, xclip, ffmpeg.\u2028Install with: sudo apt install -y libxtst6 xclip && sudo apt install -y ffmpeg",
               "Не установлены: libxtst6, xclip, ffmpeg.\u2028Установить: sudo apt install -y libxtst6 xclip && sudo apt install -y ffmpeg",
               ItemStatus::caution});

    // The models step's status.
    struct Models {
        StepStatus status;
        SummaryExpect want;
    };
    // As in the system row, a failure is ItemStatus::warning and a step under way is caution.
    // Skipped and pending share the neutral status and differ in the text alone.
    const Models statuses[] = {
        {StepStatus::completed, {"Ready", "Готовы", ItemStatus::ok}},
        {StepStatus::failed, {"Load error", "Ошибка загрузки", ItemStatus::warning}},
        {StepStatus::skipped, {"Skipped", "Пропущено", ItemStatus::neutral}},
        {StepStatus::inProgress, {"In progress", "В процессе", ItemStatus::caution}},
        {StepStatus::pending, {"Waiting", "Ожидание", ItemStatus::neutral}},
    };
    for (const Models& m : statuses) {
        SCOPED_TRACE(enumName(m.status).toStdString());
        summaryController->showModelsStatus(m.status);
        expectRow(*controller, 4, m.want);
    }

    // A chosen engine whose model is not on disk is red, though the models
    // step says an earlier download is ready; its file on disk makes it green.
    summaryController->showModelsStatus(StepStatus::completed);
    select("whisper-base");
    // Makes sure the sandbox starts without the model file; otherwise the red row below would be
    // tested against the wrong state.
    ASSERT_FALSE(controller->isSttModelReady());
    expectRow(*controller, 2, {"Whisper.cpp — model not downloaded", "Whisper.cpp — модель не скачана", ItemStatus::warning});
    expectRow(*controller, 4, {"Ready", "Готовы", ItemStatus::ok});
    // The file alone is not enough: the second select() refreshes the model states, and only then
    // is the row expected to turn green.
    downloadWhisperBase();
    select("whisper-base");
    ASSERT_TRUE(controller->isSttModelReady());
    expectRow(*controller, 2, {"Whisper.cpp", "Whisper.cpp", ItemStatus::ok});

    // The language model by the last segment of its path.
    controller->selectLlmModel(QStringLiteral("/a/b/model.gguf"));
    expectRow(*controller, 3, {"model.gguf", "model.gguf", ItemStatus::ok});
    // A path without a slash is its own last segment, so the whole name is shown.
    controller->selectLlmModel(QStringLiteral("bare.gguf"));
    expectRow(*controller, 3, {"bare.gguf", "bare.gguf", ItemStatus::ok});
    // Clearing the choice must bring back the neutral row, not leave the last file name behind.
    controller->selectLlmModel(std::nullopt);
    expectRow(*controller, 3, {"Not selected", "Не выбрана", ItemStatus::neutral});
}

TEST(SummaryRowEntrance, TheHeaderAndTheFiveRowsSettleInTheirIntervals) {
    struct Interval {
        int row;
        double begin, end;
    };
    // Times are fractions of the whole timeline. Each row lasts 0.24 and begins 0.09333 after the
    // one above: row 2 begins at 0.2 + 2 * 0.09333 = 0.38667 and ends at 0.62667. The table is
    // rounded to five decimals, hence the 1e-5 tolerance below.
    const Interval intervals[] = {{0, 0.2, 0.44}, {1, 0.29333, 0.53333}, {2, 0.38667, 0.62667}, {3, 0.48, 0.72}, {4, 0.57333, 0.81333}};
    for (const Interval& i : intervals) {
        SCOPED_TRACE(i.row);
        EXPECT_NEAR(SummaryRowEntrance::begin(i.row), i.begin, 1e-5);
        EXPECT_NEAR(SummaryRowEntrance::end(i.row), i.end, 1e-5);
        // A step of 1e-4 is larger than the table's rounding, so this sample surely lies before
        // the interval, and the one after the end surely past it.
        const auto before = SummaryRowEntrance::row(i.begin - 1e-4, i.row);
        EXPECT_EQ(before.opacity, 0.0);
        EXPECT_EQ(before.offsetY, 18.0);
        const auto middle = SummaryRowEntrance::row((i.begin + i.end) / 2, i.row);
        EXPECT_GT(middle.opacity, 0.5) << "emphasised ease-out is past half at half time";
        EXPECT_LT(middle.opacity, 1.0);
        // Offset and opacity share one eased value: at opacity 0.75 the row still stands 4.5 px
        // from its place. The header follows the same rule with 20 px.
        EXPECT_DOUBLE_EQ(middle.offsetY, (1 - middle.opacity) * 18);
        const auto after = SummaryRowEntrance::row(i.end + 1e-4, i.row);
        EXPECT_EQ(after.opacity, 1.0);
        EXPECT_EQ(after.offsetY, 0.0);
    }
    // By the rows' spacing, row 9 would begin at 1.04 and end at 1.28, past the timeline. The end
    // is held at 1.0 so that such a row still becomes visible.
    EXPECT_EQ(SummaryRowEntrance::end(9), 1.0) << "a late row ends with the timeline";
    EXPECT_EQ(SummaryRowEntrance::row(1.0, 9).opacity, 1.0) << "and is shown at its end";
    EXPECT_EQ(SummaryRowEntrance::header(0).opacity, 0.0);
    EXPECT_EQ(SummaryRowEntrance::header(0).offsetY, 20.0);
    // The header runs from 0 to 0.45, so 0.225 is its half time.
    const auto half = SummaryRowEntrance::header(0.225);
    EXPECT_GT(half.opacity, 0.5);
    EXPECT_DOUBLE_EQ(half.offsetY, (1 - half.opacity) * 20);
    EXPECT_EQ(SummaryRowEntrance::header(0.45).opacity, 1.0);
}

TEST_F(SummaryStepTest, TheEntranceRunsOnceFromTheFirstShowingAndRedrawsDoNotRestartIt) {
    // Starting two steps earlier lets the summary page exist while another page is on screen,
    // which is the case where an entrance started at construction would be wasted.
    make(OnboardingStep::permissions);
    downloadWhisperBase();
    select("whisper-base");
    open();
    SummaryStep* summary = page();
    ASSERT_NE(summary, nullptr) << "the factory builds the summary page";
    // Far longer than the entrance itself, so a hidden page that had started would already be at
    // its end.
    runClock(2000);
    EXPECT_FALSE(summary->isEntranceStarted()) << "made with the frame, not yet seen";
    EXPECT_EQ(summary->rows().at(0)->entrance().opacity, 0.0);

    // Permissions, then the engines page, then the summary.
    poll();
    QFuture<void> toModels = host->next();
    ASSERT_TRUE(pumpUntil([&] { return toModels.isFinished(); }));
    runClock(420);
    ASSERT_EQ(controller->currentStep(), OnboardingStep::engineModels);
    ASSERT_TRUE(controller->canProceed());
    QFuture<void> toSummary = host->next();
    ASSERT_TRUE(pumpUntil([&] { return toSummary.isFinished(); }));
    ASSERT_EQ(controller->currentStep(), OnboardingStep::summary);
    // The step has changed, but no frame of the transition has run yet, so the page is still out
    // of view.
    EXPECT_FALSE(summary->isEntranceStarted());
    // The transition's first frame brings the page into view.
    clock.advanceBy(16);
    settleFor(20);
    ASSERT_TRUE(summary->isEntranceStarted()) << "the transition shows the page";
    // The times below are counted from here with advanceTo(), so they don't depend on how long the
    // steps before took.
    const qint64 started = clock.nowMs();
    clock.advanceTo(started + 450);
    settleFor(20);
    // 450 ms is half, so the whole entrance takes 900 ms. At 0.5 row 2 is on its way, having begun
    // at 0.38667, and row 4 waits until 0.57333, about 516 ms.
    EXPECT_DOUBLE_EQ(summary->entranceValue(), 0.5);
    EXPECT_EQ(summary->header()->entrance().opacity, 1.0) << "the header is in at 0.45";
    EXPECT_GT(summary->rows().at(2)->entrance().opacity, 0.0);
    EXPECT_EQ(summary->rows().at(4)->entrance().opacity, 0.0) << "the last row begins at 0.5733";

    // A redraw halfway: the rows take the new state, the entrance goes on.
    const int refreshes = summary->refreshCount();
    // Keeps the row pointers: a refresh has to update these widgets in place, because rebuilt rows
    // would lose their entrance progress.
    QList<SummaryRow*> before = summary->rows();
    controller->selectLlmModel(QStringLiteral("/home/u/models/Qwen3-4B-Q4_K_M.gguf"));
    settleFor(20);
    EXPECT_GT(summary->refreshCount(), refreshes);
    EXPECT_EQ(summary->rows(), before) << "the same five rows";
    EXPECT_EQ(summary->rows().at(3)->data().value, QStringLiteral("Qwen3-4B-Q4_K_M.gguf"));
    EXPECT_DOUBLE_EQ(summary->entranceValue(), 0.5);
    EXPECT_EQ(summary->rows().at(4)->entrance().opacity, 0.0);
    // 820 of 900 ms is 0.911, past the last row's end at 0.81333, so all rows must have settled
    // although the timeline is still running.
    clock.advanceTo(started + 820);
    settleFor(20);
    for (SummaryRow* row : summary->rows()) {
        EXPECT_EQ(row->entrance().opacity, 1.0);
        EXPECT_EQ(row->entrance().offsetY, 0.0);
    }
    // Takes the clock past 900 ms, so the timeline itself has ended before the page is left.
    runClock(400);
    // Leaving and coming back does not run it again.
    host->back();
    runClock(420);
    EXPECT_FALSE(summary->isVisible());
    QFuture<void> again = host->next();
    ASSERT_TRUE(pumpUntil([&] { return again.isFinished(); }));
    // A short wait on purpose: an entrance that ran again would be near 0.05 by now, with the last
    // row still invisible.
    runClock(48);
    EXPECT_DOUBLE_EQ(summary->entranceValue(), 1.0);
    EXPECT_EQ(summary->rows().at(4)->entrance().opacity, 1.0);
}

TEST_F(SummaryStepTest, StatusColoursShowInTheWindowAndEnterOnGetStartedCompletes) {
    // Red engine row (model missing), amber system row, green models row,
    // neutral dependencies.
    make(OnboardingStep::summary);
    summaryController->showCheck(summaryChecks(5, 1, 0), false);
    summaryController->showModelsStatus(StepStatus::completed);
    // This test writes no model file, so the chosen engine counts as not downloaded and its row
    // turns red.
    select("whisper-small");
    open();
    SummaryStep* summary = page();
    ASSERT_NE(summary, nullptr);
    // Longer than the 900 ms entrance; a tile that is still fading in would give a weaker tint
    // than the checks below expect.
    runClock(1000);
    settleFor(150);
    const QImage image = grab();
    // The tile of each row: 40 px at 16 px from the left, tinted with its
    // status colour; sampled inside its edge, away from the icon.
    const auto tile = [&](int index) {
        // The point is 20 px from the row's left edge, 4 px inside the tile, mapped to window
        // coordinates. It is used directly as an image pixel, which holds while the picture has
        // one pixel per logical unit.
        SummaryRow* row = summary->rows().at(index);
        return image.pixelColor(row->mapTo(window.get(), QPoint(16 + 4, row->height() / 2)));
    };
    // Row 3, the language model, is left out: nothing is chosen there, so it would be a second
    // neutral tile.
    const QColor amber = tile(0), neutral = tile(1), red = tile(2), green = tile(4);
    // The checks compare channels with a margin instead of exact colours, as a tile is only
    // tinted. Amber needs both red and green above blue, since red above blue alone would fit a
    // red tile too.
    EXPECT_GT(red.red(), red.green() + 12) << red.name().toStdString();
    EXPECT_GT(red.red(), red.blue() + 12) << red.name().toStdString();
    EXPECT_GT(green.green(), green.red() + 12) << green.name().toStdString();
    EXPECT_GT(amber.red(), amber.blue() + 12) << amber.name().toStdString();
    EXPECT_GT(amber.green(), amber.blue() + 6) << amber.name().toStdString();
    EXPECT_LE(std::abs(neutral.red() - neutral.blue()), 6) << "grey: " << neutral.name().toStdString();
    EXPECT_EQ(summary->rows().at(2)->data().value, QStringLiteral("Whisper.cpp — model not downloaded"));

    // "Get started" has the keyboard: Enter runs the frame's next action.
    SummaryActions* actions = summary->actions();
    EXPECT_EQ(actions->startButton()->label(), QStringLiteral("Get started"));
    EXPECT_EQ(actions->backButton()->label(), QStringLiteral("Back"));
    EXPECT_TRUE(actions->startButton()->isActionEnabled()) << "always enabled, even with a red row";
    // The widget is taller than the 48 px pill it draws, because the glow around the pill needs
    // room inside the widget.
    EXPECT_EQ(actions->startButton()->height(), 48 + PrimaryPillButton::glowMargins().top() + PrimaryPillButton::glowMargins().bottom());
    EXPECT_EQ(QApplication::focusWidget(), actions->startButton());
    ASSERT_EQ(screensDesktop().xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return calls.contains(QStringLiteral("onComplete")); })) << calls.join(u',').toStdString();
    EXPECT_EQ(controller->completions, 1);
}

TEST_F(SummaryStepTest, GetStartedPressedAgainWhileTheCompletionRunsOrAfterItCompletesOnce) {
    // Compared as a whole list further down, so a follow-up that is repeated, lost or out of order
    // fails.
    const QStringList followUps{QStringLiteral("setOnboardingCompleted"), QStringLiteral("loadSttAfterOnboarding"),
                                QStringLiteral("armIfMicrophoneGranted"), QStringLiteral("HotkeyRegisterGate::run"),
                                QStringLiteral("onComplete")};
    struct Press {
        const char* name;
        std::vector<std::string> xdotool;  // after the pointer is over "Get started" for the clicks
        bool pointer;
    };
    const Press presses[] = {
        {"Enter twice", {"key", "--delay", "60", "Return", "Return"}, false},
        {"a double click", {"click", "--repeat", "2", "--delay", "60", "1"}, true},
    };
    for (const Press& press : presses) {
        SCOPED_TRACE(press.name);
        // The old window goes before make() replaces the controller it was showing. Calls and log
        // are emptied as well, or the waits of the second round would be met at once by messages
        // of the first.
        window.reset();
        calls.clear();
        log.clear();
        make(OnboardingStep::summary);
        // Keeps the completion open until finishCompletion(), so the second press surely arrives
        // while the first is still running.
        summaryController->holdCompletion = true;
        open();
        ASSERT_NE(page(), nullptr);
        runClock(1000);
        PrimaryPillButton* start = page()->actions()->startButton();
        if (press.pointer) {
            const QPoint at = start->mapToGlobal(start->rect().center());
            ASSERT_EQ(screensDesktop().xdotool({"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y())}),
                      0);
            settleFor(50);
        } else {
            ASSERT_EQ(QApplication::focusWidget(), start);
        }
        ASSERT_EQ(screensDesktop().xdotool(press.xdotool), 0);
        // The frame notes the second press; then nothing else has happened.
        EXPECT_TRUE(pumpUntil([&] { return log.has(QStringLiteral("[onboarding-host] completion already running")); }))
            << log.text().toStdString();
        // Checked only after the log shows that the second press was handled; checked earlier, the
        // count would be 1 even if that press were still to start another completion.
        EXPECT_EQ(controller->completions, 1) << "the second press does not start a second completion";
        EXPECT_TRUE(calls.isEmpty()) << "nothing follows before the completion ends: "
                                     << calls.join(u',').toStdString();
        EXPECT_TRUE(start->isActionEnabled()) << "the button stays enabled";

        summaryController->finishCompletion();
        ASSERT_TRUE(pumpUntil([&] { return calls.contains(QStringLiteral("onComplete")); }))
            << calls.join(u',').toStdString();
        EXPECT_EQ(calls, followUps) << "the follow-ups run once";
        // Still on screen (the home switch has not replaced it): a further
        // press completes nothing again.
        ASSERT_EQ(screensDesktop().xdotool(press.xdotool), 0);
        EXPECT_TRUE(
            pumpUntil([&] { return log.has(QStringLiteral("[onboarding-host] onboarding already completed")); }));
        // Again read after the log message, so the late presses have reached the frame by now.
        EXPECT_EQ(controller->completions, 1);
        EXPECT_EQ(calls, followUps);
    }
}

TEST_F(SummaryStepTest, AFailedCompletionCanBeConfirmedAgain) {
    make(OnboardingStep::summary);
    summaryController->holdCompletion = true;
    open();
    ASSERT_NE(page(), nullptr);
    runClock(1000);
    ASSERT_EQ(QApplication::focusWidget(), page()->actions()->startButton());
    ASSERT_EQ(screensDesktop().xdotool({"key", "Return"}), 0);
    // Waits until the completion has begun, so that there is one for finishCompletion() to fail.
    ASSERT_TRUE(pumpUntil([&] { return controller->completions == 1; }));
    const QString refused = QStringLiteral("Не удалось сохранить настройки");
    // The error's own text is expected unchanged in the snack bar, and none of the follow-ups may
    // run after it.
    summaryController->finishCompletion(std::make_exception_ptr(StateError(refused)));
    ASSERT_TRUE(pumpUntil([&] { return snackBars->isShowing(); }));
    EXPECT_EQ(snackBars->currentText(), refused);
    EXPECT_TRUE(calls.isEmpty()) << calls.join(u',').toStdString();

    // No click in between: the button must have kept the keyboard focus through the error.
    // holdCompletion is still set, so this second completion also waits for finishCompletion().
    ASSERT_EQ(screensDesktop().xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return controller->completions == 2; })) << "the user confirms again after the error";
    summaryController->finishCompletion();
    ASSERT_TRUE(pumpUntil([&] { return calls.contains(QStringLiteral("onComplete")); }))
        << calls.join(u',').toStdString();
    // The retry must not be taken for a repeated press, as the guard against double presses has to
    // open again after a failure.
    EXPECT_FALSE(log.has(QStringLiteral("confirmation ignored")));
}

TEST_F(SummaryStepTest, ADoubleClickOnBackGoesBackOneStep) {
    make(OnboardingStep::summary);
    open();
    ASSERT_NE(page(), nullptr);
    SecondaryPillButton* back = page()->actions()->backButton();
    // The pointer is moved in screen coordinates, so the button's centre is mapped to global ones.
    const QPoint at = back->mapToGlobal(back->rect().center());
    ASSERT_EQ(screensDesktop().xdotool({"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y())}), 0);
    settleFor(50);
    ASSERT_EQ(screensDesktop().xdotool({"click", "--repeat", "2", "--delay", "60", "1"}), 0);
    // The first click has already moved the controller to engineModels when the second arrives
    // from the summary page. The frame compares the two steps and drops the second click;
    // otherwise it would go back one step further.
    const QString ignored = QStringLiteral("[onboarding-host] back from summary ignored: current step is engineModels");
    EXPECT_TRUE(pumpUntil([&] { return log.has(ignored); })) << log.text().toStdString();
    runClock(420);
    EXPECT_EQ(controller->currentStep(), OnboardingStep::engineModels);
    // Position 2.0 is the engines page at rest in the page stack; a fraction would mean the
    // transition is still under way.
    EXPECT_DOUBLE_EQ(host->pages()->position(), 2.0);
}

TEST_F(SummaryStepTest, BackGoesToTheEnginesPage) {
    make(OnboardingStep::summary);
    open();
    ASSERT_NE(page(), nullptr);
    ASSERT_EQ(click(page()->actions()->backButton()), 0);
    runClock(420);
    EXPECT_EQ(controller->currentStep(), OnboardingStep::engineModels);
    EXPECT_DOUBLE_EQ(host->pages()->position(), 2.0);
    // Going back must not count as finishing the onboarding.
    EXPECT_EQ(controller->completions, 0);
}

TEST_F(SummaryStepTest, PicturesAfterTheEntranceInEnglishAndRussian) {
    struct Picture {
        const char* name;
        bool russian;
        bool ready;
    };
    // The ready pictures come before the attention ones, all on one controller, so each round has
    // to set every value it depends on and not rely on the round before.
    const Picture pictures[] = {{"summary-ready-en", false, true},
                                {"summary-ready-ru", true, true},
                                {"summary-attention-en", false, false},
                                {"summary-attention-ru", true, false}};
    make(OnboardingStep::summary);
    downloadWhisperBase();
    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.name);
        // Closes the last picture's window before the state changes; the next one is opened in its
        // own language once the state is complete.
        window.reset();
        if (p.ready) {
            summaryController->showCheck(summaryChecks(5, 1, 0), true);
            summaryController->showModelsStatus(StepStatus::completed);
            select("whisper-base");
            controller->selectLlmModel(QStringLiteral("/home/u/.local/share/varnel/models/llm/Qwen3-4B-Q4_K_M.gguf"));
        } else {
            summaryController->showCheck(summaryChecks(3, 1, 1), false, {missingDictionary()});
            summaryController->showModelsStatus(StepStatus::failed);
            // Only whisper-base was written to disk, so whisper-small gives the red engine row.
            select("whisper-small");
            // Needed to take back the language model chosen for the ready pictures, as the
            // controller is the same.
            controller->selectLlmModel(std::nullopt);
        }
        open(1280, 800, p.russian);
        SummaryStep* summary = page();
        ASSERT_NE(summary, nullptr);
        runClock(1000);
        EXPECT_EQ(summary->header()->title(), p.russian ? QStringLiteral("Готово к работе") : QStringLiteral("Ready to go"));
        EXPECT_EQ(summary->actions()->startButton()->label(),
                  p.russian ? QStringLiteral("Начать работу") : QStringLiteral("Get started"));
        for (SummaryRow* row : summary->rows()) {
            // The missing package, and its command on a line of its own.
            const QStringList shown = row->shownValueLines();
            if (row->data().value.contains(QStringLiteral("hunspell-ru"))) {
                // Fatal so that shown[1] below is not read from a shorter list. The split comes
                // from the line separator in the value.
                ASSERT_EQ(shown.size(), 2) << shown.join(u'|').toStdString();
                EXPECT_TRUE(shown[1].endsWith(QStringLiteral("sudo apt install -y hunspell-ru"))) << shown[1].toStdString();
            } else {
                // Any other value must fit on one line and uncut at this window size; a wrap or an
                // ellipsis would make the two differ.
                EXPECT_EQ(shown, QStringList{row->data().value});
            }
        }
        picture(QString::fromLatin1(p.name));
    }
}

// Calls the static layout function directly with a font and a width in pixels, so no row or window
// is needed.
TEST(SummaryRow, ALongValueTakesTwoLinesAndIsCutWithAnEllipsis) {
    const QFont font = varnel::TextStyle::of(15, 600, Qt::white).font();
    const QString longName = QStringLiteral("a-very-long-language-model-file-name-that-goes-on-and-on-and-on-and-on-and-on-and-on-Q4_K_M.gguf");
    const QStringList lines = SummaryRow::valueLines(longName, font, 220);
    ASSERT_EQ(lines.size(), 2);
    // The first line must be an untouched start of the name; the cut belongs at the end of the
    // second line.
    EXPECT_TRUE(longName.startsWith(lines[0]));
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();
    EXPECT_EQ(SummaryRow::valueLines(QStringLiteral("whisper"), font, 220), QStringList{QStringLiteral("whisper")});
    const QString twoLines = QStringLiteral("whisper — model not downloaded");
    // 150 px is too narrow for one line but enough for two, so the text wraps and must not get an
    // ellipsis.
    const QStringList wrapped = SummaryRow::valueLines(twoLines, font, 150);
    ASSERT_EQ(wrapped.size(), 2);
    EXPECT_FALSE(wrapped[1].endsWith(QChar(0x2026))) << "fits in two lines: " << wrapped.join(u'|').toStdString();
}

}  // namespace

// The migration page in a real window over the real controller and migrator
// on temporary asset folders: the choice, the move's progress and a result
// with a failure, pictures of each in English and Russian
// (build/artifacts/screens/), and Skip after the failure enabling Next.
#include "ScreensDesktop.h"
#include "core/Async.h"
#include "core/settings/PreferencesStore.h"
#include "onboarding/OnboardingController.h"
#include "runtime/MonolithicInstallMigrator.h"
#include "screens/onboarding/MigrationStep.h"
#include "support/ManualEngineClock.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QScreen>
#include <QThread>
#include <atomic>
#include <QWindow>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

class MsScanningOnboarding : public OnboardingController {
public:
    using OnboardingController::OnboardingController;
};

// Builds the page over a migrator whose moves are held by gate. SetUp writes the old installation,
// scans it and shows the page; the test then starts the move, looks at the progress, opens the
// gate and looks at the result.
class MigrationStepDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString assets = sandbox.path(QStringLiteral("assets"));
        // The sizes 3, 2 and 5 MiB add up to the 10.0 MB of the summary, which counts a megabyte
        // as 1048576 bytes.
        ASSERT_TRUE(writeFile(assets + QStringLiteral("/models/a.bin"), QByteArray(3 << 20, 'a')));
        ASSERT_TRUE(writeFile(assets + QStringLiteral("/models/b.onnx"), QByteArray(2 << 20, 'b')));
        ASSERT_TRUE(writeFile(assets + QStringLiteral("/models/llm/c.gguf"), QByteArray(5 << 20, 'c')));
        // An empty file is not offered: four are written here, and the page finds three.
        ASSERT_TRUE(writeFile(assets + QStringLiteral("/models/d.bin"), QByteArray()));
        ASSERT_TRUE(writeFile(runtime() + QStringLiteral("/models/b.onnx"), QByteArray(10, 'x')));  // another size: fails
        // Each move waits until the test lets it go, so the progress is seen.
        MonolithicInstallMigrator::Options options;
        // The wait blocks the thread that moves the files, so the move has to run off the UI
        // thread; on it, runMigration would not return and the test could never open the gate. The
        // lambda holds its own reference to the gate.
        options.rename = [gate = gate](const QString& from, const QString& to) {
            while (!gate->load()) QThread::msleep(5);
            return MonolithicInstallMigrator::renameNoReplace(from, to);
        };
        OnboardingController::Services s;
        s.prefs = std::make_shared<PreferencesStore>(sandbox.path(QStringLiteral("prefs.json")));
        s.clock = std::make_shared<ManualEngineClock>();
        s.migrator = std::make_shared<MonolithicInstallMigrator>(assets, runtime(), options);
        s.runtimeDir = runtime();
        controller = std::make_unique<MsScanningOnboarding>(std::move(s));
        // The scan finishes before the step is entered and the page is built, so the page finds
        // the scan's result in the controller from the start.
        awaitFuture(controller->scanLegacyInstall());
        controller->goToStep(OnboardingStep::migration);
        page = std::make_unique<MigrationStep>(controller.get(), [this] { ++nexts; }, [this] { ++backs; });
        page->setStyleSheet(QStringLiteral("background: #121214;"));
        page->resize(820, 620);
        page->show();
        ASSERT_TRUE(pumpUntil([&] { return page->windowHandle() && page->windowHandle()->isExposed(); }));
        settleFor(200);
    }
    QString runtime() const { return sandbox.path(QStringLiteral("runtime")); }
    // A failed ASSERT leaves only this helper; the test goes on with its next step.
    void picture(const char* name) {
        settleFor(200);
        const QImage image = page->screen()->grabWindow(page->winId()).toImage();
        ASSERT_FALSE(image.isNull());
        ASSERT_TRUE(image.save(screensArtifactsDir() + QStringLiteral("/migration-") + QString::fromLatin1(name) + QStringLiteral(".png")));
    }
    // Leaves the page in English whatever language it had, so a Russian check afterwards has to
    // set the locale again.
    void inBoth(const char* name) {
        page->setLocale(QLocale(QLocale::English));
        picture((std::string(name) + "-en").c_str());
        page->setLocale(QLocale(QLocale::Russian));
        picture((std::string(name) + "-ru").c_str());
        page->setLocale(QLocale(QLocale::English));
        settleFor(50);
    }

    UserDirsSandbox sandbox;
    std::shared_ptr<std::atomic<bool>> gate = std::make_shared<std::atomic<bool>>(false);
    // Declared before page and so destroyed after it, since the page is given a plain pointer to
    // the controller.
    std::unique_ptr<MsScanningOnboarding> controller;
    std::unique_ptr<MigrationStep> page;
    int nexts = 0;
    int backs = 0;
};

}  // namespace

TEST_F(MigrationStepDesktopTest, ChoiceProgressAndAResultWithAFailureThatCanBeSkipped) {
    // The choice.
    page->setLocale(QLocale(QLocale::English));
    settleFor(50);
    EXPECT_EQ(page->summaryText(), QStringLiteral("Found 3 files · 10.0 MB"));
    // a.bin and b.onnx make the two STT files and models/llm/c.gguf the LLM one. The kind names
    // are the same in both languages; only the wording of the count follows the locale.
    EXPECT_EQ(page->kindRows(), (QStringList{QStringLiteral("STT модель: 2 file(s)"), QStringLiteral("LLM модель: 1 file(s)")}));
    EXPECT_TRUE(page->offersMove());
    EXPECT_TRUE(page->offersSkip());
    EXPECT_FALSE(page->isNextEnabled());
    EXPECT_TRUE(page->isBackEnabled());
    page->setLocale(QLocale(QLocale::Russian));
    settleFor(50);
    EXPECT_EQ(page->summaryText(), QStringLiteral("Найдено 3 файлов · 10.0 MB"));
    EXPECT_EQ(page->kindRows().first(), QStringLiteral("STT модель: 2 файл(ов)"));
    inBoth("choice");

    // The move: progress while it runs, then the amber result.
    QFuture<void> moving = controller->runMigration();
    EXPECT_TRUE(controller->isMigrating());
    // No events are processed between starting the move and this check, so the page has to switch
    // to progress within the runMigration call.
    EXPECT_TRUE(page->showsProgress());
    EXPECT_FALSE(page->offersMove());
    EXPECT_FALSE(page->isBackEnabled());
    EXPECT_FALSE(page->isNextEnabled());
    inBoth("progress");
    EXPECT_TRUE(page->showsProgress());
    gate->store(true);
    awaitFuture(moving, 20000);
    EXPECT_FALSE(page->showsProgress());
    // a.bin and c.gguf are moved; b.onnx fails because the runtime folder already has a b.onnx of
    // 10 bytes against the 2 MiB here.
    EXPECT_EQ(page->resultText(), QStringLiteral("Moved: 2, failed: 1"));
    EXPECT_FALSE(page->offersMove());
    EXPECT_TRUE(page->offersSkip()) << "with failures Skip stays offered";
    EXPECT_FALSE(page->isNextEnabled());
    EXPECT_TRUE(page->isBackEnabled());
    inBoth("result");
    page->setLocale(QLocale(QLocale::Russian));
    settleFor(50);
    EXPECT_EQ(page->resultText(), QStringLiteral("Перенесено: 2, ошибок: 1"));

    // Skip: Next enabled, the failed file still where it was.
    controller->skipMigration();
    settleFor(50);
    EXPECT_TRUE(page->isNextEnabled());
    EXPECT_FALSE(page->offersSkip());
    EXPECT_TRUE(QFile::exists(sandbox.path(QStringLiteral("assets/models/b.onnx"))));
    inBoth("skipped");
}

TEST(MigrationStepTexts, LinesInBothLanguages) {
    EXPECT_EQ(MigrationStep::resultLine(3, 0, false), QStringLiteral("Moved: 3"));
    EXPECT_EQ(MigrationStep::resultLine(3, 0, true), QStringLiteral("Перенесено: 3"));
    // 1572864 is 1.5 times 1048576. A single file still reads "files", as the wording has no
    // singular.
    EXPECT_EQ(MigrationStep::summaryLine(1, 1572864, false), QStringLiteral("Found 1 files · 1.5 MB"));
    const QStringList labels{QStringLiteral("STT модель"), QStringLiteral("LLM модель"), QStringLiteral("Whisper runtime"),
                             QStringLiteral("LLM runtime"), QStringLiteral("ONNX runtime")};
    // labels follows the order of the enum, since enumIndex picks the expected text; a new kind
    // needs its label at the same position.
    for (LegacyArtifactKind kind : enumValues<LegacyArtifactKind>()) {
        EXPECT_EQ(MigrationStep::kindLabel(kind), labels[enumIndex(kind)]);
    }
}

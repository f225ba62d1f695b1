// The onboarding controller over a real preferences store in a sandbox, a
// scripted permissions port and a manual clock: restoring the saved step,
// navigation, the 2 s permission poll, the start-up check and completion.
#include "AssetFolderLoader.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "onboarding/OnboardingController.h"
#include "onboarding/SystemRequirementsChecker.h"
#include "platform/GpuInfoPort.h"
#include "platform/NativeLoaderPort.h"
#include "platform/PermissionsPort.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "runtime/DependencyInstaller.h"
#include "runtime/FfiLoader.h"
#include "runtime/LinuxDistroDetector.h"
#include "runtime/ModelCatalog.h"
#include "runtime/ModelManager.h"
#include "runtime/ModelRegistry.h"
#include "support/FixedAppPaths.h"
#include "support/LogCapture.h"
#include "support/ManualEngineClock.h"
#include "support/TestSupport.h"
#include "core/settings/SettingsTestSupport.h"

#include <QDir>
#include <QFile>
#include <QPromise>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;
using namespace std::chrono_literals;

namespace {

// Lines about permissions have a prefix of their own, with "/permissions" after the class name,
// and are spelled out in the tests that look for them.
const QString kSetup = QStringLiteral("[setup] [OnboardingController] ");

// Answers every query from its fields and counts the calls.
class ScriptedPermissions : public PermissionsPort {
public:
    // The defaults describe a machine with nothing wrong, so a test sets just what should differ.
    // A change takes effect at the next query, because the answers are read from the fields at
    // that moment.
    PermissionStatus microphone = PermissionStatus::granted;
    PermissionStatus accessibility = PermissionStatus::granted;
    PermissionGap microphoneGap = PermissionGap::none;
    PermissionGap accessibilityGap = PermissionGap::none;
    // The answer to opening the microphone settings. The accessibility counterpart below is fixed
    // to false.
    bool opens = true;
    // Counted in checkMicrophone alone, so a poll that asks about both permissions adds one and
    // not two.
    int checks = 0;

    QFuture<PermissionStatus> checkMicrophone() override {
        ++checks;
        return readyFuture(microphone);
    }
    QFuture<PermissionStatus> checkAccessibility() override { return readyFuture(accessibility); }
    // A request answers from the same field as a check, so asking does not grant anything by
    // itself. A test that wants a granted answer sets the field.
    QFuture<PermissionStatus> requestMicrophone() override { return readyFuture(microphone); }
    QFuture<PermissionStatus> requestAccessibility() override { return readyFuture(accessibility); }
    QFuture<PermissionGap> explainMicrophone() override { return readyFuture(microphoneGap); }
    QFuture<PermissionGap> explainAccessibility() override { return readyFuture(accessibilityGap); }
    QFuture<bool> openSettingsMicrophone() override { return readyFuture(opens); }
    QFuture<bool> openSettingsAccessibility() override { return readyFuture(false); }
};

// The controller with the welcome step's work scripted: the system check
// finishes when the test says so (or fails), the runtime check is counted.
class ScriptedOnboarding : public OnboardingController {
public:
    using OnboardingController::OnboardingController;
    // When set, the system check returns this promise's future and the controller stays busy until
    // the test finishes it. That opens a window in which to try a second call.
    std::shared_ptr<QPromise<void>> pendingCheck;
    bool checkThrows = false;
    int checkRuns = 0;
    int runtimeChecks = 0;

protected:
    // The run is counted before the outcome is chosen. A failure is tried first, then the pending
    // promise, and last the immediate success. The success branch alone records results and
    // completes the system step, so a test using the promise gets neither from here.
    QFuture<void> runSystemCheck() override {
        ++checkRuns;
        // The error travels inside the returned future and is not thrown by the call, so the
        // controller has to handle it where it waits for the result.
        if (checkThrows) return failedFuture<void>(std::make_exception_ptr(StateError(QStringLiteral("df завис"))));
        if (pendingCheck) return pendingCheck->future();
        setRequirementResults({});
        setStepStatus(OnboardingStep::systemDeps, StepStatus::completed);
        return readyFuture();
    }
    // Counting without doing anything keeps the real runtime check out of these tests and still
    // shows how often the controller asked for it.
    QFuture<void> ensureRuntimeStateChecked() override {
        ++runtimeChecks;
        return readyFuture();
    }
};

// The real system check, reachable from the test.
class CheckingOnboarding : public OnboardingController {
public:
    using OnboardingController::OnboardingController;
    using OnboardingController::runSystemCheck;
};

// Fixed graphics card details, so that the requirement check gives the same results on each
// machine.
class NamedGpu : public GpuInfoPort {
public:
    QFuture<std::optional<QString>> gpuName() override { return readyFuture(std::optional<QString>(QStringLiteral("Test GPU"))); }
    QFuture<int> vramMb() override { return readyFuture(2048); }
    QFuture<DeviceProfile> deviceProfile() override { return readyFuture(DeviceProfile::lowEnd); }
};


// The first whisper-based catalogue entry.
ModelCatalogEntry whisperEntry() {
    for (const ModelCatalogEntry& e : ModelCatalog::all()) {
        // Both optional fields are required because the tests dereference them. An entry without
        // an engine or without a whisper model would not do.
        if (e.kind == ModelKind::stt && e.whisperModelId && e.engineType) return e;
    }
    // Throwing ends the calling test with a clear message if the catalogue changes, where an empty
    // entry would lead to confusing failures further on.
    throw std::runtime_error("the catalogue has no whisper-based entry");
}

class OnboardingControllerTest : public ::testing::Test {
protected:
    // On the first call there is no store yet, so reopenStore skips the flush and simply builds
    // the three objects.
    void SetUp() override { reopenStore(); }

    // A new run over the same preferences file.
    void reopenStore() {
        // The old store has to reach the disk before the new one reads the file, or the new run
        // would start without the latest values.
        if (store) store->flush();
        store = std::make_shared<PreferencesStore>(sandbox.path(QStringLiteral("prefs/preferences.json")));
        // These two hold the store they were given, so they are rebuilt along with it. The
        // encryption service is kept, which lets values sealed before the reopening still be
        // opened afterwards.
        encrypted = std::make_shared<EncryptedPreferences>(store, encryption);
        settings = std::make_shared<SettingsService>(store, encrypted);
    }
    // The controller takes the services as they are now. One made before reopenStore goes on
    // working with the old store, so a test that reopens has to make a new controller too.
    std::unique_ptr<ScriptedOnboarding> make() {
        OnboardingController::Services s;
        s.prefs = store;
        s.encrypted = encrypted;
        s.settings = settings;
        s.permissions = permissions;
        s.models = registry;
        s.clock = clock;
        s.runtimeDir = sandbox.path(QStringLiteral("runtime"));
        return std::make_unique<ScriptedOnboarding>(std::move(s));
    }
    // Waits for the write, so that a controller constructed right after it finds the value in the
    // store.
    void store_(const QString& key, const QString& value) { ASSERT_TRUE(awaitFuture(store->setString(key, value))); }

    UserDirsSandbox sandbox;
    LogCapture log;
    std::shared_ptr<EncryptionService> encryption = startedEncryption();
    std::shared_ptr<PreferencesStore> store;
    std::shared_ptr<EncryptedPreferences> encrypted;
    std::shared_ptr<SettingsService> settings;
    std::shared_ptr<ScriptedPermissions> permissions = std::make_shared<ScriptedPermissions>();
    // Time stands still until a test advances it, so the permission poll runs exactly when the
    // test wants and no test has to sleep.
    std::shared_ptr<ManualEngineClock> clock = std::make_shared<ManualEngineClock>();
    // The registry is not tied to folders here. A test that needs model states calls init() on it
    // first.
    std::shared_ptr<ModelRegistry> registry = std::make_shared<ModelRegistry>();
};

TEST_F(OnboardingControllerTest, TheStoredStepDecidesWhereTheFlowResumes) {
    struct Row {
        const char* stored;  // none: nothing stored
        OnboardingStep current;
        // False where the flow begins afresh, with nothing stored or an unknown name. There the
        // first step is pending and not in progress.
        bool currentInProgress;
        QList<OnboardingStep> completed;  // every other step is pending
        bool polling;
        QString line;
    };
    using S = OnboardingStep;
    // Two rows name steps that are hidden in this build, and the flow falls back to a visible step
    // before them: "migration" goes back to permissions, "systemDeps" to welcome. A hidden step
    // still counts as completed once the flow has passed it, as the "engineModels" row shows for
    // migration. Polling is expected only where the flow lands on permissions.
    const Row rows[] = {
        {nullptr, S::welcome, false, {}, false, {}},
        {"engineModels", S::engineModels, true, {S::welcome, S::systemDeps, S::permissions, S::migration}, false,
         kSetup + QStringLiteral("Восстановлен шаг: engineModels")},
        {"migration", S::permissions, true, {S::welcome, S::systemDeps}, true,
         kSetup + QStringLiteral("[FIX] Шаг migration скрыт в текущем build mode → resync на permissions")},
        {"systemDeps", S::welcome, true, {}, false,
         kSetup + QStringLiteral("[FIX] Шаг systemDeps скрыт в текущем build mode → resync на welcome")},
        {"bogus", S::welcome, false, {}, false, kSetup + QStringLiteral("Неизвестный шаг \"bogus\", сброс")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.stored ? r.stored : "none");
        // The rows share one store, and an earlier row has left its step there, so the key is
        // removed before the next is written.
        ASSERT_TRUE(awaitFuture(store->remove(QStringLiteral("onboarding_current_step"))));
        if (r.stored) store_(QStringLiteral("onboarding_current_step"), QString::fromLatin1(r.stored));
        // Cleared before the controller is made, because the lines checked below are written while
        // it is constructed.
        log.clear();
        auto c = make();
        EXPECT_EQ(c->currentStep(), r.current);
        for (OnboardingStep step : enumValues<OnboardingStep>()) {
            // The current step is judged first, then the list of completed ones, and the rest are
            // pending. For "migration", permissions is in progress, welcome and systemDeps are
            // completed, and engineModels is pending.
            const StepStatus want = step == r.current            ? (r.currentInProgress ? StepStatus::inProgress : StepStatus::pending)
                                    : r.completed.contains(step) ? StepStatus::completed
                                                                 : StepStatus::pending;
            EXPECT_EQ(c->stepStatus(step), want) << enumName(step).toStdString();
        }
        EXPECT_EQ(c->isPolling(), r.polling);
        EXPECT_TRUE(c->needsOnboarding());
        if (!r.line.isEmpty()) {
            EXPECT_TRUE(log.hasLine(r.line)) << log.text().toStdString();
        }
        // No row stores anything but the step, so the line about the other saved values reads the
        // same in each.
        EXPECT_TRUE(log.hasLine(kSetup + QStringLiteral("Restored extras: stt=null, llm=null, mic=false, migSkip=false, rtDone=false")));
        EXPECT_TRUE(log.hasLine(kSetup + QStringLiteral("Контроллер инициализирован, step=") + enumName(r.current)));
        if (r.current == S::welcome) {
            EXPECT_TRUE(c->canProceed());
        }
        // The empty string stands in for a null pointer, so that the row with nothing stored can
        // be compared as well.
        if (QByteArray(r.stored ? r.stored : "") == "migration") {
            // The resync is saved (not awaited: it is written by now).
            EXPECT_EQ(store->getString(QStringLiteral("onboarding_current_step")), QStringLiteral("permissions"));
            EXPECT_TRUE(log.hasLine(QStringLiteral("[setup] [OnboardingController/permissions] start polling (2s interval)")));
        }
    }
}

TEST_F(OnboardingControllerTest, AStoredWhisperEntryOverridesTheStoredEngine) {
    const ModelCatalogEntry entry = whisperEntry();
    // The stored engine contradicts the stored entry on purpose. The entry has to win, since it
    // also says which whisper model goes with the engine.
    store_(QStringLiteral("onboarding_selected_stt_engine"), QStringLiteral("gigaamRnnt"));
    store_(QStringLiteral("onboarding_selected_stt_model_id"), entry.id);
    auto c = make();
    EXPECT_EQ(c->selectedSttEngine(), enumName(*entry.engineType));
    EXPECT_EQ(c->selectedWhisperModelId(), entry.whisperModelId);
    EXPECT_EQ(c->selectedSttEntry()->id, entry.id);
    // An id the catalogue does not know leaves the stored engine.
    store_(QStringLiteral("onboarding_selected_stt_model_id"), QStringLiteral("no-such-model"));
    auto unknown = make();
    // With no entry to derive it from, the stored engine is kept, so an id that has left the
    // catalogue does not cost the user the engine choice.
    EXPECT_EQ(unknown->selectedSttEngine(), QStringLiteral("gigaamRnnt"));
    EXPECT_FALSE(unknown->selectedSttEntry());
}

TEST_F(OnboardingControllerTest, LanguageModelRowsAndRecommendationLabels) {
    ModelFileEntry row;
    row.type = ModelType::llm;
    row.url = QStringLiteral("https://models.example/Qwen3-4B-Q4_K_M.gguf");
    // A row needs both the language-model type and an address. The two checks that follow take
    // away one of them at a time.
    EXPECT_TRUE(OnboardingController::isDownloadableLlmRow(row));
    row.url.clear();
    EXPECT_FALSE(OnboardingController::isDownloadableLlmRow(row));
    row.url = QStringLiteral("https://models.example/ggml-base.bin");
    row.type = ModelType::sttWhisper;
    EXPECT_FALSE(OnboardingController::isDownloadableLlmRow(row));
    LlmModelRecommendation r;
    r.type = LlmModelType::qwen3_4b_q4;
    EXPECT_EQ(OnboardingController::llmRecommendationLabel(r), QStringLiteral("Qwen3-4B-Q4_K_M.gguf"));
    r.isPrimary = true;
    // The star for the primary recommendation follows the file name directly, with no space
    // between them.
    EXPECT_EQ(OnboardingController::llmRecommendationLabel(r), QStringLiteral("Qwen3-4B-Q4_K_M.gguf★"));
}

TEST_F(OnboardingControllerTest, ModelStatesComeFromTheRegistryAndNameTheFirstValidWhisperModel) {
    // The data folder is new and holds no models, so what the registry finds as valid comes from
    // the build's asset folder.
    registry->init(std::make_shared<FixedAppPaths>(sandbox.path(QStringLiteral("data")), buildPath("assets")));
    auto c = make();
    // Before the first refresh the controller has no states, so there is no valid model to name
    // although the files are already on disk.
    EXPECT_EQ(c->firstValidWhisperModel(), std::nullopt);
    QSignalSpy changes(c.get(), &OnboardingController::changed);
    awaitFuture(c->refreshModelStates(), 60000);
    // One refresh gives one notification, however many models it covers.
    EXPECT_EQ(changes.count(), 1);
    int valid = 0;
    // The comparison adds 1 for a valid state and 0 for the others. The sum is then matched with
    // the count in the controller's own log line.
    for (ModelFileState s : c->modelStates()) valid += s == ModelFileState::valid;
    EXPECT_TRUE(log.hasLine(kSetup + QStringLiteral("Состояние моделей обновлено: ") + QString::number(valid) + QStringLiteral(" valid")))
        << log.text().toStdString();
    // The build's staged whisper models are found where the registry looks.
    // The catalogue lists base q8_0 first, the default.
    EXPECT_EQ(c->firstValidWhisperModel(), QStringLiteral("base-q8_0")) << log.text().toStdString();
}

TEST_F(OnboardingControllerTest, NavigationMovesOneStepAtATimeAndOnlyWhereAllowed) {
    auto c = make();
    // A started but unfinished promise holds the first next() inside the system check, so the
    // second call arrives while the controller is busy.
    c->pendingCheck = std::make_shared<QPromise<void>>();
    c->pendingCheck->start();
    QFuture<void> first = c->next();
    QFuture<void> second = c->next();  // while the check is pending
    // The second call returns a finished future without starting another check. The single check
    // and the single step moved, both tested below, confirm that it did nothing.
    EXPECT_TRUE(second.isFinished());
    EXPECT_TRUE(c->isBusy());
    // Finishing the promise lets the first next() go on. It then checks the runtime and moves to
    // permissions, passing over the hidden system step.
    c->pendingCheck->finish();
    awaitFuture(first);
    EXPECT_EQ(c->currentStep(), OnboardingStep::permissions);
    EXPECT_EQ(c->checkRuns, 1);
    EXPECT_EQ(c->runtimeChecks, 1);
    EXPECT_FALSE(c->isBusy());
    EXPECT_EQ(c->stepStatus(OnboardingStep::welcome), StepStatus::completed);
    EXPECT_EQ(c->stepStatus(OnboardingStep::permissions), StepStatus::inProgress);
    EXPECT_TRUE(log.hasLine(kSetup + QStringLiteral("Переход: -> permissions")));
    EXPECT_TRUE(c->isPolling());
    // The saved step is written in the background, so the test waits for the value to appear in
    // the store.
    EXPECT_TRUE(QTest::qWaitFor([&] { return store->getString(QStringLiteral("onboarding_current_step")) == QStringLiteral("permissions"); }));

    // Back on welcome: back does nothing, the next next does not check again.
    c->back();
    EXPECT_EQ(c->currentStep(), OnboardingStep::welcome);
    EXPECT_FALSE(c->isPolling());
    log.clear();
    c->back();
    EXPECT_EQ(c->currentStep(), OnboardingStep::welcome);
    // An empty log shows that back() on the first step returned early and did not move to the step
    // it was already on.
    EXPECT_TRUE(log.lines.isEmpty()) << log.text().toStdString();

    // A forward jump from permissions with the microphone denied.
    permissions->microphone = PermissionStatus::denied;
    c->goToStep(OnboardingStep::permissions);
    // Waiting for a poll makes sure that the controller has seen the denial. Changing the port's
    // field alone does not alter what the controller remembers.
    awaitFuture(c->pollPermissions());
    log.clear();
    c->goToStep(OnboardingStep::engineModels);
    // A forward jump is refused silently while the current step cannot be left. A hidden target,
    // tried next, is refused with a log line.
    EXPECT_EQ(c->currentStep(), OnboardingStep::permissions);
    EXPECT_TRUE(log.lines.isEmpty()) << log.text().toStdString();
    c->goToStep(OnboardingStep::migration);
    EXPECT_TRUE(log.hasLine(kSetup + QStringLiteral("goToStep: migration скрыт — пропуск")));

    // next on summary does nothing; a jump back to permissions always works.
    permissions->microphone = PermissionStatus::granted;
    // The controller still remembers the denial, so a new poll is needed before it takes the
    // microphone as granted.
    awaitFuture(c->pollPermissions());
    awaitFuture(c->next());
    EXPECT_EQ(c->currentStep(), OnboardingStep::engineModels);
    EXPECT_FALSE(c->canProceed());  // no speech model chosen
    c->goToStep(OnboardingStep::summary);
    // The jump to summary is refused because goToStep asks whether the current step may be left,
    // and no speech model has been chosen.
    EXPECT_EQ(c->currentStep(), OnboardingStep::engineModels);
    c->selectSttModel(whisperEntry());
    EXPECT_FALSE(c->canProceed());  // chosen, not downloaded
    // next() moves on from this step although canProceed() is false, so the two answer different
    // questions. A caller that wants to hold the user here has to ask canProceed() itself.
    awaitFuture(c->next());
    EXPECT_EQ(c->currentStep(), OnboardingStep::summary);
    awaitFuture(c->next());
    EXPECT_EQ(c->currentStep(), OnboardingStep::summary);
    // The count still stands at one after the walk back and forth, so no later move repeated the
    // system check.
    EXPECT_EQ(c->checkRuns, 1);
    c->goToStep(OnboardingStep::permissions);
    EXPECT_EQ(c->currentStep(), OnboardingStep::permissions);
    EXPECT_TRUE(log.hasLine(kSetup + QStringLiteral("Переход к шагу: permissions")));
}

TEST_F(OnboardingControllerTest, AFailingSystemCheckMovesOnWithTheSystemStepFailed) {
    auto c = make();
    c->checkThrows = true;
    // The wait returns normally, so the error from the check does not reach the caller. The
    // controller turns it into a failed system step and a log line.
    awaitFuture(c->next());
    EXPECT_EQ(c->currentStep(), OnboardingStep::permissions);
    EXPECT_EQ(c->stepStatus(OnboardingStep::systemDeps), StepStatus::failed);
    // The busy mark has to be cleared on failure too, or later calls to next() would be turned
    // away.
    EXPECT_FALSE(c->isBusy());
    EXPECT_TRUE(log.hasLine(kSetup + QStringLiteral("Проверка системы не удалась: df завис")));
    // The failed system check does not keep the runtime check from running.
    EXPECT_EQ(c->runtimeChecks, 1);
}

TEST_F(OnboardingControllerTest, ThePollNotifiesOnlyWhatChangedAndStopsWithTheStep) {
    // Both fields are set before the controller exists, so that the first poll already finds the
    // missing permission.
    permissions->accessibility = PermissionStatus::denied;
    permissions->accessibilityGap = PermissionGap::noXTest;
    auto c = make();
    // The scripted answers are ready futures, so the poll has delivered its result when this call
    // returns and the checks below need no event loop.
    c->goToStep(OnboardingStep::permissions);  // polls at once
    EXPECT_EQ(c->accessibilityStatus(), PermissionStatus::denied);
    EXPECT_EQ(c->accessibilityGap(), PermissionGap::noXTest);
    EXPECT_FALSE(c->canProceed());
    // Attached after the first poll, so that the count begins at zero and covers later
    // notifications alone.
    QSignalSpy changes(c.get(), &OnboardingController::changed);

    // This runs one poll with the same answers as before. A notification here would have listeners
    // update every two seconds for nothing.
    clock->advance(2000ms);  // nothing changed
    EXPECT_EQ(changes.count(), 0);

    permissions->accessibility = PermissionStatus::granted;
    permissions->accessibilityGap = PermissionGap::none;
    // The split at 1999 ms and 1 ms tests the exact interval: the new answer is picked up at 2000
    // ms after the last poll and not earlier.
    clock->advance(1999ms);
    EXPECT_EQ(changes.count(), 0);
    clock->advance(1ms);
    // The status and the gap both changed, yet one poll gives one notification.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(c->canProceed());
    EXPECT_TRUE(log.hasLine(QStringLiteral("[setup] [OnboardingController/permissions] poll: mic=granted, axs=granted, ready=true")));

    // A gap alone changing notifies too.
    permissions->microphoneGap = PermissionGap::soundServerSilent;
    clock->advance(2000ms);
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(c->microphoneGap(), PermissionGap::soundServerSilent);

    const int polls = permissions->checks;
    c->back();
    EXPECT_FALSE(c->isPolling());
    // No timer may be left on the clock after the step is left, since it would go on asking for
    // permissions in the background.
    EXPECT_EQ(clock->activeTimers(), 0);
    // Ten seconds would have been five more polls, and the count of checks must not move.
    clock->advance(10000ms);
    EXPECT_EQ(permissions->checks, polls);
    EXPECT_TRUE(log.hasLine(QStringLiteral("[setup] [OnboardingController/permissions] stop polling")));
}

TEST_F(OnboardingControllerTest, RequestsStoreTheirAnswerAndTheSettingsRequestStoresNothing) {
    permissions->microphone = PermissionStatus::denied;
    permissions->microphoneGap = PermissionGap::noCaptureDevice;
    auto c = make();
    // The request stores the answer and also asks for the reason behind it, so the page can
    // explain a denial at once.
    awaitFuture(c->requestMicrophone());
    EXPECT_EQ(c->microphoneStatus(), PermissionStatus::denied);
    EXPECT_EQ(c->microphoneGap(), PermissionGap::noCaptureDevice);
    EXPECT_TRUE(log.hasLine(QStringLiteral("[setup] [OnboardingController/permissions] requestMicrophone result: denied")));
    // The same message is logged a second time without the "[setup]" mark, so both forms are
    // checked.
    EXPECT_TRUE(log.hasLine(QStringLiteral("[OnboardingController/permissions] requestMicrophone result: denied")));
    permissions->accessibility = PermissionStatus::granted;
    awaitFuture(c->requestAccessibility());
    EXPECT_EQ(c->accessibilityStatus(), PermissionStatus::granted);
    permissions->microphone = PermissionStatus::granted;
    EXPECT_TRUE(awaitFuture(c->openMicrophoneSettings()));
    // The port would now answer granted, but opening the settings does not ask it. The stored
    // status stays denied until a later check or request.
    EXPECT_EQ(c->microphoneStatus(), PermissionStatus::denied);
    permissions->opens = false;
    EXPECT_FALSE(awaitFuture(c->openMicrophoneSettings()));
}

TEST_F(OnboardingControllerTest, AStartUpCheckOfACompletedUserWithoutAPermissionReopensOnPermissions) {
    // Stored before the controller is made, because the controller takes the completed mark from
    // the store.
    ASSERT_TRUE(awaitFuture(store->setBool(QStringLiteral("onboarding_completed"), true)));
    permissions->accessibility = PermissionStatus::denied;
    permissions->accessibilityGap = PermissionGap::noXTest;
    auto c = make();
    // Right after construction the completed mark alone counts. The missing permission is not
    // known until the start-up check has asked for it.
    EXPECT_FALSE(c->needsOnboarding());
    awaitFuture(c->resetRuntimeGate());
    awaitFuture(c->checkStartupPermissions());
    EXPECT_TRUE(c->permissionsNeedAttention());
    EXPECT_TRUE(c->needsOnboarding());
    EXPECT_EQ(c->currentStep(), OnboardingStep::permissions);
    EXPECT_EQ(c->accessibilityGap(), PermissionGap::noXTest);
    EXPECT_TRUE(c->isPolling());
    EXPECT_TRUE(log.hasLine(kSetup + QStringLiteral("startup permissions check: mic=granted, axs=denied, needsAttention=true")));

    // No keyboard devices in a Wayland session: the toggle command serves,
    // so the user who went on without them is not sent back.
    for (const PermissionGap gap : {PermissionGap::notInInputGroup, PermissionGap::reloginPending, PermissionGap::noKeyboardNode}) {
        permissions->accessibilityGap = gap;
        // A new controller is made for each gap, so that the result of one start-up check does not
        // carry over to the next.
        auto wayland = make();
        awaitFuture(wayland->checkStartupPermissions());
        EXPECT_TRUE(wayland->toggleCommandOnly());
        EXPECT_FALSE(wayland->needsOnboarding()) << enumName(gap).toStdString();
        // The status is still reported as it is. What changes for these gaps is whether the denial
        // is reason enough to send the user back.
        EXPECT_EQ(wayland->accessibilityStatus(), PermissionStatus::denied);
    }

    // Both granted: nothing needs attention, nothing moves.
    permissions->accessibility = PermissionStatus::granted;
    // The last gap from the loop is still set in the port. With both permissions granted it has no
    // influence, since the status decides.
    auto fine = make();
    awaitFuture(fine->checkStartupPermissions());
    EXPECT_FALSE(fine->needsOnboarding());
    EXPECT_EQ(fine->currentStep(), OnboardingStep::welcome);

    // Not completed: the check asks nothing.
    ASSERT_TRUE(awaitFuture(store->remove(QStringLiteral("onboarding_completed"))));
    // Compared with the count after the check, this shows that the port was not asked at all for a
    // user who has not finished.
    const int asked = permissions->checks;
    auto fresh = make();
    awaitFuture(fresh->checkStartupPermissions());
    EXPECT_EQ(permissions->checks, asked);
    EXPECT_FALSE(fresh->permissionsNeedAttention());
}

TEST_F(OnboardingControllerTest, CompletionWritesInItsOrder) {
    const ModelCatalogEntry entry = whisperEntry();
    auto c = make();
    c->selectSttModel(entry);
    c->selectLlmModel(QStringLiteral("/models/Qwen3-4B-Q4_K_M.gguf"));
    // The selections are saved and waited for before the hook is set, so the list holds just the
    // writes made by completion.
    awaitFuture(c->saveState());
    QStringList written;
    // The hook sees a key before it is written, and returning true lets the write go ahead.
    // Removing a key passes through it as well, which is how the current step gets into the list.
    store->setWriteHookForTesting([&written](const QString& key) {
        written << key;
        return true;
    });
    awaitFuture(c->completeOnboarding());
    // The completed mark comes first and the saved step is dropped next, before the chosen models
    // go into the settings. A change of this order alters what is left on disk if completion stops
    // half way.
    EXPECT_EQ(written, (QStringList{QStringLiteral("onboarding_completed"), QStringLiteral("onboarding_current_step"),
                                    QStringLiteral("llm_model_path_encrypted"), QStringLiteral("llm_model_name_encrypted"),
                                    QStringLiteral("llm_enabled"), QStringLiteral("stt_engine_type"),
                                    QStringLiteral("whisper_model")}));
    // The model name is the file name without its folder and without ".gguf".
    EXPECT_EQ(settings->llmModelName(), QStringLiteral("Qwen3-4B-Q4_K_M"));
    EXPECT_EQ(settings->whisperModel(), entry.whisperModelId);
    EXPECT_FALSE(c->needsOnboarding());
    EXPECT_FALSE(c->isPolling());
    EXPECT_EQ(c->stepStatus(OnboardingStep::done), StepStatus::completed);
    EXPECT_TRUE(log.hasLine(QStringLiteral("[OnboardingController] completeOnboarding gates: runtime=false, permissions=false")));
    EXPECT_TRUE(log.hasLine(kSetup + QStringLiteral("LLM модель сохранена: /models/Qwen3-4B-Q4_K_M.gguf")));
    EXPECT_TRUE(log.hasLine(kSetup + QStringLiteral("STT движок сохранён: ") + enumName(*entry.engineType)));
    EXPECT_TRUE(log.hasLine(kSetup + QStringLiteral("Whisper-вариант сохранён: ") + *entry.whisperModelId));
}

TEST_F(OnboardingControllerTest, CompletionWithoutALanguageModelAndWithAMissingPermission) {
    // With no model chosen and none in this folder, completion has no language model to fall back
    // to, so nothing about one is written.
    QDir().mkpath(ModelManager::llmModelsDir());  // the application's folder, empty
    // An engine is stored without a model id, so completion has to save the engine even though no
    // catalogue entry stands behind it.
    store_(QStringLiteral("onboarding_selected_stt_engine"), QStringLiteral("gigaamRnnt"));
    permissions->microphone = PermissionStatus::denied;
    auto c = make();
    awaitFuture(c->completeOnboarding());
    EXPECT_EQ(store->getBool(QStringLiteral("onboarding_completed")), true);
    EXPECT_FALSE(store->contains(QStringLiteral("onboarding_current_step")));
    // The key is absent, not stored as false, so a reader of the settings sees that nothing was
    // decided here.
    EXPECT_FALSE(store->contains(QStringLiteral("llm_enabled")));
    EXPECT_FALSE(store->contains(QStringLiteral("llm_model_path_encrypted")));
    EXPECT_EQ(store->getString(QStringLiteral("stt_engine_type")), QStringLiteral("gigaamRnnt"));
    EXPECT_TRUE(c->isCompleted());
    EXPECT_TRUE(c->permissionsNeedAttention());
    // Completed and in need of onboarding at the same time: the mark is saved, but the denied
    // microphone keeps the flow open, and polling goes on so that a later grant is noticed.
    EXPECT_TRUE(c->needsOnboarding());
    EXPECT_TRUE(c->isPolling());
    EXPECT_TRUE(log.hasLine(QStringLiteral("[OnboardingController] completeOnboarding gates: runtime=false, permissions=true")));
}

TEST_F(OnboardingControllerTest, AFailingWriteReachesTheCaller) {
    auto c = make();
    store->setWriteHookForTesting([](const QString& key) {
        // The completed mark is the first write of completion, so the failure comes before
        // anything else has been saved.
        if (key == QLatin1String("onboarding_completed")) throw StateError(QStringLiteral("диск полон"));
        return true;
    });
    EXPECT_THROW(awaitFuture(c->completeOnboarding()), StateError);
    // Returning false refuses the write without an exception. The controller has to turn that into
    // an error itself, or the caller would believe that the mark was saved.
    store->setWriteHookForTesting([](const QString& key) { return key != QLatin1String("onboarding_completed"); });
    EXPECT_THROW(awaitFuture(c->completeOnboarding()), StateError);  // a refused write, too
    EXPECT_FALSE(store->contains(QStringLiteral("onboarding_completed")));
}

TEST_F(OnboardingControllerTest, TheChosenModelPathIsKeptOnlyEncrypted) {
    const QString path = QStringLiteral("/home/someone/models/private-name.gguf");
    {
        auto c = make();
        c->selectLlmModel(path);
        awaitFuture(c->saveState());
    }
    // The file on disk is examined next, so the store's values have to be written out first.
    ASSERT_TRUE(store->flush());
    // The raw text of the file is searched, not the store's values, so the path would be found
    // under whatever key it had been written.
    EXPECT_FALSE(readTextFile(store->filePath()).contains(QStringLiteral("private-name"))) << readTextFile(store->filePath()).toStdString();
    EXPECT_TRUE(store->contains(QStringLiteral("onboarding_selected_llm_path_encrypted")));
    // A new store reads the sealed value back from disk. The encryption service is the same one,
    // so the path can be opened again.
    reopenStore();
    EXPECT_EQ(make()->selectedLlmPath(), path);
    EXPECT_TRUE(log.has(QStringLiteral(", llm=") + path + QStringLiteral(", mic=")));

    // A sealed value that does not open counts as absent; the line names the key only.
    store_(QStringLiteral("onboarding_selected_llm_path_encrypted"), QString::fromLatin1(QByteArray(40, 'q').toBase64()));
    // Forty repeated letters form valid Base64 but not a value sealed by the encryption service.
    // The log is cleared so that the lines checked below come from the controller made next.
    log.clear();
    auto c = make();
    EXPECT_FALSE(c->selectedLlmPath());
    EXPECT_TRUE(log.hasLine(kSetup + QStringLiteral("onboarding_selected_llm_path не расшифровывается — выбор модели не восстановлен")))
        << log.text().toStdString();
    // Nor may the unreadable value itself be repeated in the log.
    EXPECT_FALSE(log.has(QString::fromLatin1(QByteArray(40, 'q').toBase64())));

    // A path an older version kept in the clear is still read, and sealed by
    // the start-up migration.
    ASSERT_TRUE(awaitFuture(store->remove(QStringLiteral("onboarding_selected_llm_path_encrypted"))));
    store_(QStringLiteral("onboarding_selected_llm_path"), QStringLiteral("/old/plain.gguf"));
    // With the sealed key removed, the controller falls back to the plain one.
    EXPECT_EQ(make()->selectedLlmPath(), QStringLiteral("/old/plain.gguf"));
    reopenStore();
    // The migration replaces the plain value with a sealed one. The checks that follow make sure
    // that the plain key is gone and that the path still reads the same.
    awaitFuture(encrypted->migratePlaintext());
    EXPECT_FALSE(store->contains(QStringLiteral("onboarding_selected_llm_path")));
    EXPECT_EQ(make()->selectedLlmPath(), QStringLiteral("/old/plain.gguf"));

    // Choosing none removes it.
    auto later = make();
    later->selectLlmModel(std::nullopt);
    awaitFuture(later->saveState());
    // Both forms have to go. A plain key left behind would be read at the next start and bring the
    // old choice back.
    EXPECT_FALSE(store->contains(QStringLiteral("onboarding_selected_llm_path_encrypted")));
    EXPECT_FALSE(store->contains(QStringLiteral("onboarding_selected_llm_path")));
}

}  // namespace

namespace {

// The system check over the real checker, installer and system information,
// with df, uname and dpkg as scripts alone on PATH and the libraries in a
// temporary asset folder.
TEST_F(OnboardingControllerTest, TheSystemCheckSetsTheSystemStepFromTheChecksAndThePackages) {
    // One folder holds the scripts that stand for the system's tools, the other the libraries. The
    // second is rebuilt for each row, while the scripts are written once.
    QTemporaryDir bin;
    QTemporaryDir assets;
    EnvGuard env;
    // PATH holds this folder alone, so the checks find the scripts and not the machine's own
    // tools. The scripts in turn have to make do with what the shell has built in.
    env.set("PATH", bin.path());
    // Writes a shell script and marks it executable. The shell is named by its full path, so it
    // starts although PATH does not lead to it.
    auto script = [&](const char* name, const QString& body) {
        const QString path = bin.filePath(QString::fromLatin1(name));
        writeFile(path, (QStringLiteral("#!/bin/sh\n") + body).toUtf8());
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    const QString installed = bin.filePath(QStringLiteral("installed"));
    const QString brewCalls = bin.filePath(QStringLiteral("brew.calls"));
    // The fourth column is the free space in blocks of 1024 bytes: 52428800 blocks are 50 GiB.
    script("df", QStringLiteral("echo 'Filesystem 1024-blocks Used Available Capacity Mounted on'\necho '/dev/vda 100 50 52428800 50% /'\n"));
    script("uname", QStringLiteral("echo x86_64\n"));
    // A brew that notes its arguments in a file. The file does not exist at first, so its absence
    // at the end proves that the script was not run.
    script("brew", QStringLiteral("echo \"$@\" >> '%1'\n").arg(brewCalls));
    // The second argument is the package name, looked up line by line in the list of installed
    // ones. A package that is not listed is described as removed with its configuration left, and
    // the script still ends with success. A checker therefore has to read the status line, because
    // the exit code is the same in both cases.
    script("dpkg", QStringLiteral("while read p; do [ \"$p\" = \"$2\" ] && { printf 'Package: %s\\nStatus: install ok installed\\n' \"$2\"; exit 0; }; done < '%1'\n"
                                  "printf 'Package: %s\\nStatus: deinstall ok config-files\\n' \"$2\"\n")
                       .arg(installed));
    const QList<InstallCommand> aptCommands = DependencyInstaller::dependencyCommandsFor(PackageManager::apt);
    ASSERT_EQ(aptCommands.size(), 1);
    const QStringList packages = DependencyInstaller::packagesOf(aptCommands.first());
    // At least two packages are needed, so that the row with one missing differs from a row with
    // none installed.
    ASSERT_GE(packages.size(), 2);

    struct Row {
        const char* name;
        QStringList installed;
        bool withOsprey;
        StepStatus status;
        // What dependenciesInstalled() has to answer after the check. It needs the packages and
        // the libraries together, so one missing library makes it false.
        bool flag;
        // True where all packages are installed, so that the one install command drops out and the
        // log says "1 → 0". It follows the packages alone, which is why it holds for the row
        // without libosprey too.
        bool filterLine;
    };
    const Row rows[] = {
        {"everything installed", packages, true, StepStatus::completed, true, true},
        {"one package missing", packages.mid(1), true, StepStatus::inProgress, false, false},
        {"libosprey missing", packages, false, StepStatus::failed, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QDir(assets.path()).removeRecursively();
        QDir().mkpath(assets.path());
        for (const char* file : {"libs-stt/libkestrel.so", "libs-stt/libonnxruntime.so", "libs/libwhisper-1ab89ae8.so.1.8.5",
                                 "libs/libheron.so", "libs-llama/libgrebe.so"}) {
            // The content is not a real library, yet the full row passes with it, so the check
            // does not depend on these files being loadable.
            writeFile(assets.filePath(QString::fromLatin1(file)), "elf");
        }
        if (r.withOsprey) writeFile(assets.filePath(QStringLiteral("libs-audio/libosprey.so")), "elf");
        // The final newline matters: the shell's read reports failure on a last line without one,
        // and the loop would miss the last package.
        writeFile(installed, (r.installed.join(u'\n') + u'\n').toUtf8());
        auto loader = std::make_shared<AssetFolderLoader>();
        loader->base = assets.path() + u'/';
        auto system = std::make_shared<LinuxSystemInfo>();
        // The detector gets this text whichever file it asks for, so the machine's own
        // distribution plays no part. Ubuntu leads to apt, which matches the commands taken above.
        auto detector = std::make_shared<LinuxDistroDetector>([](const QString&) {
            return std::optional<QString>(QStringLiteral("ID=ubuntu\nVERSION_ID=\"24.04\"\nPRETTY_NAME=\"Ubuntu 24.04 LTS\"\n"));
        });
        OnboardingController::Services s;
        s.prefs = store;
        s.permissions = permissions;
        s.clock = clock;
        s.requirements = std::make_shared<SystemRequirementsChecker>(std::make_shared<NamedGpu>(), system, loader,
                                                                     FfiLoader::whisperLibraryFileName());
        s.installer = std::make_shared<DependencyInstaller>(detector);
        s.distroDetector = detector;
        s.systemInfo = system;
        // Made anew for each row, so no results or pending commands carry over from the row
        // before.
        CheckingOnboarding c(std::move(s));
        QSignalSpy changes(&c, &OnboardingController::changed);
        log.clear();
        awaitFuture(c.runSystemCheck(), 60000);
        EXPECT_EQ(c.stepStatus(OnboardingStep::systemDeps), r.status);
        EXPECT_EQ(c.dependenciesInstalled(), r.flag);
        ASSERT_TRUE(c.requirementResults());
        // The number of results is the same in each row. A failed requirement is reported in the
        // list and not left out of it.
        EXPECT_EQ(c.requirementResults()->size(), 5);
        EXPECT_EQ(changes.count(), 2);  // at the start and at the end
        EXPECT_EQ(log.hasLine(kSetup + QStringLiteral("filter installed: 1 → 0 (1 пропущено)")), r.filterLine) << log.text().toStdString();
        // Where the filter line appears the single command was dropped. Otherwise it stays, cut
        // down to the missing package: mid(1) left out the first one, so that is the one to
        // install.
        EXPECT_EQ(c.pendingInstallCommands().size(), r.filterLine ? 0 : 1);
        if (!r.filterLine) {
            // Only what is missing is left to install.
            EXPECT_EQ(DependencyInstaller::packagesOf(c.pendingInstallCommands().value(0)), QStringList{packages.first()});
        }
        EXPECT_TRUE(log.hasLine(kSetup + QStringLiteral("Linux окружение: ") + detector->detect().toString() +
                                QStringLiteral(" (arch=x86_64)")))
            << log.text().toStdString();
        // The count in this line is taken before the filtering, so it reads 1 even in the rows
        // where nothing is left to install. The verdict follows the libraries, not the packages,
        // and stays OK with one package missing.
        EXPECT_TRUE(log.hasLine(kSetup + QStringLiteral("Проверка системы: ") +
                                (r.withOsprey ? QStringLiteral("OK") : QStringLiteral("есть проблемы")) +
                                QStringLiteral(", команд установки: 1")));
        for (const InstallCommand& command : c.pendingInstallCommands()) EXPECT_NE(command.executable(), QStringLiteral("brew"));
        EXPECT_FALSE(log.has(QStringLiteral("brew (Homebrew)")));
    }
    EXPECT_FALSE(QFile::exists(brewCalls)) << "brew was run";
}

}  // namespace

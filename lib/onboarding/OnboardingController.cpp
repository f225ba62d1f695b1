/*
 * Drives the first-run wizard: keeps the current step and a status for each step, restores and
 * saves the position with the user's choices, and runs the checks, scans and downloads behind the
 * pages. Leaving the welcome step runs the system check and starts the runtime check, which
 * downloads missing components by itself. Long work runs in coroutines that hold the controller
 * through a QPointer. Results go into shared fields and are announced with changed(). modelStates_
 * decides whether a speech model is ready, so refreshModelStates has to run after model files
 * change.
 */
#include "onboarding/OnboardingController.h"

#include "core/AppLog.h"
#include "core/AtomicFile.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/UncaughtErrors.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "core/startup/CoTask.h"
#include "core/text/TextFormat.h"
#include "llm/LlmPolicy.h"
#include "onboarding/SystemRequirementsChecker.h"
#include "platform/PermissionsPort.h"
#include "onboarding/LlmAutoSelector.h"
#include "onboarding/SttAutoSelector.h"
#include "platform/SystemInfoPort.h"
#include "runtime/CancelToken.h"
#include "runtime/ComponentDownloader.h"
#include "runtime/DownloadException.h"
#include "runtime/ManifestErrorText.h"
#include "runtime/ManifestService.h"
#include "runtime/RuntimeIntegrityChecker.h"
#include "runtime/DependencyInstaller.h"
#include "runtime/LinuxDistroDetector.h"
#include "runtime/LlmModelRegistry.h"
#include "runtime/ModelCatalog.h"
#include "runtime/ModelDownloadService.h"
#include "runtime/MonolithicInstallMigrator.h"
#include "runtime/ModelManager.h"
#include "runtime/ModelRegistry.h"
#include "runtime/WhisperModelRegistry.h"
#include "stt/EngineClock.h"
#include "stt/SttEngineSwitcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace varnel {

namespace {

const QString kSetupTag = QStringLiteral("setup");
const QString kCurrentStep = QStringLiteral("onboarding_current_step");
const QString kSttEngine = QStringLiteral("onboarding_selected_stt_engine");
const QString kSttModelId = QStringLiteral("onboarding_selected_stt_model_id");
const QString kLlmPath = QStringLiteral("onboarding_selected_llm_path");
const QString kMicrophoneGranted = QStringLiteral("onboarding_microphone_granted");
const QString kMigrationSkipped = QStringLiteral("onboarding_migration_skipped");
const QString kRuntimeDownloadDone = QStringLiteral("onboarding_runtime_download_done");
const QString kCompleted = QStringLiteral("onboarding_completed");

QString orNull(const std::optional<QString>& v) { return v ? *v : QStringLiteral("null"); }

// A refused write fails like a raising one: completion and saving report it
// to their caller.
void requireWritten(bool ok, const QString& what) {
    if (!ok) throw StateError(QStringLiteral("Не удалось сохранить ") + what);
}

QString switchResultText(const EngineSwitchResult& r) {
    switch (r.kind) {
    case EngineSwitchResult::Kind::SwitchSucceeded: return QStringLiteral("switched");
    case EngineSwitchResult::Kind::SwitchFellBack:
        return QStringLiteral("fallback(") + enumName(r.requested) + QStringLiteral(" → ") + enumName(r.actual) + u')';
    case EngineSwitchResult::Kind::SwitchNoConfig: return QStringLiteral("noConfig");
    case EngineSwitchResult::Kind::SwitchFailed: break;
    }
    return QStringLiteral("error(") + r.error + u')';
}

// The manifest fetch did not finish within the controller's bound.
class RuntimeCheckTimeout : public VarnelError {
public:
    using VarnelError::VarnelError;
};

}  // namespace

OnboardingController::OnboardingController(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    // restoreState may start the permission poll, which needs the clock, so the default clock is
    // set first. The statuses are filled before it too, because restoring overwrites single
    // entries of an otherwise complete map.
    if (!services_.clock) services_.clock = EngineClock::system();
    for (OnboardingStep step : enumValues<OnboardingStep>()) statuses_[step] = StepStatus::pending;
    restoreState();
    logSetup(QStringLiteral("[OnboardingController] Контроллер инициализирован, step=") + enumName(current_));
}

OnboardingController::~OnboardingController() = default;

void OnboardingController::logSetup(const QString& message) const { AppLog::log(message, kSetupTag); }

ModelRegistry& OnboardingController::modelRegistry() const {
    return services_.models ? *services_.models : *ModelRegistry::instance();
}

// ---- queries

bool OnboardingController::isCompleted() const {
    return services_.prefs && services_.prefs->getBool(kCompleted).value_or(false);
}

// Completion alone does not close the wizard for good: checkStartupPermissions raises
// permissionsNeedAttention_ when the permissions are not ready, and a completed installation comes
// back to the permissions step.
bool OnboardingController::needsOnboarding() const { return !isCompleted() || permissionsNeedAttention_; }

// systemDeps and done carry a status but have no page. migration appears once a scan has found
// something, so the set of visible steps can grow while the wizard is open; an index into
// visibleSteps() must not be kept across an await.
bool OnboardingController::isStepVisible(OnboardingStep step) const {
    switch (step) {
    case OnboardingStep::systemDeps:
    case OnboardingStep::done: return false;
    case OnboardingStep::migration: return migrationProposal_ && !migrationProposal_->isEmpty();
    default: return true;
    }
}

QList<OnboardingStep> OnboardingController::visibleSteps() const {
    QList<OnboardingStep> steps;
    for (OnboardingStep step : enumValues<OnboardingStep>()) {
        if (isStepVisible(step)) steps << step;
    }
    return steps;
}

int OnboardingController::currentVisibleIndex() const { return std::max<qsizetype>(0, visibleSteps().indexOf(current_)); }

// The microphone has no substitute. A missing accessibility grant is tolerated when its gap is one
// the toggle command serves: microphone granted, accessibility not granted and gap reloginPending
// gives true.
bool OnboardingController::permissionsReady() const {
    return microphone_ == PermissionStatus::granted && (accessibility_ == PermissionStatus::granted || toggleCommandOnly());
}

bool OnboardingController::toggleCommandServes(PermissionGap gap) {
    return gap == PermissionGap::notInInputGroup || gap == PermissionGap::reloginPending || gap == PermissionGap::noKeyboardNode;
}

bool OnboardingController::toggleCommandOnly() const {
    return accessibility_ != PermissionStatus::granted && toggleCommandServes(accessibilityGap_);
}

// Tells whether the current page is satisfied; goToStep asks it before a jump forward. The two
// steps without a page fall through to false.
bool OnboardingController::canProceed() const {
    switch (current_) {
    case OnboardingStep::welcome:
    case OnboardingStep::summary: return true;
    case OnboardingStep::permissions: return permissionsReady();
    case OnboardingStep::migration:
        // Three ways past migration: it was skipped, the scan found nothing, or it ran without a
        // failed file. With no scan and no result the answer is false.
        if (migrationSkipped_) return true;
        if (migrationProposal_ && migrationProposal_->isEmpty()) return true;
        return migrationResult_ && migrationResult_->failed.isEmpty();
    case OnboardingStep::engineModels: return isSttModelReady();
    case OnboardingStep::systemDeps:
    case OnboardingStep::done: break;
    }
    return false;
}

std::optional<ModelCatalogEntry> OnboardingController::selectedSttEntry() const {
    if (!selectedSttModelId_) return std::nullopt;
    return ModelCatalog::byId(*selectedSttModelId_);
}

bool OnboardingController::isSttModelReady() const {
    const auto entry = selectedSttEntry();
    // Ready means that modelStates_ lists the required components as valid, so the answer is as
    // fresh as the last refreshModelStates. Before the first refresh it is false for an entry that
    // has components.
    return entry && isSttEntryDownloaded(*entry);
}

std::optional<SttEngineType> OnboardingController::selectedEngineType() const {
    if (!selectedSttEngine_) return std::nullopt;
    // The engine is kept by name, as it is stored. A name the enum does not know gives no type,
    // and the callers then leave the engine as it is.
    return enumFromName<SttEngineType>(*selectedSttEngine_);
}

std::optional<QString> OnboardingController::firstValidWhisperModel() const {
    for (const ModelFileEntry& entry : modelRegistry().entries()) {
        if (entry.type != ModelType::sttWhisper) continue;
        // An id without a state counts as missing. A valid file that no whisper spec names is
        // passed over, and the search goes on with the next entry.
        if (modelStates_.value(entry.id, ModelFileState::missing) != ModelFileState::valid) continue;
        for (const auto& spec : WhisperModelRegistry::all()) {
            if (spec.fileName == entry.fileName) return spec.shortId;
        }
    }
    return std::nullopt;
}

bool OnboardingController::isDownloadableLlmRow(const ModelFileEntry& row) {
    return row.type == ModelType::llm && !row.url.isEmpty();
}

QString OnboardingController::llmRecommendationLabel(const LlmModelRecommendation& recommendation) {
    return LlmModelRegistry::fileNameOf(recommendation.type) + (recommendation.isPrimary ? QStringLiteral("★") : QString());
}

bool OnboardingController::isPolling() const { return pollTimer_ && pollTimer_->isActive(); }

// ---- choices

void OnboardingController::selectSttModel(const ModelCatalogEntry& entry) {
    // The three selection fields belong together and change together. They are set before
    // saveState, which copies the fields at the moment it is called. An entry without an engine
    // type clears the engine left by the previous choice.
    selectedSttModelId_ = entry.id;
    selectedSttEngine_ = entry.engineType ? std::optional<QString>(enumName(*entry.engineType)) : std::nullopt;
    selectedWhisperModelId_ = entry.whisperModelId;
    logSetup(QStringLiteral("[OnboardingController] Выбрана STT-модель: ") + entry.id + QStringLiteral(" (движок ") +
             orNull(selectedSttEngine_) + QStringLiteral(", whisper=") + orNull(selectedWhisperModelId_) + u')');
    UncaughtErrors::detach(saveState());
    UncaughtErrors::detach(refreshModelStates());
    Q_EMIT changed();
}

void OnboardingController::selectLlmModel(const std::optional<QString>& path) {
    selectedLlmPath_ = path;
    logSetup(QStringLiteral("[OnboardingController] Выбрана LLM модель: ") + orNull(path));
    UncaughtErrors::detach(saveState());
    Q_EMIT changed();
}

// ---- persistence

std::optional<QString> OnboardingController::readSelectedLlmPath() const {
    if (!services_.encrypted) return std::nullopt;
    // The key is looked up in the plain store under its encrypted name, because a missing value
    // and one that cannot be decrypted both come back empty. The flag tells them apart for the
    // log.
    const bool sealed = services_.prefs->contains(EncryptedPreferences::encryptedKey(kLlmPath));
    // Restoring runs in the constructor, which cannot await, so the result is taken from the
    // future directly.
    const auto path = finishedFutureResult(services_.encrypted->getString(kLlmPath));
    if (sealed && !path) {
        logSetup(QStringLiteral("[OnboardingController] ") + kLlmPath +
                 QStringLiteral(" не расшифровывается — выбор модели не восстановлен"));
    }
    return path;
}


// Called from the constructor; the order of the parts matters. The step, the choices and the flags
// are read before a hidden step is moved, because that move calls saveState, which writes the
// whole state: run earlier, it would store empty choices over the saved ones. Polling comes last,
// when the final step is known.
void OnboardingController::restoreState() {
    PreferencesStore& prefs = *services_.prefs;
    // 1. The step.
    if (const auto stored = prefs.getString(kCurrentStep)) {
        if (const auto step = enumFromName<OnboardingStep>(*stored)) {
            current_ = *step;
            for (OnboardingStep s : enumValues<OnboardingStep>()) {
                // Steps ahead of the stored one in enum order count as completed, the hidden ones
                // included; later steps stay pending.
                if (enumIndex(s) < enumIndex(*step)) statuses_[s] = StepStatus::completed;
            }
            statuses_[*step] = StepStatus::inProgress;
            logSetup(QStringLiteral("[OnboardingController] Восстановлен шаг: ") + *stored);
        } else {
            logSetup(QStringLiteral("[OnboardingController] Неизвестный шаг \"") + *stored + QStringLiteral("\", сброс"));
        }
    }
    // 2. The choices; a known catalogue entry decides the engine.
    selectedSttEngine_ = prefs.getString(kSttEngine);
    selectedSttModelId_ = prefs.getString(kSttModelId);
    // The model id is the stronger record: its catalogue entry sets the engine and the whisper
    // model. The stored engine name survives when the id is absent, unknown to the catalogue, or
    // its entry names no engine type.
    if (const auto entry = selectedSttEntry()) {
        if (entry->engineType) selectedSttEngine_ = enumName(*entry->engineType);
        selectedWhisperModelId_ = entry->whisperModelId;
    }
    // 3. The language model and the flags.
    selectedLlmPath_ = readSelectedLlmPath();
    microphoneGranted_ = prefs.getBool(kMicrophoneGranted).value_or(false);
    migrationSkipped_ = prefs.getBool(kMigrationSkipped).value_or(false);
    runtimeDownloadDone_ = prefs.getBool(kRuntimeDownloadDone).value_or(false);
    if (migrationSkipped_) statuses_[OnboardingStep::migration] = StepStatus::skipped;
    // 4. A hidden step resumes on the last visible one not after it.
    if (!isStepVisible(current_)) {
        const OnboardingStep hidden = current_;
        std::optional<OnboardingStep> resumed;
        // visibleSteps() follows the enum order, so the last assignment leaves the nearest visible
        // step before the hidden one. No scan has run yet at this point, so a stored migration
        // step is hidden and is moved here.
        for (OnboardingStep s : visibleSteps()) {
            if (enumIndex(s) <= enumIndex(hidden)) resumed = s;
        }
        current_ = resumed ? *resumed : visibleSteps().value(0, OnboardingStep::welcome);
        // The hidden step is not where the user is (a skipped one stays
        // skipped).
        if (statuses_[hidden] == StepStatus::inProgress) statuses_[hidden] = StepStatus::pending;
        statuses_[current_] = StepStatus::inProgress;
        logSetup(QStringLiteral("[OnboardingController] [FIX] Шаг ") + enumName(hidden) +
                 QStringLiteral(" скрыт в текущем build mode → resync на ") + enumName(current_));
        UncaughtErrors::detach(saveState());
    }
    // 5.
    logSetup(QStringLiteral("[OnboardingController] Restored extras: stt=") + orNull(selectedSttEngine_) +
             QStringLiteral(", llm=") + orNull(selectedLlmPath_) + QStringLiteral(", mic=") + boolText(microphoneGranted_) +
             QStringLiteral(", migSkip=") + boolText(migrationSkipped_) + QStringLiteral(", rtDone=") +
             boolText(runtimeDownloadDone_));
    // 6.
    if (current_ == OnboardingStep::permissions) startPermissionPolling();
}

// Writes the keys one after another; the first refused write throws StateError into the future,
// and the remaining keys keep their old values. Overlapping calls each carry their own copy of the
// state. The whisper model is not stored, since restoreState gets it back from the catalogue
// entry.
QFuture<void> OnboardingController::saveState() {
    // The state is taken as it is now and written whole, also when the
    // controller goes before the writes end (the onboarding closed).
    struct Saved {
        std::shared_ptr<PreferencesStore> prefs;
        std::shared_ptr<EncryptedPreferences> encrypted;
        QString step;
        std::optional<QString> sttEngine, sttModelId, llmPath;
        bool microphoneGranted, migrationSkipped, runtimeDownloadDone;
    };
    // The values are matched to the fields of Saved by position. The three flags have the same
    // type, so a swapped pair would compile and store the wrong flags.
    Saved saved{services_.prefs,        services_.encrypted, enumName(current_),     selectedSttEngine_, selectedSttModelId_,
                selectedLlmPath_,       microphoneGranted_,  migrationSkipped_,      runtimeDownloadDone_};
    return [](Saved saved) -> CoTask {
        PreferencesStore& prefs = *saved.prefs;
        // The reference stays valid across the awaits because saved, which holds the store, lives
        // in the coroutine frame.
        auto setOrRemove = [&prefs](const QString& key, const std::optional<QString>& value) {
            return value ? prefs.setString(key, *value) : prefs.remove(key);
        };
        QFuture<bool> w = prefs.setString(kCurrentStep, saved.step);
        requireWritten(co_await w, kCurrentStep);
        w = setOrRemove(kSttEngine, saved.sttEngine);
        requireWritten(co_await w, kSttEngine);
        w = setOrRemove(kSttModelId, saved.sttModelId);
        requireWritten(co_await w, kSttModelId);
        // Without the encrypted store the path is not written at all, rather than written in plain
        // form; readSelectedLlmPath then finds nothing at the next start.
        if (saved.encrypted) {
            w = saved.llmPath ? saved.encrypted->setString(kLlmPath, *saved.llmPath) : saved.encrypted->remove(kLlmPath);
            requireWritten(co_await w, kLlmPath);
        }
        w = prefs.setBool(kMicrophoneGranted, saved.microphoneGranted);
        requireWritten(co_await w, kMicrophoneGranted);
        w = prefs.setBool(kMigrationSkipped, saved.migrationSkipped);
        requireWritten(co_await w, kMigrationSkipped);
        w = prefs.setBool(kRuntimeDownloadDone, saved.runtimeDownloadDone);
        requireWritten(co_await w, kRuntimeDownloadDone);
    }(std::move(saved));
}

QFuture<void> OnboardingController::refreshModelStates() {
    // The controller comes in as a QPointer parameter, because parameters are copied into the
    // coroutine frame while captures would go with the temporary lambda. The pointer turns null
    // when the controller is destroyed, so it is tested after an await and before the next use of
    // a member. The coroutines below that work on the controller follow this pattern.
    return [](QPointer<OnboardingController> self) -> CoTask {
        QFuture<QMap<QString, ModelFileState>> check = self->modelRegistry().checkAllModels();
        QMap<QString, ModelFileState> states = co_await check;
        if (!self) co_return;
        self->modelStates_ = std::move(states);
        int valid = 0;
        for (ModelFileState s : std::as_const(self->modelStates_)) valid += s == ModelFileState::valid;
        self->logSetup(QStringLiteral("[OnboardingController] Состояние моделей обновлено: ") + QString::number(valid) +
                       QStringLiteral(" valid"));
        Q_EMIT self->changed();
    }(this);
}

// ---- navigation

QFuture<void> OnboardingController::next() {
    return [](QPointer<OnboardingController> self) -> CoTask {
        // A second call during the system check is dropped, not queued, so repeated clicks while
        // it runs move one step.
        if (self->busy_) co_return;
        self->busy_ = true;
        try {
            // The check runs on the way out of the welcome step and only while there are no
            // results: coming back to the page later does not repeat it. If it threw before
            // storing results, the next attempt runs it again.
            if (self->current_ == OnboardingStep::welcome && !self->requirementResults_) {
                std::optional<QString> failure;
                try {
                    QFuture<void> check = self->runSystemCheck();
                    co_await check;
                } catch (...) {
                    failure = currentErrorText();
                }
                if (!self) co_return;
                // A check that cannot run must not keep the user on the
                // welcome page: the summary shows the failed system step.
                if (failure) {
                    self->logSetup(QStringLiteral("[OnboardingController] Проверка системы не удалась: ") + *failure);
                    self->statuses_[OnboardingStep::systemDeps] = StepStatus::failed;
                }
                // Detached, so the manifest fetch does not hold up the page change; its progress
                // reaches the view through changed().
                UncaughtErrors::detach(self->ensureRuntimeStateChecked());
            }
            // The list is read after the check, because the scan inside it may have made the
            // migration step visible. Read earlier, the wizard would walk past that step.
            const QList<OnboardingStep> visible = self->visibleSteps();
            const qsizetype at = visible.indexOf(self->current_);
            // On the last visible step, or on a hidden one, there is nowhere to go. Returning here
            // skips the reset at the end, so busy_ is cleared by hand.
            if (at < 0 || at == visible.size() - 1) {
                self->busy_ = false;
                co_return;
            }
            const OnboardingStep from = self->current_;
            self->statuses_[from] = StepStatus::completed;
            self->current_ = visible[at + 1];
            self->statuses_[self->current_] = StepStatus::inProgress;
            self->logSetup(QStringLiteral("[OnboardingController] Переход: -> ") + enumName(self->current_));
            self->updatePermissionPolling(from, self->current_);
            UncaughtErrors::detach(self->saveState());
            // busy_ is still set while the signal goes out, so a slot that calls next() directly
            // does not advance a second step.
            Q_EMIT self->changed();
        } catch (...) {
            // Without this reset a failure would leave the wizard refusing further next() calls.
            // The error still reaches the caller through the future.
            if (self) self->busy_ = false;
            throw;
        }
        self->busy_ = false;
    }(this);
}

// Moves without asking canProceed and leaves the statuses alone, so a completed step stays
// completed. Nothing is saved here; the new position is written by the next saveState.
void OnboardingController::back() {
    const QList<OnboardingStep> visible = visibleSteps();
    const qsizetype at = visible.indexOf(current_);
    if (at <= 0) return;
    const OnboardingStep from = current_;
    current_ = visible[at - 1];
    logSetup(QStringLiteral("[OnboardingController] Назад: -> ") + enumName(current_));
    updatePermissionPolling(from, current_);
    Q_EMIT changed();
}

void OnboardingController::goToStep(OnboardingStep target) {
    if (!isStepVisible(target)) {
        logSetup(QStringLiteral("[OnboardingController] goToStep: ") + enumName(target) + QStringLiteral(" скрыт — пропуск"));
        return;
    }
    const QList<OnboardingStep> visible = visibleSteps();
    // A jump back is free, a jump forward needs the current step satisfied: from index 1 to index
    // 3 canProceed is asked about step 1, not step 2. A current step that is hidden has index -1
    // and counts as lying before the target.
    if (visible.indexOf(current_) < visible.indexOf(target) && !canProceed()) return;
    const OnboardingStep from = current_;
    current_ = target;
    logSetup(QStringLiteral("[OnboardingController] Переход к шагу: ") + enumName(target));
    updatePermissionPolling(from, target);
    Q_EMIT changed();
}

void OnboardingController::updatePermissionPolling(OnboardingStep from, OnboardingStep to) {
    // The target is tested first, so a move from permissions to itself keeps the poll running.
    // Moves between other steps do not touch it.
    if (to == OnboardingStep::permissions) startPermissionPolling();
    else if (from == OnboardingStep::permissions) stopPermissionPolling();
}

// ---- permissions

QFuture<OnboardingController::Statuses> OnboardingController::queryPermissions() {
    // Works on the port alone and writes no member, so the callers decide what to do with the
    // answer. Without a port both statuses stay unknown, which permissionsReady treats as not
    // ready.
    return [](std::shared_ptr<PermissionsPort> port) -> CoResult<Statuses> {
        Statuses s{PermissionStatus::unknown, PermissionStatus::unknown, PermissionGap::none, PermissionGap::none};
        if (!port) co_return s;
        // The four questions are put before the first await, so the port can work on them side by
        // side.
        QFuture<PermissionStatus> mic = port->checkMicrophone();
        QFuture<PermissionStatus> axs = port->checkAccessibility();
        QFuture<PermissionGap> micGap = port->explainMicrophone();
        QFuture<PermissionGap> axsGap = port->explainAccessibility();
        s.microphone = co_await mic;
        s.accessibility = co_await axs;
        s.microphoneGap = co_await micGap;
        s.accessibilityGap = co_await axsGap;
        co_return s;
    }(services_.permissions);
}

bool OnboardingController::storePermissions(const Statuses& s) {
    // The comparison comes before the assignments, since the result tells the caller whether
    // something new has to be announced.
    const bool differs = s.microphone != microphone_ || s.accessibility != accessibility_ ||
                         s.microphoneGap != microphoneGap_ || s.accessibilityGap != accessibilityGap_;
    microphone_ = s.microphone;
    accessibility_ = s.accessibility;
    microphoneGap_ = s.microphoneGap;
    accessibilityGap_ = s.accessibilityGap;
    return differs;
}

QFuture<void> OnboardingController::pollPermissions() {
    return [](QPointer<OnboardingController> self) -> CoTask {
        QFuture<Statuses> query = self->queryPermissions();
        const Statuses s = co_await query;
        // A poll that finds nothing new ends here without a signal, so the view is not refreshed
        // on each tick. The pointer test has to come first in the condition.
        if (!self || !self->storePermissions(s)) co_return;
        self->logSetup(QStringLiteral("[OnboardingController/permissions] poll: mic=") + enumName(self->microphone_) +
                       QStringLiteral(", axs=") + enumName(self->accessibility_) + QStringLiteral(", ready=") +
                       boolText(self->permissionsReady()));
        Q_EMIT self->changed();
    }(this);
}

void OnboardingController::startPermissionPolling() {
    // One timer at a time: several paths call this, and a second timer would double the polling.
    if (isPolling()) return;
    logSetup(QStringLiteral("[OnboardingController/permissions] start polling (2s interval)"));
    UncaughtErrors::detach(pollPermissions());
    pollTimer_ = services_.clock->start(
        std::chrono::milliseconds(kPollIntervalMs), [this] { UncaughtErrors::detach(pollPermissions()); }, true);
}

void OnboardingController::stopPermissionPolling() {
    if (!pollTimer_) return;
    logSetup(QStringLiteral("[OnboardingController/permissions] stop polling"));
    pollTimer_->cancel();
    pollTimer_.reset();
}

QFuture<void> OnboardingController::requestMicrophone() {
    return [](QPointer<OnboardingController> self) -> CoTask {
        const QString line = QStringLiteral("[OnboardingController/permissions] requestMicrophone");
        AppLog::debugPrint(line);
        self->logSetup(line);
        QFuture<PermissionStatus> request = self->services_.permissions->requestMicrophone();
        const PermissionStatus status = co_await request;
        if (!self) co_return;
        self->microphone_ = status;
        // The gap is asked after the request, because the user's answer can change it. This method
        // announces status and gap together, so it does not itself show a new status beside an old
        // explanation.
        QFuture<PermissionGap> gap = self->services_.permissions->explainMicrophone();
        const PermissionGap explained = co_await gap;
        if (!self) co_return;
        self->microphoneGap_ = explained;
        const QString result = line + QStringLiteral(" result: ") + enumName(self->microphone_);
        AppLog::debugPrint(result);
        self->logSetup(result);
        Q_EMIT self->changed();
    }(this);
}

QFuture<void> OnboardingController::requestAccessibility() {
    return [](QPointer<OnboardingController> self) -> CoTask {
        const QString line = QStringLiteral("[OnboardingController/permissions] requestAccessibility");
        AppLog::debugPrint(line);
        self->logSetup(line);
        QFuture<PermissionStatus> request = self->services_.permissions->requestAccessibility();
        const PermissionStatus status = co_await request;
        if (!self) co_return;
        self->accessibility_ = status;
        // Status and gap work together here: toggleCommandOnly combines them, so without a grant
        // it is the fresh gap that decides whether the permissions step can still count as ready.
        QFuture<PermissionGap> gap = self->services_.permissions->explainAccessibility();
        const PermissionGap explained = co_await gap;
        if (!self) co_return;
        self->accessibilityGap_ = explained;
        const QString result = line + QStringLiteral(" result: ") + enumName(self->accessibility_);
        AppLog::debugPrint(result);
        self->logSetup(result);
        Q_EMIT self->changed();
    }(this);
}

QFuture<bool> OnboardingController::openMicrophoneSettings() {
    const QString line = QStringLiteral("[OnboardingController/permissions] openMicrophoneSettings");
    AppLog::debugPrint(line);
    logSetup(line);
    // Opens the settings and changes no state; a grant made there is noticed by the poll while the
    // permissions step is open.
    return services_.permissions->openSettingsMicrophone();
}

// ---- start-up and completion

QFuture<void> OnboardingController::resetRuntimeGate() {
    runtimeGate_ = false;
    return readyFuture();
}

QFuture<void> OnboardingController::checkStartupPermissions() {
    return [](QPointer<OnboardingController> self) -> CoTask {
        // An unfinished onboarding is shown anyway and has its own permissions step, so nothing is
        // queried and no extra attention is asked for.
        if (!self->isCompleted()) {
            self->permissionsNeedAttention_ = false;
            co_return;
        }
        QFuture<Statuses> query = self->queryPermissions();
        const Statuses s = co_await query;
        if (!self) co_return;
        const bool gapsChanged = self->storePermissions(s);
        const bool needsAttention = !self->permissionsReady();
        // Acts on a change of the need, not on its presence: a repeated check with the same answer
        // does not pull the user back from another page. A change in the statuses or gaps alone is
        // just announced.
        if (needsAttention != self->permissionsNeedAttention_) {
            self->permissionsNeedAttention_ = needsAttention;
            const QString line = QStringLiteral("[OnboardingController] startup permissions check: mic=") +
                                 enumName(self->microphone_) + QStringLiteral(", axs=") + enumName(self->accessibility_) +
                                 QStringLiteral(", needsAttention=") + boolText(needsAttention);
            AppLog::debugPrint(line);
            self->logSetup(line);
            if (needsAttention) {
                // Set directly, without saveState, so the step key removed at completion is not
                // written back by this return to the page.
                self->current_ = OnboardingStep::permissions;
                self->statuses_[OnboardingStep::permissions] = StepStatus::inProgress;
                self->startPermissionPolling();
            }
            Q_EMIT self->changed();
        } else if (gapsChanged) {
            Q_EMIT self->changed();
        }
    }(this);
}

QFuture<void> OnboardingController::completeOnboarding() {
    return [](QPointer<OnboardingController> self) -> CoTask {
        // Logs without the controller, so that the lines after the awaits still appear when it is
        // gone.
        auto logCompletion = [](const QString& line) { AppLog::log(line, kSetupTag); };
        // 1. The gates never stop the completion.
        self->runtimeGate_ = false;
        QFuture<Statuses> query = self->queryPermissions();
        const Statuses statuses = co_await query;
        if (!self) co_return;
        self->storePermissions(statuses);
        // Through this flag needsOnboarding stays true even after the completed key is written
        // below.
        self->permissionsNeedAttention_ = !self->permissionsReady();
        // Waiting for a permission: the poll notices its grant.
        if (self->permissionsNeedAttention_) self->startPermissionPolling();
        else self->stopPermissionPolling();
        AppLog::debugPrint(QStringLiteral("[OnboardingController] completeOnboarding gates: runtime=") +
                           boolText(self->runtimeGate_) + QStringLiteral(", permissions=") +
                           boolText(self->permissionsNeedAttention_));
        // 2.–3.
        self->logSetup(QStringLiteral("[OnboardingController] Онбординг завершён"));
        self->statuses_[OnboardingStep::done] = StepStatus::completed;
        // The stores are held here, and what is written taken now: a
        // controller gone before the writes end still completes.
        const std::shared_ptr<PreferencesStore> prefs = self->services_.prefs;
        const std::shared_ptr<SettingsService> settings = self->services_.settings;
        const std::optional<QString> selectedLlm = self->selectedLlmPath_;
        const std::optional<QString> selectedEngine = self->selectedSttEngine_;
        const std::optional<SttEngineType> engineType = self->selectedEngineType();
        // The completed flag goes first. If a later write is refused, the future fails, but the
        // next start already finds the onboarding completed; settings not yet written keep their
        // old values.
        QFuture<bool> w = prefs->setBool(kCompleted, true);
        requireWritten(co_await w, kCompleted);
        w = prefs->remove(kCurrentStep);
        requireWritten(co_await w, kCurrentStep);
        // 4. The language model: the chosen one, else the first of the
        // application's folder.
        std::optional<QString> llmPath = selectedLlm;
        std::optional<QString> llmName;
        // The chosen path gives its own name; a found model brings the name from the listing. With
        // neither, the language model settings are left untouched, the enabled flag included.
        if (llmPath) {
            llmName = llmDisplayName(*llmPath);
        } else {
            QFuture<QList<LlmModelFile>> listed = ModelManager::listAppModels();
            const QList<LlmModelFile> models = co_await listed;
            if (!models.isEmpty()) {
                llmPath = models.first().path;
                llmName = models.first().name;
            }
        }
        if (llmPath) {
            w = settings->setLlmModelPath(llmPath);
            requireWritten(co_await w, QStringLiteral("llm_model_path"));
            w = settings->setLlmModelName(llmName);
            requireWritten(co_await w, QStringLiteral("llm_model_name"));
            logCompletion(selectedLlm ? QStringLiteral("[OnboardingController] LLM модель сохранена: ") + *llmPath
                                      : QStringLiteral("[OnboardingController] LLM модель авто-обнаружена: ") + *llmPath);
            // Enabling comes after the path and the name are stored, so a refused write of either
            // stops this method before it switches the language model on.
            w = settings->setLlmEnabled(true);
            requireWritten(co_await w, QStringLiteral("llm_enabled"));
            logCompletion(QStringLiteral("[OnboardingController] LLM включён по умолчанию"));
        }
        // 5. The speech engine and its whisper model.
        if (selectedEngine) {
            // A stored engine name that matches no type leaves the engine setting as it is, and
            // the whisper model below is still written.
            if (engineType) {
                w = settings->setSttEngineType(engineType);
                requireWritten(co_await w, QStringLiteral("stt_engine_type"));
                logCompletion(QStringLiteral("[OnboardingController] STT движок сохранён: ") + *selectedEngine);
            }
            // The first valid whisper model is the registry's word as of now.
            if (!self) co_return;
            // The model chosen with the entry wins; otherwise a valid local one is taken. An
            // engine without a whisper model of its own therefore still gets one stored when a
            // valid file exists.
            const std::optional<QString> whisper =
                self->selectedWhisperModelId_ ? self->selectedWhisperModelId_ : self->firstValidWhisperModel();
            if (whisper) {
                w = settings->setWhisperModel(whisper);
                requireWritten(co_await w, QStringLiteral("whisper_model"));
                logCompletion(QStringLiteral("[OnboardingController] Whisper-вариант сохранён: ") + *whisper);
            }
        }
        // 6.
        if (self) Q_EMIT self->changed();
    }(this);
}

QFuture<void> OnboardingController::loadSttAfterOnboarding() {
    return [](QPointer<OnboardingController> self) -> CoTask {
        const auto type = self->selectedEngineType();
        if (!type) co_return;
        try {
            // The switcher lives in the coroutine frame until the switch ends. After the await the
            // controller is not touched, so no pointer test is needed. A failure is logged and not
            // passed on to the caller.
            SttEngineSwitcher switcher(self->services_.engineFactory, self->services_.orchestrator, self->services_.loader,
                                       self->services_.settings);
            QFuture<EngineSwitchResult> switched = switcher.switchEngine(*type);
            const EngineSwitchResult result = co_await switched;
            AppLog::debugPrint(QStringLiteral("[onboarding] STT загружен после онбординга: ") + enumName(*type) +
                               QStringLiteral(" → ") + switchResultText(result));
        } catch (...) {
            AppLog::debugPrint(QStringLiteral("[onboarding] STT load после онбординга не удался: ") + currentErrorText());
        }
    }(this);
}

// ---- model choice

std::optional<LlmModelRecommendation> OnboardingController::primaryLlmRecommendation() const {
    // Prefers the marked entry, else takes the first. LlmAutoSelector::rank returns a list without
    // a mark when the primary's row is not visible, and a failed ranking leaves the list empty,
    // which gives no recommendation.
    if (!llmRecommendations_ || llmRecommendations_->isEmpty()) return std::nullopt;
    for (const LlmModelRecommendation& r : *llmRecommendations_) {
        if (r.isPrimary) return r;
    }
    return llmRecommendations_->first();
}

std::optional<QString> OnboardingController::recommendedLlmFileName() const {
    const auto primary = primaryLlmRecommendation();
    if (!primary) return std::nullopt;
    try {
        return LlmModelRegistry::fileNameOf(primary->type);
    } catch (const StateError&) {
        return std::nullopt;
    }
}

QList<ModelFileEntry> OnboardingController::downloadableLlmModels() const { return modelRegistry().downloadableLlmModels(); }

QList<ModelFileEntry> OnboardingController::sttModelFiles(const ModelCatalogEntry& entry) const {
    QList<ModelFileEntry> files;
    // Ids the registry does not know are left out, so the list can be shorter than the
    // requirements: of two ids with one unknown, one file is returned. isSttEntryDownloaded goes
    // by the ids instead of this list.
    for (const QString& id : entry.requiredComponentIds()) {
        if (auto file = modelRegistry().byId(id)) files << *file;
    }
    return files;
}

bool OnboardingController::isSttEntryDownloaded(const ModelCatalogEntry& entry) const {
    // One component that is not valid decides against the entry. An entry without required
    // components counts as downloaded.
    for (const QString& id : entry.requiredComponentIds()) {
        if (modelStates_.value(id, ModelFileState::missing) != ModelFileState::valid) return false;
    }
    return true;
}

bool OnboardingController::isSttModelDeletable(const ModelCatalogEntry& entry) const {
    if (!services_.downloads) return false;
    // Only what lies in the user's models folder can go; a file found only
    // in the program's own asset folder stays where it is.
    for (const ModelFileEntry& file : sttModelFiles(entry)) {
        if (file.bundled) continue;
        const QString path = services_.downloads->filePath(file);
        // A partial file left by an interrupted download counts too, so that it can be removed.
        // One such file is enough for the answer.
        if (QFileInfo::exists(path) || QFileInfo::exists(path + QStringLiteral(".part"))) return true;
    }
    return false;
}

QList<ModelFileEntry> OnboardingController::missingSttFiles() const {
    const auto entry = selectedSttEntry();
    if (!entry) return {};
    QList<ModelFileEntry> missing;
    for (const ModelFileEntry& file : sttModelFiles(*entry)) {
        // A state other than valid puts a file on the list, and so does having no state yet.
        if (modelStates_.value(file.id, ModelFileState::missing) != ModelFileState::valid) missing << file;
    }
    return missing;
}

qint64 OnboardingController::sttDownloadSize(const ModelCatalogEntry& entry) const {
    qint64 total = 0;
    for (const ModelFileEntry& file : sttModelFiles(entry)) total += file.sizeBytes;
    return total;
}

QFuture<void> OnboardingController::discoverLlmModels() {
    // The scan runs on the pool and may end after the controller is gone
    // (the onboarding closed meanwhile): then its result is dropped.
    return [](QPointer<OnboardingController> self) -> CoTask {
        self->logSetup(QStringLiteral("[OnboardingController] Обнаружение LLM моделей (app + Ollama + LM Studio)..."));
        QFuture<QList<LlmModelFile>> listing = ModelManager::listLlmModels();
        QList<LlmModelFile> local = co_await listing;
        if (!self) co_return;
        QList<LlmModelRecommendation> ranking;
        if (self->services_.llmSelector) {
            try {
                QFuture<QList<LlmModelRecommendation>> ranked = self->services_.llmSelector->recommend();
                ranking = co_await ranked;
            } catch (...) {
                if (!self) co_return;
                // No ranking: nothing is marked recommended, the first local
                // model is taken.
                self->logSetup(QStringLiteral("[OnboardingController] LLM recommendations не удались: ") + currentErrorText());
            }
        }
        if (!self) co_return;
        // Both results are stored after the last await, so changed() shows the local list and the
        // ranking from the same run. llmRecommendations_ is set even when the ranking is empty: an
        // empty list means the search was made, an unset one that it has not finished yet.
        self->localLlmModels_ = std::move(local);
        self->llmRecommendations_ = ranking;
        QStringList labels;
        for (const LlmModelRecommendation& r : std::as_const(ranking)) labels << llmRecommendationLabel(r);
        self->logSetup(QStringLiteral("[OnboardingController] LLM recommendations: ") + labels.join(QStringLiteral(", ")));
        self->logSetup(QStringLiteral("[OnboardingController] Найдено ") + QString::number(self->localLlmModels_->size()) +
                       QStringLiteral(" LLM моделей"));
        Q_EMIT self->changed();
    }(this);
}

QFuture<void> OnboardingController::recommendStt() {
    // A result, once stored, is not computed again. A failed attempt stores nothing and clears the
    // running flag, so a later call tries again.
    if (sttRecommendation_ || recommendingStt_) return readyFuture();
    return [](QPointer<OnboardingController> self) -> CoTask {
        self->recommendingStt_ = true;
        try {
            // A missing selector is thrown inside the try, so it takes the same path as a failed
            // selection: a log line and a cleared flag.
            if (!self->services_.sttSelector) throw StateError(QStringLiteral("SttAutoSelector не задан"));
            QFuture<SttAutoSelectResult> selecting = self->services_.sttSelector->select();
            const SttAutoSelectResult result = co_await selecting;
            if (!self) co_return;
            self->sttRecommendation_ = result;
            self->logSetup(QStringLiteral("[OnboardingController] STT рекомендация: ") + enumName(result.engine) +
                           QStringLiteral(" (") + result.modelFile + QStringLiteral(", ") +
                           deviceProfileText(result.profile) + u')');
        } catch (...) {
            if (!self) co_return;
            self->logSetup(QStringLiteral("[OnboardingController] STT рекомендация не удалась: ") + currentErrorText());
        }
        self->recommendingStt_ = false;
        if (self->sttRecommendation_) Q_EMIT self->changed();
    }(this);
}

QFuture<void> OnboardingController::scanHardware() {
    if (deviceProfile_ || scanningHardware_) return readyFuture();
    return [](QPointer<OnboardingController> self) -> CoTask {
        self->scanningHardware_ = true;
        Q_EMIT self->changed();
        try {
            if (!self->services_.requirements) throw StateError(QStringLiteral("SystemRequirementsChecker не задан"));
            QFuture<DeviceProfile> probing = self->services_.requirements->deviceProfile();
            const DeviceProfile profile = co_await probing;
            if (!self) co_return;
            self->deviceProfile_ = profile;
            self->logSetup(QStringLiteral("[OnboardingController] Фоновый скан железа: профиль=") + deviceProfileText(profile));
        } catch (...) {
            if (!self) co_return;
            self->logSetup(QStringLiteral("[OnboardingController] Фоновый скан железа не удался: ") + currentErrorText());
        }
        self->scanningHardware_ = false;
        Q_EMIT self->changed();
    }(this);
}

// ---- model downloads

QFuture<DownloadOutcome> OnboardingController::downloadSttModel() {
    return [](QPointer<OnboardingController> self) -> CoResult<DownloadOutcome> {
        const std::optional<ModelCatalogEntry> entry = self->selectedSttEntry();
        // A running download is not joined: a second call gets failed at once and leaves the first
        // one and its token alone.
        if (!entry || self->sttDownloading_) co_return DownloadOutcome::failed;
        const QList<ModelFileEntry> missing = self->missingSttFiles();
        if (missing.isEmpty()) {
            QFuture<void> refreshing = self->refreshModelStates();
            co_await refreshing;
            co_return DownloadOutcome::success;
        }
        QStringList ids;
        QStringList unreachable;
        // One file without an address refuses the whole set, because the entry is ready only with
        // all its components; a partial download would not help.
        for (const ModelFileEntry& file : missing) {
            ids << file.id;
            if (file.url.isEmpty()) unreachable << file.id;
        }
        // Without an address (no download server configured) there is
        // nothing to ask for.
        if (!unreachable.isEmpty() || !self->services_.downloads) {
            self->logSetup(QStringLiteral("[OnboardingController] Докачка STT-модели ") + entry->id +
                           QStringLiteral(": нет адреса загрузки для ") +
                           (unreachable.isEmpty() ? ids : unreachable).join(QStringLiteral(", ")));
            co_return DownloadOutcome::failed;
        }
        self->logSetup(QStringLiteral("[OnboardingController] Докачка STT-модели ") + entry->id + QStringLiteral(": ") +
                       ids.join(QStringLiteral(", ")));
        self->sttDownloading_ = true;
        self->statuses_[OnboardingStep::engineModels] = StepStatus::inProgress;
        // Shared between this coroutine and cancelSttDownload. The local copy outlives the reset
        // of sttCancel_ below, and the outcome is read from it.
        auto token = std::make_shared<CancelToken>();
        self->sttCancel_ = token;
        Q_EMIT self->changed();
        // Stays false when the download throws, so the outcome is then failed, or cancelled if the
        // token says so.
        bool ok = false;
        try {
            QFuture<bool> downloading = self->services_.downloads->downloadModels(missing, token);
            ok = co_await downloading;
        } catch (...) {
            if (self) {
                self->logSetup(QStringLiteral("[OnboardingController] Докачка STT-модели ") + entry->id +
                               QStringLiteral(" прервана: ") + currentErrorText());
            }
        }
        if (!self) co_return DownloadOutcome::cancelled;
        self->sttCancel_.reset();
        // The files are checked again before the outcome, because isSttModelReady reads
        // modelStates_ and would still see the old states. sttDownloading_ stays set meanwhile and
        // keeps a second download out.
        QFuture<void> refreshing = self->refreshModelStates();
        co_await refreshing;
        if (!self) co_return DownloadOutcome::cancelled;
        self->sttDownloading_ = false;
        // A cancel wins even when the last file arrived in time. Otherwise the downloader's word
        // is not enough: ok with a component that did not check as valid still gives failed.
        const DownloadOutcome outcome = token->isCancelled()                  ? DownloadOutcome::cancelled
                                        : ok && self->isSttModelReady() ? DownloadOutcome::success
                                                                        : DownloadOutcome::failed;
        self->statuses_[OnboardingStep::engineModels] = outcome == DownloadOutcome::success     ? StepStatus::completed
                                                        : outcome == DownloadOutcome::cancelled ? StepStatus::pending
                                                                                                : StepStatus::failed;
        self->logSetup(QStringLiteral("[OnboardingController] Докачка STT ") + entry->id + QStringLiteral(": ") +
                       enumName(outcome));
        Q_EMIT self->changed();
        co_return outcome;
    }(this).future();
}

QFuture<DownloadOutcome> OnboardingController::downloadLlmModel(const ModelFileEntry& file) {
    // The file is taken by value, since the caller's reference may be gone after the first await.
    return [](QPointer<OnboardingController> self, ModelFileEntry file) -> CoResult<DownloadOutcome> {
        if (self->llmDownloading_ || !self->services_.downloads) co_return DownloadOutcome::failed;
        self->logSetup(QStringLiteral("[OnboardingController] Докачка LLM-модели: ") + file.id);
        self->llmDownloading_ = true;
        auto token = std::make_shared<CancelToken>();
        self->llmCancel_ = token;
        Q_EMIT self->changed();
        bool ok = false;
        try {
            QFuture<bool> downloading = self->services_.downloads->downloadModels({file}, token);
            ok = co_await downloading;
        } catch (...) {
            if (self) {
                self->logSetup(QStringLiteral("[OnboardingController] Докачка LLM-модели ") + file.id +
                               QStringLiteral(" прервана: ") + currentErrorText());
            }
        }
        if (!self) co_return DownloadOutcome::cancelled;
        self->llmCancel_.reset();
        QFuture<void> refreshing = self->refreshModelStates();
        co_await refreshing;
        if (!self) co_return DownloadOutcome::cancelled;
        // The discovery has to find the new file in the local list before the search below can
        // select it.
        QFuture<void> discovering = self->discoverLlmModels();
        co_await discovering;
        if (!self) co_return DownloadOutcome::cancelled;
        if (ok && !token->isCancelled() && self->localLlmModels_) {
            // The downloaded file is looked up by its name at the end of the local path, and the
            // full path becomes the selection, replacing an earlier one. selectLlmModel also saves
            // it. A failed or cancelled download leaves the choice alone.
            for (const LlmModelFile& local : std::as_const(*self->localLlmModels_)) {
                if (local.path.endsWith(file.fileName)) {
                    self->selectLlmModel(local.path);
                    break;
                }
            }
        }
        self->llmDownloading_ = false;
        Q_EMIT self->changed();
        // No step status changes here, unlike for the speech model: the engineModels step is
        // satisfied without a language model.
        co_return token->isCancelled() ? DownloadOutcome::cancelled : ok ? DownloadOutcome::success : DownloadOutcome::failed;
    }(this, file).future();
}

void OnboardingController::cancelSttDownload() {
    if (!sttDownloading_) return;
    logSetup(QStringLiteral("[OnboardingController] Отмена докачки STT-модели"));
    // This asks for the stop and no more. The flag is cleared by the download coroutine when it
    // ends, so the download counts as running until then. After the transfer, while the files are
    // checked, there is no token left and the call has no effect.
    if (sttCancel_) sttCancel_->cancel();
}

void OnboardingController::cancelLlmDownload() {
    if (!llmDownloading_) return;
    logSetup(QStringLiteral("[OnboardingController] Отмена докачки LLM-модели"));
    if (llmCancel_) llmCancel_->cancel();
}

QFuture<void> OnboardingController::deleteSttModel(const ModelCatalogEntry& entry) {
    // This guard also covers a missing download service, for which the answer is false, so
    // services_.downloads can be used below without a test.
    if (!isSttModelDeletable(entry)) {
        logSetup(QStringLiteral("[OnboardingController] Удаление STT-модели ") + entry.id +
                 QStringLiteral(": встроенная модель — пропуск"));
        return readyFuture();
    }
    // Files that ship with the program are never the user's to delete (the
    // service would remove a downloaded file of the same name instead).
    QList<ModelFileEntry> files;
    for (const ModelFileEntry& file : sttModelFiles(entry)) {
        if (!file.bundled) files << file;
    }
    logSetup(QStringLiteral("[OnboardingController] Удаление STT-модели ") + entry.id + QStringLiteral(" (") +
             QString::number(files.size()) + QStringLiteral(" файлов)"));
    services_.downloads->deleteModels(files);
    // Deleting the chosen model clears the choice in memory and in the store. canProceed then
    // keeps the engineModels step closed until another model is selected and valid.
    if (selectedSttModelId_ == entry.id) {
        selectedSttEngine_.reset();
        selectedSttModelId_.reset();
        selectedWhisperModelId_.reset();
        UncaughtErrors::detach(saveState());
    }
    return refreshModelStates();
}

QFuture<void> OnboardingController::deleteLlmModel(const ModelFileEntry& file) {
    return [](QPointer<OnboardingController> self, ModelFileEntry file) -> CoTask {
        self->logSetup(QStringLiteral("[OnboardingController] Удаление LLM-модели ") + file.id);
        if (self->services_.downloads) self->services_.downloads->deleteModel(file);
        // The choice is a path and the argument a registry row, so the file name at the end of the
        // path tells whether they are the same model. Clearing it makes saveState remove the
        // stored path.
        if (self->selectedLlmPath_ && self->selectedLlmPath_->endsWith(file.fileName)) {
            self->selectedLlmPath_.reset();
            UncaughtErrors::detach(self->saveState());
        }
        QFuture<void> refreshing = self->refreshModelStates();
        co_await refreshing;
        if (!self) co_return;
        // The local list is built by the discovery, not by refreshModelStates, so it is scanned
        // again to lose the deleted model.
        QFuture<void> discovering = self->discoverLlmModels();
        co_await discovering;
    }(this, file);
}

// ---- the work behind the welcome step

QFuture<void> OnboardingController::runSystemCheck() {
    return [](QPointer<OnboardingController> self) -> CoTask {
        // A copy, so that the services can be used after an await without going through the
        // controller, which is tested before its own fields are written.
        const Services s = self->services_;
        // 1.–2.
        self->logSetup(QStringLiteral("[OnboardingController] Запуск проверки системы и зависимостей"));
        self->statuses_[OnboardingStep::systemDeps] = StepStatus::inProgress;
        Q_EMIT self->changed();
        QList<RequirementCheck> results;
        if (s.requirements) {
            QFuture<QList<RequirementCheck>> all = s.requirements->checkAll();
            results = co_await all;
        }
        if (!self) co_return;
        // Being set, even to an empty list, is what stops next() from running the check again.
        self->requirementResults_ = results;
        // 4. The packages of the distribution's manager (no package manager
        // of its own is proposed on Linux).
        QList<InstallCommand> commands;
        if (s.installer) {
            QFuture<QList<InstallCommand>> listed = s.installer->allDependencyCommands();
            commands = co_await listed;
        }
        if (!self) co_return;
        // 6. The environment.
        if (s.distroDetector) {
            const LinuxDistroInfo environment = s.distroDetector->detect();
            self->linuxEnvironment_ = environment;
            QString arch;
            if (s.systemInfo) {
                QFuture<QString> uname = s.systemInfo->runCommand(QStringLiteral("uname"), {QStringLiteral("-m")});
                arch = (co_await uname).trimmed();
            }
            if (!self) co_return;
            self->logSetup(QStringLiteral("[OnboardingController] Linux окружение: ") + environment.toString() +
                           QStringLiteral(" (arch=") + (arch.isEmpty() ? QStringLiteral("unknown") : arch) + u')');
        }
        // 7. What is still to install (the onboarding never runs it).
        QList<InstallCommand> pending;
        if (s.installer && !commands.isEmpty()) {
            QFuture<QList<InstallCommand>> missing = s.installer->filterMissing(commands);
            pending = co_await missing;
        }
        if (!self) co_return;
        // Logged when something is already installed: 5 commands with 2 still missing read as 5 →
        // 2, with 3 skipped.
        if (pending.size() < commands.size()) {
            self->logSetup(QStringLiteral("[OnboardingController] filter installed: ") + QString::number(commands.size()) +
                           QStringLiteral(" → ") + QString::number(pending.size()) + QStringLiteral(" (") +
                           QString::number(commands.size() - pending.size()) + QStringLiteral(" пропущено)"));
        }
        self->pendingInstallCommands_ = pending;
        // 8.
        const bool ok = SystemRequirementsChecker::noneFailed(results);
        // Three outcomes: no failure and nothing to install completes the step, a failed
        // requirement fails it, and commands still pending without a failure leave it inProgress.
        if (ok && pending.isEmpty()) {
            self->dependenciesInstalled_ = true;
            self->statuses_[OnboardingStep::systemDeps] = StepStatus::completed;
        } else if (!ok) {
            self->statuses_[OnboardingStep::systemDeps] = StepStatus::failed;
        }
        // 9.–11.
        QFuture<void> scan = self->scanLegacyInstall();
        co_await scan;
        if (!self) co_return;
        self->logSetup(QStringLiteral("[OnboardingController] Проверка системы: ") +
                       (ok ? QStringLiteral("OK") : QStringLiteral("есть проблемы")) + QStringLiteral(", команд установки: ") +
                       QString::number(commands.size()));
        Q_EMIT self->changed();
    }(this);
}

// ---- data migration

QFuture<void> OnboardingController::scanLegacyInstall() {
    logSetup(QStringLiteral("[OnboardingController] Сканирование bundle на legacy артефакты"));
    // Without a migrator the proposal stays as it was, and an unset one keeps the migration step
    // hidden. The scan itself runs on the calling thread, so the returned future is already
    // finished.
    if (!services_.migrator) return readyFuture();
    LegacyMigrationProposal proposal;
    try {
        proposal = services_.migrator->detect();
    } catch (...) {
        // A folder that cannot be listed offers nothing to move.
        logSetup(QStringLiteral("[OnboardingController] Сканирование legacy не удалось: ") + currentErrorText());
    }
    migrationProposal_ = proposal;
    // Whole megabytes by integer division: 1572864 bytes are logged as 1 MB.
    logSetup(QStringLiteral("[OnboardingController] Migration proposal: ") + QString::number(proposal.artifacts.size()) +
             QStringLiteral(" артефактов, ") + QString::number(proposal.totalBytes / 1048576) + QStringLiteral(" MB"));
    Q_EMIT changed();
    return readyFuture();
}

// The guards build on each other: without a proposal there is nothing to read, a running migration
// is not started twice, and an empty proposal finishes at once with an empty result.
QFuture<void> OnboardingController::runMigration() {
    if (!migrationProposal_ || !services_.migrator) {
        logSetup(QStringLiteral("[OnboardingController] runMigration: нет proposal/migrator — no-op"));
        return readyFuture();
    }
    if (migrating_) return readyFuture();
    if (migrationProposal_->isEmpty()) {
        logSetup(QStringLiteral("[OnboardingController] runMigration: пустой proposal — no-op"));
        migrationResult_ = MigrationResult{};
        statuses_[OnboardingStep::migration] = StepStatus::completed;
        Q_EMIT changed();
        return readyFuture();
    }
    return [](QPointer<OnboardingController> self) -> CoTask {
        // Copied, because a new scan could replace the member while the files are being moved.
        const LegacyMigrationProposal proposal = *self->migrationProposal_;
        self->logSetup(QStringLiteral("[OnboardingController] Запуск migration: ") + QString::number(proposal.artifacts.size()) +
                       QStringLiteral(" файлов"));
        self->migrating_ = true;
        self->statuses_[OnboardingStep::migration] = StepStatus::inProgress;
        Q_EMIT self->changed();
        QFuture<MigrationResult> moving = self->services_.migrator->migrate(proposal);
        const MigrationResult result = co_await moving;
        if (!self) co_return;
        self->migrationResult_ = result;
        self->migrating_ = false;
        // One failed file is enough for the failed status: 3 migrated and 1 failed gives failed.
        // canProceed then holds the step until, for example, a later run succeeds or the user
        // skips.
        self->statuses_[OnboardingStep::migration] = result.failed.isEmpty() ? StepStatus::completed : StepStatus::failed;
        // The runtime folder changed: the next runtime check looks again.
        self->runtimeIntegrity_.reset();
        self->runtimeDownloadDone_ = false;
        self->logSetup(QStringLiteral("[OnboardingController] Migration done: ") + QString::number(result.migrated.size()) +
                       QStringLiteral(" migrated, ") + QString::number(result.failed.size()) + QStringLiteral(" failed"));
        Q_EMIT self->changed();
    }(this);
}

void OnboardingController::skipMigration() {
    logSetup(QStringLiteral("[OnboardingController] Migration пропущена пользователем"));
    // The flag satisfies canProceed and is saved, so restoreState marks the step skipped again.
    // The step stays visible while there is a proposal.
    migrationSkipped_ = true;
    statuses_[OnboardingStep::migration] = StepStatus::skipped;
    UncaughtErrors::detach(saveState());
    Q_EMIT changed();
}

// ---- runtime components

QFuture<VerifiedManifest> OnboardingController::fetchRuntimeManifest() {
    // Races the fetch against a timer. Both callbacks run on the application object's thread, so a
    // plain flag is enough to let the first one settle the promise and make the other return.
    // Neither captures the controller, so the race is decided even when the controller is gone.
    auto promise = std::make_shared<QPromise<VerifiedManifest>>();
    auto settled = std::make_shared<bool>(false);
    promise->start();
    const QString url = services_.runtimeManifestUrl;
    const int bound = services_.runtimeCheckTimeoutMs;
    // The service's own limit lies past the bound, so the bound decides.
    QFuture<VerifiedManifest> fetch = services_.manifests->fetch(url, bound + 1000);
    fetch.then(QCoreApplication::instance(), [promise, settled](QFuture<VerifiedManifest> done) {
        if (*settled) return;
        *settled = true;
        try {
            promise->addResult(done.result());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    QTimer::singleShot(bound, QCoreApplication::instance(), [promise, settled, url, bound] {
        if (*settled) return;
        *settled = true;
        // A decimal appears when it is needed: a bound of 3000 reads 3s, 2500 reads 2.5s.
        promise->setException(std::make_exception_ptr(RuntimeCheckTimeout(
            QStringLiteral("timeout после ") + formatFixed(bound / 1000.0, bound % 1000 ? 1 : 0) +
            QStringLiteral("s при загрузке ") + url)));
        promise->finish();
    });
    return promise->future();
}

QFuture<void> OnboardingController::ensureRuntimeStateChecked() {
    // With a stored report the check is not repeated; runMigration drops the report to force a new
    // look. An attempt that failed or timed out while fetching stores none, so the next call tries
    // again.
    if (runtimeIntegrity_) {
        logSetup(QStringLiteral("[OnboardingController] ensureRuntimeStateChecked: уже есть, no-op"));
        return readyFuture();
    }
    if (services_.runtimeManifestUrl.isEmpty() || !services_.manifests) {
        logSetup(QStringLiteral("[OnboardingController] ensureRuntimeStateChecked: manifest URL не задан — пропуск"));
        return readyFuture();
    }
    return [](QPointer<OnboardingController> self) -> CoTask {
        // From here: fetch the manifest, keep a copy on disk, compare the runtime folder with it,
        // start the download of what is wrong. A failure is logged and ends the check; it does not
        // reach the caller.
        self->runtimeCheckRunning_ = true;
        Q_EMIT self->changed();
        try {
            QFuture<VerifiedManifest> fetching = self->fetchRuntimeManifest();
            const VerifiedManifest verified = co_await fetching;
            if (!self) co_return;
            self->runtimeManifest_ = verified.manifest;
            self->logSetup(QStringLiteral("[OnboardingController] manifest fetched: version=") + verified.manifest.version);
            // The verified bytes as they came, whole or not at all.
            const QString cache = self->services_.runtimeDir + QStringLiteral("/manifest.json");
            QString error;
            // A cache that cannot be written costs a log line and nothing more, since the check
            // below works from the manifest in memory.
            if (!QDir().mkpath(self->services_.runtimeDir)) {
                error = QStringLiteral("не удалось создать ") + self->services_.runtimeDir;
            } else if (AtomicFile::write(cache, verified.rawBytes, 0644, &error)) {
                self->logSetup(QStringLiteral("[OnboardingController] manifest cached → ") + cache + QStringLiteral(" (atomic)"));
            }
            if (!error.isEmpty()) self->logSetup(QStringLiteral("[OnboardingController] manifest cache write failed: ") + error);
            QFuture<void> checking = self->checkRuntimeIntegrity(verified.manifest);
            co_await checking;
            if (!self) co_return;
            // checkRuntimeIntegrity stores a report or throws, so there is one to read now. A
            // download already running is left alone. The new one is detached, so this check ends
            // without waiting for it.
            if (!self->runtimeIntegrity_->allValid() && !self->runtimeDownloading_) {
                self->logSetup(QStringLiteral(
                    "[OnboardingController] ensureRuntimeStateChecked: авто-старт докачки плюмбинга (без участия пользователя)"));
                UncaughtErrors::detach(self->downloadAllMissing());
            }
        } catch (const RuntimeCheckTimeout& e) {
            if (!self) co_return;
            self->logSetup(QStringLiteral("[OnboardingController] manifest timeout: ") + e.message());
        } catch (...) {
            // Logged past logSetup, because the controller has not been tested yet and may be
            // gone.
            const QString error = currentManifestErrorText();
            AppLog::log(QStringLiteral("[OnboardingController] manifest fetch error: ") + error, kSetupTag, QString(),
                        QString());
        }
        if (!self) co_return;
        self->runtimeCheckRunning_ = false;
        Q_EMIT self->changed();
    }(this);
}

QFuture<void> OnboardingController::checkRuntimeIntegrity(const RuntimeManifest& manifest) {
    return [](QPointer<OnboardingController> self, RuntimeManifest manifest) -> CoTask {
        // A profile found by scanHardware is reused; otherwise it is probed here and kept for
        // later. Without a requirements checker the check runs as lowEnd, and that assumption is
        // not stored.
        if (!self->deviceProfile_ && self->services_.requirements) {
            QFuture<DeviceProfile> probing = self->services_.requirements->deviceProfile();
            const DeviceProfile probed = co_await probing;
            if (!self) co_return;
            self->deviceProfile_ = probed;
        }
        const DeviceProfile profile = self->deviceProfile_.value_or(DeviceProfile::lowEnd);
        const QSet<QString> families = defaultRuntimeEngineFamilies();
        QStringList named;
        // For the log alone: the fixed list gives a stable order, which a QSet does not.
        for (const char* f : {"whisper", "llm", "gigaam", "sensevoice"}) {
            if (families.contains(QLatin1String(f))) named << QLatin1String(f);
        }
        self->logSetup(QStringLiteral("[OnboardingController] checkRuntimeIntegrity: quick=true, profile=") +
                       deviceProfileText(profile) + QStringLiteral(", families=") + named.join(u'/'));
        // Kept for downloadAllMissing, which checks against the same manifest after its downloads.
        self->runtimeManifest_ = manifest;
        if (!self->services_.integrity) throw StateError(QStringLiteral("RuntimeIntegrityChecker не задан"));
        // Hashing reads files: off the loop.
        QFuture<RuntimeIntegrityReport> checking =
            QtConcurrent::run([checker = self->services_.integrity, families, manifest, profile] {
                // The pool thread works on captured copies and does not touch the controller, so
                // it may finish after the controller is gone.
                return checker->check(families, manifest, profile);
            });
        const RuntimeIntegrityReport report = co_await checking;
        if (!self) co_return;
        self->runtimeIntegrity_ = report;
        self->runtimeDownloadDone_ = report.allValid();
        // Lowers the gate, never raises it: a report with missing or corrupt files leaves it as it
        // was.
        if (report.allValid()) self->runtimeGate_ = false;
        self->logSetup(QStringLiteral("[OnboardingController] Integrity: missing=") + QString::number(report.missing().size()) +
                       QStringLiteral(", corrupt=") + QString::number(report.corrupt().size()) + QStringLiteral(", allValid=") +
                       boolText(report.allValid()));
        Q_EMIT self->changed();
    }(this, manifest);
}

QFuture<void> OnboardingController::downloadAllMissing() {
    if (!runtimeIntegrity_ || !services_.components || services_.runtimeDir.isEmpty()) {
        logSetup(QStringLiteral("[OnboardingController] downloadAllMissing: integrity/downloader/runtimeDir не сконфигурированы — no-op"));
        return readyFuture();
    }
    if (runtimeDownloading_) {
        logSetup(QStringLiteral("[OnboardingController] downloadAllMissing: уже идёт — игнор"));
        return readyFuture();
    }
    const QList<ManifestComponent> components = runtimeIntegrity_->componentsNeedingDownload();
    if (components.isEmpty()) {
        logSetup(QStringLiteral("[OnboardingController] downloadAllMissing: ничего качать — отмечаем как done"));
        markRuntimeDownloadComplete();
        return readyFuture();
    }
    // The list and the size are passed by value, since the report they come from is replaced by
    // the check after the download.
    return [](QPointer<OnboardingController> self, QList<ManifestComponent> components, qint64 bytes) -> CoTask {
        self->logSetup(QStringLiteral("[OnboardingController] [FIX] downloadAllMissing: ") + QString::number(components.size()) +
                       QStringLiteral(" компонентов (") + QString::number(bytes / 1048576) + QStringLiteral(" MB), parallel batch"));
        self->runtimeDownloading_ = true;
        auto token = std::make_shared<CancelToken>();
        self->runtimeCancel_ = token;
        Q_EMIT self->changed();
        // Shared by the parallel jobs, which report failure through it and not by throwing. The
        // failing job also cancels the common token.
        auto failed = std::make_shared<bool>(false);
        std::exception_ptr escaped;
        try {
            QList<QFuture<void>> jobs;
            // The jobs are all started here and awaited one by one below, so the wait lasts as
            // long as the slowest, not as long as their sum.
            for (const ManifestComponent& c : std::as_const(components)) jobs << self->downloadRuntimeComponent(c, token, failed);
            for (QFuture<void>& job : jobs) co_await job;
            if (!self) co_return;
            if (!*failed) {
                self->logSetup(QStringLiteral("[OnboardingController] все компоненты скачаны"));
                bool complete = true;
                if (self->runtimeManifest_) {
                    // The files are checked again on disk before the download counts as complete;
                    // runtimeDownloadDone_ then follows the new report.
                    QFuture<void> rechecking = self->checkRuntimeIntegrity(*self->runtimeManifest_);
                    co_await rechecking;
                    if (!self) co_return;
                    const RuntimeIntegrityReport& report = *self->runtimeIntegrity_;
                    if (!report.allValid()) {
                        // Not complete: the next start checks again and fetches
                        // what is still wrong.
                        complete = false;
                        self->logSetup(QStringLiteral("[OnboardingController] post-download integrity FAIL: Проверка целостности не пройдена: missing=") +
                                       QString::number(report.missing().size()) + QStringLiteral(", corrupt=") +
                                       QString::number(report.corrupt().size()) +
                                       QStringLiteral(". Нажмите «Повторить» — повреждённые файлы будут перекачаны."));
                    } else {
                        self->runtimeGate_ = false;
                        UncaughtErrors::detach(self->hotSwapSttAfterRuntimeDownload());
                    }
                }
                if (complete) self->markRuntimeDownloadComplete();
            }
        } catch (...) {
            // Held back, so that the running flag and the token are cleared and the signal sent
            // before the error goes on to the caller. Rethrown at once, it would leave
            // runtimeDownloading_ set and block later downloads.
            escaped = std::current_exception();
        }
        if (!self) co_return;
        self->runtimeDownloading_ = false;
        self->runtimeCancel_.reset();
        Q_EMIT self->changed();
        if (escaped) std::rethrow_exception(escaped);
    }(this, components, runtimeIntegrity_->totalDownloadBytes());
}

QFuture<void> OnboardingController::downloadRuntimeComponent(const ManifestComponent& component,
                                                             std::shared_ptr<CancelToken> token, std::shared_ptr<bool> failed) {
    return [](QPointer<OnboardingController> self, ManifestComponent component, std::shared_ptr<CancelToken> token,
              std::shared_ptr<bool> failed) -> CoTask {
        // A sibling's failure may have cancelled the batch before this job starts; the shared flag
        // is already set then, so nothing is reported here.
        if (token->isCancelled()) co_return;
        const QString id = component.id;
        // Failure of one component ends the batch: the flag keeps downloadAllMissing from marking
        // it complete, and the cancelled token tells the siblings to stop. The captured references
        // are to variables in this coroutine's frame.
        auto fail = [&](const QString& line, const QString& stack = QString()) {
            *failed = true;
            AppLog::log(line, kSetupTag, QString(), stack);
            token->cancel();
        };
        try {
            const QString destination = component.runtimePath(self->services_.runtimeDir);
            QDir().mkpath(QFileInfo(destination).absolutePath());
            // A relative address lies under the manifest's own folder.
            const QString manifestUrl = self->services_.runtimeManifestUrl;
            const qsizetype slash = manifestUrl.lastIndexOf(u'/');
            // rt/stable/manifest.json gives rt/stable; an address without a slash is used as it
            // is.
            const QString base = slash > 0 ? manifestUrl.left(slash) : manifestUrl;
            const QString url = ManifestComponent::resolveUrl(component, base);
            QFuture<void> downloading = self->services_.components->downloadAndVerify(
                component, destination,
                [self, id](const DownloadProgress& p) {
                    // Progress can arrive after the controller is gone. Entries are kept by
                    // component id, so parallel downloads do not overwrite each other.
                    if (!self) return;
                    self->runtimeProgress_.insert(id, p);
                    Q_EMIT self->changed();
                },
                url, token);
            co_await downloading;
        } catch (const DownloadCancelledException&) {
            fail(QStringLiteral("[OnboardingController] [FIX] component ") + id + QStringLiteral(" cancelled"));
        } catch (const DownloadException& e) {
            fail(QStringLiteral("[OnboardingController] [FIX] component ") + id + QStringLiteral(" failed: ") + e.message());
        } catch (...) {
            fail(QStringLiteral("[OnboardingController] [FIX] component ") + id + QStringLiteral(" crashed: ") + currentManifestErrorText(),
                 QString());
        }
    }(this, component, std::move(token), std::move(failed));
}

void OnboardingController::markRuntimeDownloadComplete() {
    runtimeDownloadDone_ = true;
    logSetup(QStringLiteral("[OnboardingController] RuntimeDownload отмечен как complete"));
    UncaughtErrors::detach(saveState());
    Q_EMIT changed();
}

QFuture<void> OnboardingController::hotSwapSttAfterRuntimeDownload() {
    // During the onboarding this does nothing, since the engine choice is applied by
    // completeOnboarding and loadSttAfterOnboarding. Afterwards an installation that lacked
    // runtime files gets its engine switched without a restart.
    if (!isCompleted()) return readyFuture();
    const auto type = selectedEngineType();
    if (!type) return readyFuture();
    return [](QPointer<OnboardingController> self, SttEngineType type) -> CoTask {
        try {
            SettingsService& settings = *self->services_.settings;
            QFuture<bool> w = settings.setSttEngineType(type);
            co_await w;
            if (!self) co_return;
            const std::optional<QString> whisper =
                self->selectedWhisperModelId_ ? self->selectedWhisperModelId_ : self->firstValidWhisperModel();
            if (whisper) {
                w = settings.setWhisperModel(whisper);
                co_await w;
                if (!self) co_return;
            }
            SttEngineSwitcher switcher(self->services_.engineFactory, self->services_.orchestrator, self->services_.loader,
                                       self->services_.settings);
            QFuture<EngineSwitchResult> switching = switcher.switchEngine(type, true, whisper);
            const EngineSwitchResult result = co_await switching;
            if (!self) co_return;
            self->logSetup(QStringLiteral("[OnboardingController] STT hot-swap после докачки runtime (возвращающийся юзер): ") +
                           enumName(type) + QStringLiteral(" → ") + switchResultText(result));
        } catch (...) {
            // The controller may be gone by now, so the line goes to AppLog directly. The failure
            // is not passed on, as the download that led here has already succeeded.
            AppLog::log(QStringLiteral("[OnboardingController] STT hot-swap после докачки runtime не удался: ") + currentErrorText(),
                        kSetupTag, QString(), QString());
        }
    }(this, *type);
}

}  // namespace varnel

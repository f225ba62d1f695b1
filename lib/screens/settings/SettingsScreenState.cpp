/*
 * Holds what the settings screen shows and carries out its changes. Most setters follow one path:
 * update the field, emit changed so the view redraws, pass the value to the live service, then
 * write it to the settings store. Slower work runs in coroutines that hold a QPointer to the state
 * and ask isShown() after a wait before touching it again. Speech engine switches run one at a
 * time, with a single slot for the next request, and a language model download is tied to
 * downloadToken_. open() starts the loading, and markClosed() stops late results from being shown.
 */
#include "screens/settings/SettingsScreenState.h"

#include "benchmark/CalibrationService.h"
#include "runtime/SttEngineBindings.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/ServiceLocator.h"
#include "core/Errors.h"
#include "core/UncaughtErrors.h"
#include "core/settings/SettingsService.h"
#include "core/startup/CoTask.h"
#include "dictation/AutoPasteService.h"
#include "dictation/BackgroundStyleController.h"
#include "dictation/HotkeyService.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "dictation/VisualizerStyleController.h"
#include "llm/LlmCoordinator.h"
#include "llm/LlmPolicy.h"
#include "onboarding/SystemRequirementsChecker.h"
#include "platform/AppPathsPort.h"
#include "platform/HotkeyPort.h"
#include "platform/PastePort.h"
#include "runtime/CancelToken.h"
#include "runtime/DefaultLlmModel.h"
#include "runtime/FfiLoader.h"
#include "runtime/ModelManager.h"
#include "runtime/VramBudget.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/SnackBarHost.h"
#include "screens/models/ConfirmHeavyModel.h"
#include "storage/TermDictionary.h"
#include "storage/security/EncryptionService.h"
#include "stt/SttEngineFactory.h"
#include "screens/benchmark/AutoTuningScreen.h"
#include "stt/SttEngineRegistry.h"
#include "stt/SttEngineSwitcher.h"

#include <QFileInfo>
#include <QWidget>

#include <algorithm>

namespace varnel {

namespace {

// Turns a missing registration into null, so a screen can open with only some services; the
// methods below test each pointer before using it.
template <typename T>
std::shared_ptr<T> registered() {
    return ServiceLocator::isRegistered<T>() ? ServiceLocator::get<T>() : nullptr;
}

void say(const QString& line) { AppLog::debugPrint(line); }

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Waits for a settings write; its failure is logged by the service.
QFuture<void> stored(QFuture<bool> write) {
    // Drops the bool, so a write that reports false still completes this future normally, while an
    // exception would pass through. Sync runs the step directly where the write finishes.
    return write.then(QtFuture::Launch::Sync, [](bool) {});
}

// What to check when the system refuses a hotkey, in each language.
const QString kCheckEnglish = QStringLiteral(
    "Check that Varnel may read the keyboard (in a Wayland session your user must be in the input group).");
const QString kCheckRussian = QStringLiteral(
    "Проверьте, что Varnel может читать клавиатуру (в сеансе Wayland пользователь должен входить в группу input).");

}  // namespace

// Collects the services and wraps static calls in function members, so the state can be built with
// substitutes. An empty function member means the feature is absent, and its users return early or
// report that.
SettingsScreenState::Services SettingsScreenState::Services::fromRegistry() {
    Services s;
    s.settings = registered<SettingsService>();
    s.orchestrator = registered<TranscriptionOrchestrator>();
    s.hotkeys = registered<HotkeyService>();
    s.hotkeyPort = registered<HotkeyPort>();
    s.autoPaste = registered<AutoPasteService>();
    s.llm = registered<LlmCoordinator>();
    s.visualizer = registered<VisualizerStyleController>();
    s.background = registered<BackgroundStyleController>();
    s.terms = registered<TermDictionary>();
    s.audioInput = AudioInputServices::fromRegistry();
    s.vram = registered<VramBudget>();
    s.pastePort = registered<PastePort>();
    s.paths = registered<AppPathsPort>();
    // Both lookups share one try: if the bindings throw, a calibration service already found is
    // dropped as well, so the two are present together or the card is left out.
    try {
        s.calibration = registered<CalibrationService>();
        s.sttBindings = registered<SttEngineBindings>();
    } catch (const std::exception& e) {
        s.calibration = nullptr;  // no card
        say(QStringLiteral("[ui-settings] калибровка недоступна: ") + errorText(e));
    }
    try {
        // Asks without the isRegistered test, so a missing registration and a failed creation end
        // in the same catch.
        s.encryption = ServiceLocator::get<EncryptionService>();
    } catch (const std::exception&) {
        s.encryption = nullptr;  // the general page shows its loading text
    }
    s.openBenchmark = [] { return new AutoTuningScreen(AutoTuningScreen::Services::fromRegistry()); };
    if (auto checker = registered<SystemRequirementsChecker>()) {
        s.deviceProfile = [checker] { return checker->deviceProfile(); };
    }
    auto factory = registered<SttEngineFactory>();
    auto loader = registered<FfiLoader>();
    // All four parts are needed to build a switcher. If one is missing, switchEngine stays empty
    // and runSwitches() reports a failed switch instead of calling it.
    if (factory && loader && s.orchestrator && s.settings) {
        // Made once and captured by the function, so later switches go through the same switcher,
        // which lives as long as that function.
        auto switcher = std::make_shared<SttEngineSwitcher>(factory, s.orchestrator, loader, s.settings);
        s.switchEngine = [switcher](SttEngineType type, bool prompt, std::optional<QString> model) {
            return switcher->switchEngine(type, prompt, model);
        };
    }
    s.downloadLlm = [](std::function<void(qint64, qint64)> progress, std::shared_ptr<CancelToken> token) {
        ModelManager::DownloadOptions options;
        // The caller keeps its own reference to this token, which is how cancelLlmDownload()
        // reaches a running transfer.
        options.cancel = std::move(token);
        return ModelManager::downloadLlmModel(std::move(progress), options);
    };
    s.listLlmModels = [] { return ModelManager::listLlmModels(); };
    s.listAppModels = [] { return ModelManager::listAppModels(); };
    s.deletePartialLlmDownload = [] { ModelManager::deletePartialLlmDownload(); };
    return s;
}

SettingsScreenState::SettingsScreenState(Services services, QWidget* messageHost, QObject* parent)
    : QObject(parent), services_(std::move(services)), messageHost_(messageHost) {
    // A confirmation passed in by the caller is kept. The default asks in a dialog over the host,
    // and without a host it answers no, so a heavy model is then not applied.
    if (!services_.confirmHeavyModel) {
        services_.confirmHeavyModel = [host = messageHost_] {
            return host ? confirmHeavyModel(host, std::nullopt) : readyFuture(false);
        };
    }
}

SettingsScreenState::~SettingsScreenState() {
    // A download still running stops with the route; its late result is
    // dropped (the state is gone).
    if (downloadToken_) downloadToken_->cancel();
}

// Picks the language through the host widget; with no host the English text is used.
QString SettingsScreenState::tr2(const QString& english, const QString& russian) const {
    return messageHost_ ? KitPainter::text(messageHost_, english, russian) : english;
}

// A message is dropped silently when there is no host widget or it has no snack bar host, so
// callers need not check.
void SettingsScreenState::notice(const QString& text, qint64 ms) {
    if (SnackBarHost* host = messageHost_ ? SnackBarHost::of(messageHost_) : nullptr) host->showMessage(text, ms);
}

void SettingsScreenState::failure(const QString& text) {
    if (SnackBarHost* host = messageHost_ ? SnackBarHost::of(messageHost_) : nullptr) host->showFailure(text, 4000);
}

// Names the engine types that are restarted when the recording mode or the domain prompt changes.
bool SettingsScreenState::isRealtime(SttEngineType type) {
    return type == SttEngineType::realtimeWhisper || type == SttEngineType::dualStream ||
           type == SttEngineType::realtimeZedoravu;
}

// Compares the file size in GiB with a limit for the device class. A file of 4294967296 bytes is
// 4.0 GiB: heavy on lowEnd, where the limit is 3, but not on midRange, where it is 6. A size
// exactly on the limit is not heavy, and other profiles have no limit.
bool SettingsScreenState::isHeavyFor(DeviceProfile profile, qint64 sizeBytes) {
    const double gib = double(sizeBytes) / 1073741824.0;
    if (profile == DeviceProfile::lowEnd) return gib > 3.0;
    if (profile == DeviceProfile::midRange) return gib > 6.0;
    return false;
}

// ---- Opening and loading ----

bool SettingsScreenState::isShown(const QPointer<SettingsScreenState>& state) { return state && !state->closed_; }

// From here on isShown() is false even though the object still exists, so coroutines that are
// waiting stop at their next check. A running download is cancelled too, as its result would have
// no screen to go to.
void SettingsScreenState::markClosed() {
    closed_ = true;
    if (downloadToken_) downloadToken_->cancel();
}

void SettingsScreenState::open() {
    // The two loads run independently, so a slow device check does not hold back the stored
    // settings. Detaching hands any failure to UncaughtErrors, since nobody waits for these
    // futures.
    UncaughtErrors::detach(loadSettings());
    UncaughtErrors::detach(loadDeviceProfile());
}

QFuture<void> SettingsScreenState::loadSettings() {
    // The lambda captures nothing and takes the state as a parameter: parameters are copied into
    // the coroutine frame, while captures would die with the temporary lambda at the first
    // suspension. The other coroutines here are built the same way.
    return [](SettingsScreenState* state) -> CoTask {
        // Becomes null when the state is destroyed during a wait; the raw pointer would then
        // dangle, so it is used after a wait only once isShown(self) has passed.
        QPointer<SettingsScreenState> self = state;
        // A local shared pointer keeps the service alive across the waits below, whatever happens
        // to the state.
        auto settings = state->services_.settings;
        if (!settings) co_return;
        auto llm = state->services_.llm;
        if (auto o = state->services_.orchestrator) state->engineType = o->engineType();
        state->whisperModel = settings->whisperModel();
        state->noiseSuppression = settings->denoiseEnabled();
        state->audioInputDevice = settings->audioInputDevice();
        state->recordingSound = settings->recordingSoundEnabled();
        state->notificationSound = settings->notificationSoundEnabled();
        state->engineAutoSwitch = settings->engineAutoSwitch();
        state->domainPrompt = settings->domainPromptEnabled();
        state->rescoring = settings->rescoringEnabled();
        // The mode is stored as a name and parsed here; setDictationProcessingMode() writes the
        // matching enumName().
        state->dictationProcessingMode = SettingsService::parseDictationProcessingMode(settings->dictationProcessingModeName());
        state->recordingMode = SettingsService::whisperUiModeFromId(settings->whisperUiModeId());
        if (auto b = state->services_.background) state->backgroundStyle = b->style();
        if (auto v = state->services_.visualizer) state->visualizerStyle = v->style();
        state->toggleCombination = settings->hotkeyCombination();
        state->activationMode = settings->hotkeyActivationMode();
        state->pushToTalkCombination = settings->pushToTalkCombination();
        state->autoPaste = settings->autoPasteEnabled();
        state->overlayPillStyle = settings->overlayPillStyle();
        state->transcriptPreviewLines = settings->overlayTranscriptPreviewLines();
        state->audioRetentionPolicy = settings->audioRetentionPolicy();
        state->audioRetentionDays = settings->audioRetentionDays();
        state->transcriptionMode = settings->transcriptionMode();
        state->encryption = state->services_.encryption;
        state->llmModelPathField = llm && llm->modelPath ? *llm->modelPath : QString();
        state->loaded_ = true;
        // Shows the stored values before the model search below, which may take time.
        state->emitChanged();
        // The search for a model file runs only when the coordinator has no path, so an existing
        // choice is never replaced by the first file found.
        if (llm && llm->modelPath) co_return;
        if (!state->services_.listAppModels) co_return;
        const QList<LlmModelFile> models = co_await state->services_.listAppModels();
        // Nothing found leaves the path unset. The screen check comes before state is used again.
        if (models.isEmpty() || !isShown(self)) co_return;
        const LlmModelFile first = models.first();
        // The coordinator learns the path before the writes, so it can use the model without
        // waiting for storage.
        if (llm) {
            llm->modelPath = first.path;
            llm->setModelDisplayName(first.name);
        }
        co_await settings->setLlmModelPath(first.path);
        co_await settings->setLlmModelName(first.name);
        // Checked again because the two writes above were waits; the path is already stored by
        // then, and only the field's update is skipped.
        if (!isShown(self)) co_return;
        state->llmModelPathField = first.path;
        state->emitChanged();
    }(this);
}

QFuture<void> SettingsScreenState::loadDeviceProfile() {
    return [](SettingsScreenState* state) -> CoTask {
        QPointer<SettingsScreenState> self = state;
        // Without a checker deviceProfile stays unset, and applyLlmModelPath() then asks no
        // question about heavy models.
        if (!state->services_.deviceProfile) co_return;
        const DeviceProfile profile = co_await state->services_.deviceProfile();
        if (!isShown(self)) co_return;
        state->deviceProfile = profile;
        state->emitChanged();
    }(this);
}

// ---- Recording, recognition and audio ----

QFuture<void> SettingsScreenState::setTranscriptionMode(TranscriptionMode mode) {
    say(QStringLiteral("[settings] transcription_mode=") + enumName(mode));
    transcriptionMode = mode;
    // The view is told before the orchestrator and the store, so the control reacts at once and
    // does not wait for the write.
    emitChanged();
    if (auto o = services_.orchestrator) o->setTranscriptionMode(mode);
    // Without a settings service the change lasts only as long as this state, and the caller gets
    // a finished future.
    return services_.settings ? stored(services_.settings->setTranscriptionMode(mode)) : readyFuture();
}

QFuture<void> SettingsScreenState::setDictationProcessingMode(DictationProcessingMode mode) {
    say(QStringLiteral("[settings] dictation_processing_mode: ") + enumName(mode));
    dictationProcessingMode = mode;
    emitChanged();
    if (auto o = services_.orchestrator) o->setDictationProcessingMode(mode);
    return services_.settings ? stored(services_.settings->setDictationProcessingMode(enumName(mode))) : readyFuture();
}

QFuture<void> SettingsScreenState::setRecordingMode(WhisperUiMode mode) {
    return [](SettingsScreenState* state, WhisperUiMode mode) -> CoTask {
        QPointer<SettingsScreenState> self = state;
        say(QStringLiteral("[settings] whisper_ui_mode=") + enumId(mode));
        state->recordingMode = mode;
        state->emitChanged();
        // The write is awaited before the restart below, so an engine that reads its mode from the
        // settings comes up with the new one.
        if (auto settings = state->services_.settings) co_await settings->setWhisperUiMode(enumId(mode));
        if (!isShown(self)) co_return;
        // The type does not change here, so force is needed: without it switchSttEngine() returns
        // at once for the current engine.
        if (isRealtime(state->engineType)) co_await state->switchSttEngine(state->engineType, true);
    }(this, mode);
}

QFuture<void> SettingsScreenState::setDomainPrompt(bool on) {
    return [](SettingsScreenState* state, bool on) -> CoTask {
        QPointer<SettingsScreenState> self = state;
        say(QStringLiteral("[settings] domain_prompt_enabled=") + boolText(on));
        state->domainPrompt = on;
        state->emitChanged();
        if (auto settings = state->services_.settings) co_await settings->setDomainPromptEnabled(on);
        if (!isShown(self)) co_return;
        // The switch request takes domainPrompt from the field set above, so the restarted engine
        // receives the new value.
        if (isRealtime(state->engineType)) co_await state->switchSttEngine(state->engineType, true);
    }(this, on);
}

QFuture<void> SettingsScreenState::setEngineAutoSwitch(bool on) {
    return [](SettingsScreenState* state, bool on) -> CoTask {
        QPointer<SettingsScreenState> self = state;
        auto orchestrator = state->services_.orchestrator;
        state->engineAutoSwitch = on;
        state->emitChanged();
        if (auto settings = state->services_.settings) co_await settings->setEngineAutoSwitch(on);
        // Here the orchestrator is told after the write and only while the screen is still shown,
        // unlike the setters that inform it first.
        if (isShown(self) && orchestrator) orchestrator->setEngineAutoSwitch(on);
    }(this, on);
}

QFuture<void> SettingsScreenState::setRescoring(bool on) {
    say(QStringLiteral("[settings] llm.rescoring_enabled toggled: ") + boolText(on));
    rescoring = on;
    emitChanged();
    if (auto o = services_.orchestrator) o->setRescoringEnabled(on);
    return services_.settings ? stored(services_.settings->setRescoringEnabled(on)) : readyFuture();
}

QFuture<void> SettingsScreenState::setNoiseSuppression(bool on) {
    noiseSuppression = on;
    emitChanged();
    return services_.settings ? stored(services_.settings->setDenoiseEnabled(on)) : readyFuture();
}

QFuture<void> SettingsScreenState::setAudioInputDevice(const std::optional<QString>& deviceId) {
    // An empty id means the same as none. Passing "" therefore logs "(default)" and sends nullopt
    // to both the orchestrator and the store.
    const std::optional<QString> id = deviceId && !deviceId->isEmpty() ? deviceId : std::nullopt;
    say(QStringLiteral("[settings] audio_input_device: ") + id.value_or(QStringLiteral("(default)")));
    audioInputDevice = id;
    emitChanged();
    if (auto o = services_.orchestrator) o->setAudioInputDevice(id);
    return services_.settings ? stored(services_.settings->setAudioInputDevice(id)) : readyFuture();
}

QFuture<void> SettingsScreenState::setRecordingSound(bool on) {
    say(QStringLiteral("[settings] recording_sound_enabled toggled: ") + boolText(on));
    recordingSound = on;
    emitChanged();
    if (auto o = services_.orchestrator) o->setRecordingSoundEnabled(on);
    return services_.settings ? stored(services_.settings->setRecordingSoundEnabled(on)) : readyFuture();
}

QFuture<void> SettingsScreenState::setNotificationSound(bool on) {
    say(QStringLiteral("[settings] notification_sound_enabled toggled: ") + boolText(on));
    notificationSound = on;
    emitChanged();
    if (auto o = services_.orchestrator) o->setNotificationSoundEnabled(on);
    return services_.settings ? stored(services_.settings->setNotificationSoundEnabled(on)) : readyFuture();
}

QFuture<void> SettingsScreenState::setAudioRetentionPolicy(AudioRetentionPolicy policy) {
    say(QStringLiteral("[settings] audio_retention_policy=") + enumName(policy));
    audioRetentionPolicy = policy;
    emitChanged();
    return services_.settings ? stored(services_.settings->setAudioRetentionPolicy(policy)) : readyFuture();
}

QFuture<void> SettingsScreenState::setAudioRetentionDays(int days) {
    say(QStringLiteral("[settings] audio_retention_days=") + QString::number(days));
    audioRetentionDays = days;
    emitChanged();
    return services_.settings ? stored(services_.settings->setAudioRetentionDays(days)) : readyFuture();
}

// ---- Overlay and appearance ----

QFuture<void> SettingsScreenState::setOverlayPillStyle(OverlayPillStylePreference style) {
    return [](SettingsScreenState* state, OverlayPillStylePreference style) -> CoTask {
        QPointer<SettingsScreenState> self = state;
        say(QStringLiteral("[settings] overlay_pill_style=") + enumName(style));
        // Compared before the field is overwritten; afterwards the old style is gone and picking
        // the same style again would restart the engine for nothing.
        const bool changed = style != state->overlayPillStyle;
        state->overlayPillStyle = style;
        state->emitChanged();
        if (auto settings = state->services_.settings) co_await settings->setOverlayPillStyle(style);
        if (!isShown(self)) co_return;
        // Realtime whisper decodes previews only for the pill that shows
        // them: the engine comes up again with the new style's.
        if (changed && state->engineType == SttEngineType::realtimeWhisper) {
            co_await state->switchSttEngine(state->engineType, true);
        }
    }(this, style);
}

QFuture<void> SettingsScreenState::setTranscriptPreviewLines(int lines) {
    say(QStringLiteral("[settings] overlay_transcript_preview_lines=") + QString::number(lines));
    transcriptPreviewLines = std::clamp(lines, 1, 4);
    emitChanged();
    return services_.settings ? stored(services_.settings->setOverlayTranscriptPreviewLines(lines)) : readyFuture();
}

QFuture<void> SettingsScreenState::selectVisualizerStyle(VisualizerStyle style) {
    visualizerStyle = style;
    emitChanged();
    // The controller is handed the choice directly and nothing is written to the settings service
    // here; without a controller only the field changes.
    return services_.visualizer ? services_.visualizer->setStyle(style) : readyFuture();
}

QFuture<void> SettingsScreenState::selectBackgroundStyle(BackgroundStyle style) {
    backgroundStyle = style;
    emitChanged();
    return services_.background ? services_.background->setStyle(style) : readyFuture();
}

// ---- Hotkeys and output ----

QString SettingsScreenState::combinationFor(HotkeyActivationMode mode) const {
    // Each mode keeps its own combination, so switching modes back and forth does not lose either
    // of them.
    return mode == HotkeyActivationMode::pushToTalk ? pushToTalkCombination : toggleCombination;
}

QFuture<void> SettingsScreenState::setToggleCombination(const QString& combination) {
    say(QStringLiteral("[settings] hotkey изменён: ") + combination);
    return registerHotkey(HotkeyAction::toggle, combination, HotkeyActivationMode::toggle);
}

QFuture<void> SettingsScreenState::setPushToTalkCombination(const QString& combination) {
    say(QStringLiteral("[settings] push-to-talk хоткей изменён: ") + combination);
    return registerHotkey(HotkeyAction::pushToTalk, combination, HotkeyActivationMode::pushToTalk);
}

QFuture<void> SettingsScreenState::setHotkeyActivationMode(HotkeyActivationMode mode) {
    say(QStringLiteral("[settings] режим хоткея изменён: ") + enumId(mode));
    // Registers the combination kept for the target mode. The field activationMode changes only
    // after success, so a refused switch leaves the control on the old mode.
    return registerHotkey(HotkeyAction::mode, combinationFor(mode), mode);
}

// Tries the system registration first and touches fields and settings only when it succeeds. On
// refusal it reports the reason and registers the previous hotkey again. The action tells which
// field, which setting and which message belong to the request.
QFuture<void> SettingsScreenState::registerHotkey(HotkeyAction action, QString combination, HotkeyActivationMode mode) {
    return [](SettingsScreenState* state, HotkeyAction action, QString combination, HotkeyActivationMode mode) -> CoTask {
        QPointer<SettingsScreenState> self = state;
        auto hotkeys = state->services_.hotkeys;
        auto port = state->services_.hotkeyPort;
        auto settings = state->services_.settings;
        // What runs now, to put back when the new registration is refused.
        const HotkeyActivationMode previousMode = state->activationMode;
        // Copied now because the fields may change during the waits below.
        const QString previousCombination = state->combinationFor(previousMode);
        // Stays false when there is no hotkey service, so that case takes the failure path too.
        bool ok = false;
        if (hotkeys) ok = co_await hotkeys->registerHotkey(combination, mode);
        // Read before the restore below, which makes another registration and could change the
        // last error.
        const std::optional<QString> error = port ? port->lastError() : std::nullopt;
        const QString quoted = u'"' + combination + u'"';
        if (!ok) {
            // Only the message depends on the screen; the restore after it runs even when the
            // route was closed during the wait.
            if (isShown(self)) state->failure(state->hotkeyFailureText(action == HotkeyAction::mode, quoted, error));
            // The refused registration took the old one down: put it back,
            // so the hotkey the control shows is the one that works.
            if (hotkeys && hotkeys->isInitialized()) {
                AppLog::debugPrint(QStringLiteral("[settings] hotkey restored: ") + previousCombination +
                                   QStringLiteral(" (mode=") + enumId(previousMode) + u')');
                // Uses local copies only, so it does not need the state to be alive. Its result is
                // not examined, and no second message appears.
                co_await hotkeys->registerHotkey(previousCombination, previousMode);
            }
            co_return;
        }
        if (!isShown(self)) co_return;
        // Exactly one field follows the action. A new push-to-talk combination, for example,
        // leaves the toggle combination and the mode as they were.
        switch (action) {
        case HotkeyAction::toggle: state->toggleCombination = combination; break;
        case HotkeyAction::pushToTalk: state->pushToTalkCombination = combination; break;
        case HotkeyAction::mode: state->activationMode = mode; break;
        }
        state->emitChanged();
        if (settings) {
            if (action == HotkeyAction::toggle) co_await settings->setHotkeyCombination(combination);
            else if (action == HotkeyAction::pushToTalk) co_await settings->setPushToTalkCombination(combination);
            else co_await settings->setHotkeyActivationMode(mode);
        }
        // The success text needs the state for its language and host, so the check is repeated
        // after the write.
        if (!isShown(self)) co_return;
        QString text;
        if (action == HotkeyAction::toggle) {
            text = state->tr2(QStringLiteral("Hotkey set: "), QStringLiteral("Хоткей установлен: ")) + combination;
        } else if (action == HotkeyAction::pushToTalk) {
            text = state->tr2(QStringLiteral("Push-to-talk hotkey set: "), QStringLiteral("Push-to-talk хоткей установлен: ")) +
                   combination;
        } else if (mode == HotkeyActivationMode::pushToTalk) {
            text = state->tr2(QStringLiteral("Push-to-talk enabled: hold "), QStringLiteral("Push-to-talk включён: удерживайте ")) +
                   quoted;
        } else {
            text = state->tr2(QStringLiteral("Toggle mode enabled: "), QStringLiteral("Переключение включено: ")) + quoted;
        }
        state->notice(text, 2000);
    }(this, action, std::move(combination), mode);
}

// Chooses among four texts. A message from the port is shown as it is; without one the general
// advice about keyboard access takes its place. A failed mode switch without a port message also
// names the combination, since the user did not type it just then.
QString SettingsScreenState::hotkeyFailureText(bool modeSwitch, const QString& quoted,
                                               const std::optional<QString>& error) const {
    if (modeSwitch) {
        if (error) return tr2(QStringLiteral("Couldn't switch modes: "), QStringLiteral("Не удалось переключить режим: ")) + *error;
        return tr2(QStringLiteral("Couldn't switch modes — hotkey ") + quoted + QStringLiteral(" failed to register. ") + kCheckEnglish,
                   QStringLiteral("Не удалось переключить режим — хоткей ") + quoted + QStringLiteral(" не зарегистрировался. ") +
                       kCheckRussian);
    }
    if (error) return tr2(QStringLiteral("Couldn't set the hotkey: "), QStringLiteral("Не удалось установить хоткей: ")) + *error;
    return tr2(QStringLiteral("Couldn't set the hotkey. ") + kCheckEnglish, QStringLiteral("Не удалось установить хоткей. ") + kCheckRussian);
}

QFuture<void> SettingsScreenState::setAutoPaste(bool on) {
    autoPaste = on;
    emitChanged();
    return services_.autoPaste ? services_.autoPaste->setEnabled(on) : readyFuture();
}

// ---- Language model ----

QFuture<void> SettingsScreenState::saveLlmSelection(bool enabled, const std::optional<QString>& path,
                                                    const std::optional<QString>& name) {
    // Takes the settings service instead of the state, and copies of the path and name, so the
    // writes go on to the end even if the screen is destroyed meanwhile.
    return [](std::shared_ptr<SettingsService> settings, bool enabled, std::optional<QString> path,
              std::optional<QString> name) -> CoTask {
        if (!settings) co_return;
        co_await settings->setLlmEnabled(enabled);
        // An absent path is written as such and clears the stored one, while an absent name skips
        // its write and leaves the stored name alone.
        co_await settings->setLlmModelPath(path);
        if (name) co_await settings->setLlmModelName(name);
    }(services_.settings, enabled, path, name);
}

QFuture<void> SettingsScreenState::applyLlmModelPath(const QString& path, const std::optional<QString>& name) {
    return [](SettingsScreenState* state, QString path, std::optional<QString> name) -> CoTask {
        QPointer<SettingsScreenState> self = state;
        auto llm = state->services_.llm;
        // Read up front and stored again unchanged: choosing a file does not turn the language
        // model on or off.
        const bool enabled = llm ? llm->enabled() : false;
        // An empty path is a valid request to clear the model: error, coordinator path and display
        // name are reset, and no file check runs.
        if (path.isEmpty()) {
            state->llmModelPathError.reset();
            if (llm) {
                llm->modelPath.reset();
                llm->setModelDisplayName(std::nullopt);
            }
            state->emitChanged();
            co_await state->saveLlmSelection(enabled, std::nullopt, std::nullopt);
            co_return;
        }
        // A directory fails this test as well as a missing file. The coordinator and the store
        // keep the previous model.
        if (!QFileInfo(path).isFile()) {
            state->llmModelPathError = state->tr2(QStringLiteral("File not found"), QStringLiteral("Файл не найден"));
            state->emitChanged();
            co_return;
        }
        // The question about size needs the device profile and the loaded list, and the path must
        // be in that list. A file from elsewhere is applied without asking, because its size is
        // not looked up here.
        if (state->deviceProfile && state->llmModels) {
            const auto& models = *state->llmModels;
            const auto entry = std::find_if(models.begin(), models.end(), [&](const LlmModelFile& m) { return m.path == path; });
            if (entry != models.end() && isHeavyFor(*state->deviceProfile, entry->sizeBytes)) {
                const bool confirmed = co_await state->services_.confirmHeavyModel();
                // A refusal or a closed screen ends here, before the coordinator, the store or the
                // error text is touched.
                if (!confirmed || !isShown(self)) co_return;
            }
        }
        state->llmModelPathError.reset();
        // A name given by the caller wins; otherwise one is derived from the path.
        const QString display = name.value_or(llmDisplayName(path));
        if (llm) {
            llm->modelPath = path;
            llm->setModelDisplayName(display);
        }
        state->emitChanged();
        co_await state->saveLlmSelection(enabled, path, display);
        // Loading starts only after the selection is stored, and detached, so the returned future
        // does not wait for it. After this wait only locals are used, which is why isShown() is
        // not asked.
        if (llm && llm->enabled()) UncaughtErrors::detach(llm->preInit(path));
    }(this, path, name);
}

QFuture<void> SettingsScreenState::downloadDefaultLlmModel() {
    // One download at a time: a second request while one runs finishes at once and does not
    // disturb it.
    if (llmDownloading || !services_.downloadLlm) return readyFuture();
    return [](SettingsScreenState* state) -> CoTask {
        QPointer<SettingsScreenState> self = state;
        // Each run has its own token, held both here and in downloadToken_. The run can then tell
        // its own cancellation apart from the state of a newer download.
        auto token = std::make_shared<CancelToken>();
        state->downloadToken_ = token;
        state->llmDownloading = true;
        state->llmDownloadProgress = 0;
        state->llmDownloadError.reset();
        state->emitChanged();
        auto progress = [self, token](qint64 received, qint64 total) {
            // A total of zero or less means the size is unknown, and the division is skipped.
            // Reports that arrive after a cancel are dropped, so they cannot overwrite the reset
            // progress.
            if (total <= 0 || !isShown(self) || token->isCancelled()) return;
            // With 50 of 200 bytes received the progress is 0.25.
            self->llmDownloadProgress = double(received) / double(total);
            self->emitChanged();
        };
        std::optional<QString> path;
        std::optional<QString> error;
        // The error is kept in a variable and handled after the catch, so that the closed and
        // cancelled checks come first for success and failure alike.
        try {
            path = co_await state->services_.downloadLlm(std::move(progress), token);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        // A cancelled run changes nothing: the cancel reset the state, and a
        // newer download may be under way.
        if (!isShown(self) || token->isCancelled()) co_return;
        // The run is over, so closing the screen later has no download to cancel.
        state->downloadToken_.reset();
        if (path) {
            auto llm = state->services_.llm;
            const bool enabled = llm ? llm->enabled() : false;
            const QString name = DefaultLlmModel::displayName();
            state->llmModelPathField = *path;
            if (llm) {
                llm->modelPath = *path;
                llm->setModelDisplayName(name);
            }
            // Cleared before the writes, so the view shows the download as finished without
            // waiting for storage.
            state->llmDownloading = false;
            state->emitChanged();
            co_await state->saveLlmSelection(enabled, *path, name);
            if (llm && llm->enabled()) UncaughtErrors::detach(llm->preInit(*path));
            co_return;
        }
        // Also reached when the call returned no path and threw nothing; the error is then empty
        // and the view merely leaves the downloading state.
        state->llmDownloadError = error;
        state->llmDownloading = false;
        state->emitChanged();
    }(this);
}

void SettingsScreenState::cancelLlmDownload() {
    // Moved out first, so the member is already empty when cancel() runs and a new download can
    // set its own token.
    auto token = std::move(downloadToken_);
    downloadToken_.reset();
    if (token) token->cancel();  // the transfer stops and removes nothing by itself
    // Comes after the cancel, so the transfer has been told to stop before its partial file is
    // deleted.
    if (services_.deletePartialLlmDownload) services_.deletePartialLlmDownload();
    // Reset here because the cancelled run returns without touching these fields.
    llmDownloading = false;
    llmDownloadProgress = 0;
    emitChanged();
}

QFuture<void> SettingsScreenState::refreshLlmModels() {
    return [](SettingsScreenState* state) -> CoTask {
        QPointer<SettingsScreenState> self = state;
        if (!state->services_.listLlmModels) co_return;
        state->llmModelsLoading = true;
        state->emitChanged();
        QList<LlmModelFile> models = co_await state->services_.listLlmModels();
        // A closed screen leaves the loading flag set, which has no effect as nothing is shown any
        // more.
        if (!isShown(self)) co_return;
        state->llmModels = std::move(models);
        // List and flag change together before one signal, so the view does not see an idle state
        // with the old list.
        state->llmModelsLoading = false;
        state->emitChanged();
    }(this);
}

// ---- Engine switches ----

QFuture<void> SettingsScreenState::switchSttEngine(SttEngineType type, bool force) {
    // An unforced request is dropped for the current type or while a switch runs. Forced ones,
    // used after a setting changed, go on and may wait their turn.
    if (!force && (type == engineType || engineSwitching)) return readyFuture();
    // A snapshot of type, model and prompt. Comparing all three lets a forced request with a new
    // model count as different from the running one.
    SwitchRequest request{type, whisperModel, domainPrompt};
    if (engineSwitching) {
        // Forced during a switch: wait for it, unless it is the same switch.
        if (runningSwitch_ && *runningSwitch_ == request) {
            // The latest wish equals what is already running, so a waiting request is outdated. If
            // A runs, B waits and A is asked for again, B is dropped and the engine ends on A.
            if (waitingSwitch_) waitingSwitch_.reset();
            return readyFuture();
        }
        // One slot, last request wins: if B and then C arrive while A runs, B is never started.
        // The returned future is already finished and does not wait for the switch.
        waitingSwitch_ = request;
        return readyFuture();
    }
    return runSwitches(request);
}

// Runs the first request and then whatever waits in the slot, until the slot is empty.
// engineSwitching stays true for the whole loop, so requests made meanwhile are queued rather than
// started beside it.
QFuture<void> SettingsScreenState::runSwitches(SwitchRequest first) {
    return [](SettingsScreenState* state, SwitchRequest request) -> CoTask {
        QPointer<SettingsScreenState> self = state;
        state->engineSwitching = true;
        while (true) {
            // Taken anew in each round, after reportSwitch() has corrected engineType, so a failed
            // later switch returns to the engine left by the round before it.
            const SttEngineType previous = state->engineType;
            // Shown as chosen before the switch has worked; reportSwitch() puts the field right if
            // it falls back or fails.
            state->engineType = request.type;
            state->runningSwitch_ = request;
            state->emitChanged();
            EngineSwitchResult result;
            if (state->services_.switchEngine) {
                result = co_await state->services_.switchEngine(request.type, request.domainPrompt, request.model);
            } else {
                // With no switcher the round becomes an ordinary failure, so the previous type
                // comes back and the user sees an error.
                result.kind = EngineSwitchResult::Kind::SwitchFailed;
                result.error = QStringLiteral("no engine switcher");
            }
            if (!isShown(self)) co_return;
            state->reportSwitch(result, previous);
            if (!state->waitingSwitch_) break;
            // Copied out and cleared before the next round, so the slot is free for a request that
            // arrives during it.
            request = *state->waitingSwitch_;
            state->waitingSwitch_.reset();
        }
        state->runningSwitch_.reset();
        // Cleared once, after the last round; from then on unforced switches are accepted again.
        state->engineSwitching = false;
        state->emitChanged();
    }(this, first);
}

void SettingsScreenState::reportSwitch(const EngineSwitchResult& result, SttEngineType previous) {
    // Kept aside because the cases below overwrite engineType, while the messages still need the
    // type that was asked for.
    const SttEngineType type = engineType;
    switch (result.kind) {
    case EngineSwitchResult::Kind::SwitchSucceeded:
        say(QStringLiteral("[settings] STT переключён на ") + enumName(type));
        break;
    case EngineSwitchResult::Kind::SwitchFellBack: {
        say(QStringLiteral("[settings] STT: ") + enumName(result.requested) + QStringLiteral(" недоступен, используется ") +
            enumName(result.actual));
        // The fallback engine is the one running now, so the field takes that type and not the
        // previous one.
        engineType = result.actual;
        emitChanged();
        const QString requested = SttEngineRegistry::displayName(result.requested);
        const QString actual = SttEngineRegistry::displayName(result.actual);
        notice(tr2(requested + QStringLiteral(" unavailable — using ") + actual + u'.',
                   requested + QStringLiteral(" недоступен — используется ") + actual + u'.'),
               4000);
        break;
    }
    case EngineSwitchResult::Kind::SwitchNoConfig: {
        say(QStringLiteral("[settings] Модели для ") + enumName(type) + QStringLiteral(" не найдены"));
        // No model was found for the requested type, so the selection goes back to the engine
        // shown before this round.
        engineType = previous;
        emitChanged();
        const QString name = SttEngineRegistry::displayName(type);
        notice(tr2(name + QStringLiteral(": model not downloaded yet. Download it in the \"Models\" section below."),
                   name + QStringLiteral(": модель ещё не загружена. Скачайте её в секции «Модели» ниже.")),
               4000);
        break;
    }
    case EngineSwitchResult::Kind::SwitchFailed:
        say(QStringLiteral("[settings] Ошибка смены STT: ") + result.error);
        engineType = previous;
        emitChanged();
        notice(tr2(QStringLiteral("Error: "), QStringLiteral("Ошибка: ")) + result.error, 4000);
        break;
    }
}

QFuture<void> SettingsScreenState::changeWhisperModel(const std::optional<QString>& modelId) {
    // Asking for the same model does nothing, and during a switch a new model is refused rather
    // than queued. Two empty optionals count as equal.
    if (modelId == whisperModel || engineSwitching) return readyFuture();
    return [](SettingsScreenState* state, std::optional<QString> id) -> CoTask {
        QPointer<SettingsScreenState> self = state;
        state->whisperModel = id;
        state->emitChanged();
        if (auto settings = state->services_.settings) co_await settings->setWhisperModel(id);
        if (!isShown(self)) co_return;
        // Read after the write and not before, as the engine may have been switched during the
        // wait.
        const SttEngineType type = state->engineType;
        // For these two types the engine is restarted with the new model. For another type the
        // choice is only stored, and a later switch picks it up from the field.
        if (type == SttEngineType::whisper || type == SttEngineType::realtimeWhisper) {
            co_await state->switchSttEngine(type, true);
        }
    }(this, modelId);
}

// ---- Navigation ----

void SettingsScreenState::toggleSidebar() {
    sidebarCollapsed = !sidebarCollapsed;
    emitChanged();
}

// The order matters: changed makes the screen bring back the general page, and only then is the
// scroll asked for, since scrollToSection() does nothing while the advanced tab is up.
void SettingsScreenState::selectSection(SettingsSectionId section) {
    showAdvanced = false;
    highlightedSection = section;
    emitChanged();
    Q_EMIT scrollToSectionRequested(section);
}

void SettingsScreenState::selectAdvanced() {
    say(QStringLiteral("[ui-settings] advanced pane selected"));
    // The highlighted section is left as it was, so it is still there when the general page
    // returns.
    showAdvanced = true;
    emitChanged();
}

void SettingsScreenState::highlight(SettingsSectionId section) {
    // Scrolling calls this for each step. Returning on an unchanged section avoids a rebuild per
    // step and ends the circle in which a rebuild moves the scroll bar and leads back here.
    if (showAdvanced || section == highlightedSection) return;
    highlightedSection = section;
    emitChanged();
}

void SettingsScreenState::setShowAdvanced(bool on) {
    showAdvanced = on;
    emitChanged();
}

}  // namespace varnel

/*
 * Gives the program typed access to its settings, supplying a default where a stored value is
 * missing or unknown. Ordinary settings are read straight from the preferences store on each call,
 * while the model path and name come from the cache sensitive_, which initialize() fills from the
 * encrypted store and setSensitive() keeps current. Most setters go through a small helper that
 * writes and then emits changed(), so listeners can read the new state in their slot. initialize()
 * has to run before the two cached settings are read, and resolveTranscriptionModeDefault() fixes
 * a start mode when none is stored.
 */
#include "core/settings/SettingsService.h"

#include "core/Async.h"
#include "core/Errors.h"
#include "core/ServiceLocator.h"
#include "core/settings/EncryptedPreferences.h"

#include <algorithm>
#include <exception>

namespace varnel {

namespace {

const QString kSettingsLogTag = QStringLiteral("settings");

void logSettings(const QString& text, int level = kLogDefault) {
    AppLog::log(QStringLiteral("[SettingsService] ") + text, kSettingsLogTag, QString(), QString(), level);
}

// Keys of this service.
const QString kTranscriptionMode = QStringLiteral("transcription_mode");
// These texts are the names used in the preferences file. Changing one makes values already saved
// under it read as absent, so the getters would fall back to their defaults.
const QString kDictationProcessingMode = QStringLiteral("dictation_processing_mode");
const QString kNotificationSound = QStringLiteral("notification_sound_enabled");
const QString kRecordingSound = QStringLiteral("recording_sound_enabled");
const QString kCaptureSource = QStringLiteral("capture_source");
const QString kAudioInputDevice = QStringLiteral("audio_input_device");
const QString kRetentionPolicy = QStringLiteral("audio_retention_policy");
const QString kRetentionDays = QStringLiteral("audio_retention_days");
const QString kLlmEnabled = QStringLiteral("llm_enabled");
const QString kRescoring = QStringLiteral("llm.rescoring_enabled");
const QString kLlmModelPath = QStringLiteral("llm_model_path");
const QString kLlmModelName = QStringLiteral("llm_model_name");
const QString kWhisperModel = QStringLiteral("whisper_model");
const QString kSttEngineType = QStringLiteral("stt_engine_type");
const QString kWhisperUiMode = QStringLiteral("whisper_ui_mode");
const QString kDomainPrompt = QStringLiteral("stt.domain_prompt_enabled");
// Written in camel case unlike the keys around it; restyling it would lose the choice already
// stored.
const QString kEngineAutoSwitch = QStringLiteral("engineAutoSwitch");
const QString kDenoise = QStringLiteral("denoise_enabled");
const QString kDebugNoRecordingEncryption = QStringLiteral("debug_disable_recording_encryption");
const QString kPreviewLines = QStringLiteral("overlay_transcript_preview_lines");
const QString kPillStyle = QStringLiteral("overlay_pill_style");
// Still in use: overlayPillStyleIn() reads it when no valid style is stored, and
// setOverlayPillStyle() keeps it in step.
const QString kPreviewEnabledLegacy = QStringLiteral("overlay_transcript_preview_enabled");
const QString kAutoPaste = QStringLiteral("auto_paste_enabled");
const QString kHotkey = QStringLiteral("hotkey_combination");
const QString kPushToTalk = QStringLiteral("hotkey.combination_push_to_talk");
const QString kActivationMode = QStringLiteral("hotkey.activation_mode");
const QString kPasteMethod = QStringLiteral("paste.method");
const QString kTypingTool = QStringLiteral("paste.typing_tool");
const QString kAutoSubmit = QStringLiteral("paste.auto_submit_key");
const QString kTrailingSpace = QStringLiteral("paste.append_trailing_space");
const QString kPasteDelay = QStringLiteral("paste.delay_ms");
const QString kClipboardHandling = QStringLiteral("paste.clipboard_handling");
const QString kExternalScript = QStringLiteral("paste.external_script_path");
const QString kTypeDelay = QStringLiteral("paste.direct_type_delay_ms");
const QString kWindowMethods = QStringLiteral("paste.window_methods");
const QString kUiLocale = QStringLiteral("ui.locale");
const QString kGpuPromptCount = QStringLiteral("gpu_discovery_prompt_shown_count");
const QString kAdvancedHint = QStringLiteral("advanced_settings_hint_dismissed");

// Absent and unknown ids both give the fallback, without a log line, so a caller cannot tell the
// two apart.
template <VarnelEnumWithIds E>
E fromIdOr(const std::optional<QString>& id, E fallback) {
    if (!id) return fallback;
    return enumFromId<E>(*id).value_or(fallback);
}

// Saturates instead of wrapping: a stored 3000000000 becomes 2147483647, where a plain cast could
// yield a negative number.
int clampInt(qint64 v) {
    return static_cast<int>(std::clamp<qint64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Store and cipher futures are finished on return.
}  // namespace

// Only takes hold of the two stores and reads nothing. Until initialize() runs, llmModelPath() and
// llmModelName() return none unless a setter has filled the cache.
SettingsService::SettingsService(std::shared_ptr<PreferencesStore> store, std::shared_ptr<EncryptedPreferences> encrypted,
                                 QObject* parent)
    : QObject(parent), store_(std::move(store)), encrypted_(std::move(encrypted)) {}

// ---------------------------------------------------------------- helpers

bool SettingsService::boolOr(const QString& key, bool fallback) const { return store_->getBool(key).value_or(fallback); }

// The fallback stands in for an absent key and for a value of another type, since the store
// converts nothing. An out-of-range number is clamped rather than replaced by the fallback.
int SettingsService::intOr(const QString& key, int fallback) const {
    const auto v = store_->getInt(key);
    return v ? clampInt(*v) : fallback;
}

// Emits changed() once the write has been answered, also when the answer is false. A failed future
// skips the continuation, so no signal is sent and the exception reaches the caller. As the
// futures passed in are already finished, the signal goes out before the setter returns, and slots
// run inside that call.
QFuture<bool> SettingsService::notifyAfter(QFuture<bool> write) {
    return write.then(QtFuture::Launch::Sync, [this](bool ok) {
        Q_EMIT changed();
        return ok;
    });
}

QFuture<bool> SettingsService::setBoolKey(const QString& key, bool value) { return notifyAfter(store_->setBool(key, value)); }
QFuture<bool> SettingsService::setIntKey(const QString& key, qint64 value) { return notifyAfter(store_->setInt(key, value)); }
QFuture<bool> SettingsService::setStringKey(const QString& key, const QString& value) {
    return notifyAfter(store_->setString(key, value));
}

// None always removes the key. What an empty text does depends on the caller: with emptyRemoves it
// removes the key as well, otherwise "" is stored and reads back as an empty string, not as none.
QFuture<bool> SettingsService::setOrRemove(const QString& key, const std::optional<QString>& value, bool emptyRemoves) {
    if (!value || (emptyRemoves && value->isEmpty())) return notifyAfter(store_->remove(key));
    return setStringKey(key, *value);
}

// Logs the key and the fallback taken, but leaves out the stored text that was not understood. The
// stored value itself is not corrected.
void SettingsService::warnInvalidEnum(const QString& key, const QString& fallbackName) const {
    logSettings(QStringLiteral("WARN invalid enum preference for key=") + key + QStringLiteral("; fallback=") + fallbackName,
            kLogWarn);
}

// Reads an enum id, whereas parseDictationProcessingMode() below expects an enum name. A setter
// has to store the form its reader expects, or the value would read as unknown and turn into the
// default.
CaptureSource SettingsService::captureSourceFromId(const std::optional<QString>& id) {
    return fromIdOr(id, CaptureSource::mic);
}
HotkeyActivationMode SettingsService::hotkeyActivationModeFromId(const std::optional<QString>& id) {
    return fromIdOr(id, HotkeyActivationMode::toggle);
}
WhisperUiMode SettingsService::whisperUiModeFromId(const std::optional<QString>& id) {
    return fromIdOr(id, WhisperUiMode::dictation);
}
// Without a name, or with one that matches no mode, the result is corrector.
DictationProcessingMode SettingsService::parseDictationProcessingMode(const std::optional<QString>& name) {
    if (!name) return DictationProcessingMode::corrector;
    return enumFromName<DictationProcessingMode>(*name).value_or(DictationProcessingMode::corrector);
}

// ---------------------------------------------------------------- dictation

TranscriptionMode SettingsService::transcriptionMode() const {
    return readEnum(kTranscriptionMode, TranscriptionMode::realtime);
}
// Stores the enum's name. Once the key exists, resolveTranscriptionModeDefault() leaves it alone,
// so an explicit choice is not replaced at start-up.
QFuture<bool> SettingsService::setTranscriptionMode(TranscriptionMode mode) {
    return setStringKey(kTranscriptionMode, enumName(mode));
}
// Returns the stored text unchecked and without a default; parseDictationProcessingMode() is what
// turns it into a mode.
std::optional<QString> SettingsService::dictationProcessingModeName() const {
    return store_->getString(kDictationProcessingMode);
}
// Takes any text; a name that matches no mode is stored too and takes effect as corrector when
// parsed.
QFuture<bool> SettingsService::setDictationProcessingMode(const QString& name) {
    return setStringKey(kDictationProcessingMode, name);
}
bool SettingsService::notificationSoundEnabled() const { return boolOr(kNotificationSound, true); }
QFuture<bool> SettingsService::setNotificationSoundEnabled(bool on) { return setBoolKey(kNotificationSound, on); }
bool SettingsService::recordingSoundEnabled() const { return boolOr(kRecordingSound, true); }
QFuture<bool> SettingsService::setRecordingSoundEnabled(bool on) { return setBoolKey(kRecordingSound, on); }
CaptureSource SettingsService::captureSource() const { return captureSourceFromId(store_->getString(kCaptureSource)); }
// Stored by id, because captureSource() resolves it with captureSourceFromId().
QFuture<bool> SettingsService::setCaptureSource(CaptureSource source) {
    return setStringKey(kCaptureSource, enumId(source));
}
std::optional<QString> SettingsService::audioInputDevice() const { return store_->getString(kAudioInputDevice); }
QFuture<bool> SettingsService::setAudioInputDevice(const std::optional<QString>& deviceId) {
    // An empty device id removes the key, so audioInputDevice() then gives none and callers need
    // not treat "" as a separate case.
    return setOrRemove(kAudioInputDevice, deviceId, true);
}
AudioRetentionPolicy SettingsService::audioRetentionPolicy() const {
    return readEnum(kRetentionPolicy, AudioRetentionPolicy::deleteAfterTranscription);
}
QFuture<bool> SettingsService::setAudioRetentionPolicy(AudioRetentionPolicy policy) {
    return setStringKey(kRetentionPolicy, enumName(policy));
}
// Gives 30 when nothing is stored. Neither this getter nor the setter limits the range, so zero or
// a negative number comes back as it was saved.
int SettingsService::audioRetentionDays() const { return intOr(kRetentionDays, 30); }
QFuture<bool> SettingsService::setAudioRetentionDays(int days) { return setIntKey(kRetentionDays, days); }

// ---------------------------------------------------------------- language model

bool SettingsService::llmEnabled() const { return boolOr(kLlmEnabled, false); }
QFuture<bool> SettingsService::setLlmEnabled(bool on) { return setBoolKey(kLlmEnabled, on); }
bool SettingsService::rescoringEnabled() const { return boolOr(kRescoring, false); }
QFuture<bool> SettingsService::setRescoringEnabled(bool on) { return setBoolKey(kRescoring, on); }
// Answered from memory, with no decryption on each call. A key missing from the cache and one
// cached as none both read as none.
std::optional<QString> SettingsService::llmModelPath() const { return sensitive_.value(kLlmModelPath); }
std::optional<QString> SettingsService::llmModelName() const { return sensitive_.value(kLlmModelName); }
QFuture<bool> SettingsService::setLlmModelPath(const std::optional<QString>& path) {
    return notifyAfter(setSensitive(kLlmModelPath, path));
}
QFuture<bool> SettingsService::setLlmModelName(const std::optional<QString>& name) {
    return notifyAfter(setSensitive(kLlmModelName, name));
}

// The cache has to be updated here, because the getters do not ask the encrypted store again;
// without the insert they would keep returning what initialize() read. This helper sends no
// signal, which is why both callers wrap it in notifyAfter().
QFuture<bool> SettingsService::setSensitive(const QString& key, const std::optional<QString>& value) {
    sensitive_.insert(key, value);
    if (!value) return encrypted_->remove(key);
    return encrypted_->setString(key, *value);
}

// Applies the three settings in order: enabled, path, name. A failed future in one step skips the
// later ones, while what was already written stays. A result of false does not stop the chain, as
// each step ignores the previous bool. Each write that completes emits changed() separately, so a
// listener may see the new path together with the old name.
QFuture<void> SettingsService::saveLlmSelection(bool enabled, const QString& modelPath,
                                                const std::optional<QString>& modelName) {
    auto settings = ServiceLocator::get<SettingsService>();
    return settings->setLlmEnabled(enabled)
        .then(QtFuture::Launch::Sync, [settings, modelPath](bool) { return settings->setLlmModelPath(modelPath); })
        .unwrap()
        .then(QtFuture::Launch::Sync, [settings, modelName](bool) -> QFuture<void> {
            // Without a name the stored one is left untouched; it is not removed.
            if (!modelName) return readyFuture();
            return settings->setLlmModelName(modelName).then(QtFuture::Launch::Sync, [](bool) {});
        })
        .unwrap();
}

// ---------------------------------------------------------------- engines

std::optional<QString> SettingsService::whisperModel() const { return store_->getString(kWhisperModel); }
// Only none clears the choice here; an empty id is stored as an empty string, unlike for the input
// device.
QFuture<bool> SettingsService::setWhisperModel(const std::optional<QString>& modelId) {
    return setOrRemove(kWhisperModel, modelId, false);
}
QFuture<bool> SettingsService::setSttEngineType(std::optional<SttEngineType> type) {
    // A set type is stored by its enum name, and none removes the key.
    return setOrRemove(kSttEngineType, type ? std::optional<QString>(enumName(*type)) : std::nullopt, false);
}
std::optional<QString> SettingsService::whisperUiModeId() const { return store_->getString(kWhisperUiMode); }
// The id is not checked when written; whisperUiModeFromId() maps an unknown one to dictation.
QFuture<bool> SettingsService::setWhisperUiMode(const QString& id) { return setStringKey(kWhisperUiMode, id); }
bool SettingsService::domainPromptEnabled() const { return boolOr(kDomainPrompt, true); }
QFuture<bool> SettingsService::setDomainPromptEnabled(bool on) { return setBoolKey(kDomainPrompt, on); }
bool SettingsService::engineAutoSwitch() const { return boolOr(kEngineAutoSwitch, false); }
QFuture<bool> SettingsService::setEngineAutoSwitch(bool on) { return setBoolKey(kEngineAutoSwitch, on); }
bool SettingsService::denoiseEnabled() const { return boolOr(kDenoise, true); }
QFuture<bool> SettingsService::setDenoiseEnabled(bool on) { return setBoolKey(kDenoise, on); }
bool SettingsService::debugDisableRecordingEncryption() const { return boolOr(kDebugNoRecordingEncryption, false); }
QFuture<bool> SettingsService::setDebugDisableRecordingEncryption(bool on) {
    return setBoolKey(kDebugNoRecordingEncryption, on);
}

// ---------------------------------------------------------------- overlay

int SettingsService::overlayTranscriptPreviewLines() const { return std::clamp(intOr(kPreviewLines, 3), 1, 4); }

// Limits the number before storing it, so 9 is saved as 4 and 0 as 1. The getter applies the same
// limits again, because the file may hold a number that did not come through this setter.
QFuture<bool> SettingsService::setOverlayTranscriptPreviewLines(int lines) {
    const int n = std::clamp(lines, 1, 4);
    return store_->setInt(kPreviewLines, n).then(QtFuture::Launch::Sync, [this, n](bool ok) {
        // Logs the limited number, not the one passed in. Like the signal, the line appears even
        // when the store answered false.
        logSettings(QStringLiteral("overlay transcript preview lines=") + QString::number(n));
        Q_EMIT changed();
        return ok;
    });
}

OverlayPillStylePreference SettingsService::overlayPillStyle() const { return overlayPillStyleIn(*store_); }

// Works on any store passed in, without needing a service instance. The style key wins when it
// holds a known name; an unknown name is logged and then treated as if it were absent, so the
// older on/off key decides.
OverlayPillStylePreference SettingsService::overlayPillStyleIn(const PreferencesStore& store) {
    if (const auto text = store.getString(kPillStyle)) {
        if (const auto style = enumFromName<OverlayPillStylePreference>(*text)) return *style;
        logSettings(QStringLiteral("WARN invalid enum preference for key=") + kPillStyle, kLogWarn);
    }
    // With no valid style, a stored true gives transcript; false, or no value at all, gives
    // compact.
    return store.getBool(kPreviewEnabledLegacy).value_or(false) ? OverlayPillStylePreference::transcript
                                                                : OverlayPillStylePreference::compact;
}

// Writes two keys, the style and the older on/off flag, so the fallback in overlayPillStyleIn()
// agrees with the choice: transcript sets the flag to true, any other style to false.
QFuture<bool> SettingsService::setOverlayPillStyle(OverlayPillStylePreference style) {
    const QString name = enumName(style);
    try {
        // Rethrows if the write failed. The catch then returns that error, the second key is not
        // attempted and changed() is not emitted.
        const bool first = finishedFutureResult(store_->setString(kPillStyle, name));
        const bool second = finishedFutureResult(store_->setBool(kPreviewEnabledLegacy, style == OverlayPillStylePreference::transcript));
        logSettings(QStringLiteral("overlay pill style=") + name);
        Q_EMIT changed();
        // True only if both writes were accepted. The signal above is sent once for the pair,
        // after both keys are set, so a listener does not see them disagree halfway through.
        return readyFuture(first && second);
    } catch (...) {
        return failedFuture<bool>(std::current_exception());
    }
}

// ---------------------------------------------------------------- hotkeys and paste

bool SettingsService::autoPasteEnabled() const { return boolOr(kAutoPaste, true); }
// The default applies only when no text is stored; an empty string that was saved is returned as
// it is.
QString SettingsService::hotkeyCombination() const {
    return store_->getString(kHotkey).value_or(QString::fromLatin1(kDefaultToggleCombination));
}
QFuture<bool> SettingsService::setHotkeyCombination(const QString& combination) {
    return setStringKey(kHotkey, combination);
}
// Falls back to "alt_r" and uses a key of its own, so changing the toggle combination leaves this
// one alone.
QString SettingsService::pushToTalkCombination() const {
    return store_->getString(kPushToTalk).value_or(QStringLiteral("alt_r"));
}
QFuture<bool> SettingsService::setPushToTalkCombination(const QString& combination) {
    return setStringKey(kPushToTalk, combination);
}
HotkeyActivationMode SettingsService::hotkeyActivationMode() const {
    return hotkeyActivationModeFromId(store_->getString(kActivationMode));
}
QFuture<bool> SettingsService::setHotkeyActivationMode(HotkeyActivationMode mode) {
    return setStringKey(kActivationMode, enumId(mode));
}

// Builds a copy from the current values; settings changed afterwards do not reach an options
// object already handed out. Each field falls back by itself, so one unknown id costs only that
// field, and it does so without a warning.
PasteOptions SettingsService::pasteOptions() const {
    PasteOptions o;
    o.method = fromIdOr(store_->getString(kPasteMethod), PasteMethod::clipboardCtrlV);
    o.typingTool = fromIdOr(store_->getString(kTypingTool), TypingTool::auto_);
    o.autoSubmitKey = fromIdOr(store_->getString(kAutoSubmit), AutoSubmitKey::none);
    o.appendTrailingSpace = boolOr(kTrailingSpace, false);
    // 60 ms when nothing is stored; a saved value is passed on without a range check beyond that
    // of int.
    o.pasteDelayMs = intOr(kPasteDelay, 60);
    o.clipboardHandling = fromIdOr(store_->getString(kClipboardHandling), ClipboardHandling::dontModify);
    o.externalScriptPath = store_->getString(kExternalScript);
    o.directTypeDelayMs = intOr(kTypeDelay, 0);
    // An absent table is parsed as empty text, so the parser needs no special case for it.
    o.methodsByClass = PasteOptions::parseMethodsByClass(store_->getString(kWindowMethods).value_or(QString()));
    return o;
}
QFuture<bool> SettingsService::setPasteMethod(PasteMethod method) { return setStringKey(kPasteMethod, enumId(method)); }
QFuture<bool> SettingsService::setTypingTool(TypingTool tool) { return setStringKey(kTypingTool, enumId(tool)); }
QFuture<bool> SettingsService::setAutoSubmitKey(AutoSubmitKey key) { return setStringKey(kAutoSubmit, enumId(key)); }
QFuture<bool> SettingsService::setAppendTrailingSpace(bool on) { return setBoolKey(kTrailingSpace, on); }
QFuture<bool> SettingsService::setPasteDelayMs(int ms) { return setIntKey(kPasteDelay, ms); }
QFuture<bool> SettingsService::setClipboardHandling(ClipboardHandling handling) {
    return setStringKey(kClipboardHandling, enumId(handling));
}
// An empty path removes the key, so pasteOptions() carries no script path rather than an empty
// one.
QFuture<bool> SettingsService::setExternalScriptPath(const std::optional<QString>& path) {
    return setOrRemove(kExternalScript, path, true);
}
QFuture<bool> SettingsService::setDirectTypeDelayMs(int ms) { return setIntKey(kTypeDelay, ms); }
// The rows are saved as typed; parsing happens each time pasteOptions() is called.
QFuture<bool> SettingsService::setWindowPasteMethods(const QString& rows) { return setStringKey(kWindowMethods, rows); }

// ---------------------------------------------------------------- appearance and hints

std::optional<QString> SettingsService::uiLocale() const { return store_->getString(kUiLocale); }

// The signal is emitted from this continuation because persistString() does not send one. It also
// goes out when the write was refused, after the error line has been logged.
QFuture<void> SettingsService::setUiLocale(const QString& code) {
    return persistString(kUiLocale, code).then(QtFuture::Launch::Sync, [this](bool) { Q_EMIT changed(); });
}

// Logs a refused write, that is a result of false. A failed future bypasses the continuation and
// passes its exception on without this log line.
QFuture<bool> SettingsService::persistString(const QString& key, const QString& text) {
    return store_->setString(key, text).then(QtFuture::Launch::Sync, [key](bool ok) {
        if (!ok) logSettings(QStringLiteral("ERROR failed to persist key=") + key, kLogError);
        return ok;
    });
}

int SettingsService::gpuDiscoveryPromptShownCount() const { return intOr(kGpuPromptCount, 0); }
QFuture<bool> SettingsService::incrementGpuDiscoveryPromptShownCount() {
    // Reads the current count and stores one more; an absent count is taken as 0, so the first
    // call stores 1.
    return setIntKey(kGpuPromptCount, store_->getInt(kGpuPromptCount).value_or(0) + 1);
}
bool SettingsService::advancedSettingsHintDismissed() const { return boolOr(kAdvancedHint, false); }
// Only sets the flag; this service has no setter that brings the hint back.
QFuture<bool> SettingsService::dismissAdvancedSettingsHint() { return setBoolKey(kAdvancedHint, true); }

// ---------------------------------------------------------------- start-up

QFuture<void> SettingsService::initialize() {
    // Later calls return without reading again. They need not refresh anything, since
    // setSensitive() updates the cache with each change made through this service.
    if (initialized_) return readyFuture();
    for (const QString& key : {kLlmModelPath, kLlmModelName}) {
        // Each key has its own try block, so a path that cannot be read does not prevent the name
        // from being loaded.
        try {
            sensitive_.insert(key, finishedFutureResult(encrypted_->getString(key)));
        } catch (const std::exception& e) {
            logSettings(QStringLiteral("initialize(") + key + QStringLiteral(") error: ") + errorText(e));
            // A value that cannot be read is cached as none and start-up goes on. The stored entry
            // is not removed.
            sensitive_.insert(key, std::nullopt);
        }
    }
    initialized_ = true;
    // The count is of cache entries, including those that hold none, so it does not tell how many
    // values were actually found.
    logSettings(QStringLiteral("initialized (encrypted=true, cached=") + QString::number(sensitive_.size()) +
            QStringLiteral(")"));
    return readyFuture();
}

// Picks and stores a transcription mode when none is stored yet. An existing database leads
// straight to realtime; otherwise the device profile decides, and a detection that fails ends in
// batch. Because the result is stored, the detection is not repeated at the next start. The
// continuations hold this, so the service must outlive the detection.
QFuture<void> SettingsService::resolveTranscriptionModeDefault(DeviceProfileSource deviceProfile, bool preExistingDb) {
    // Checks only that the key is present, so a stored text that matches no mode also counts as a
    // choice and is left alone.
    if (store_->contains(kTranscriptionMode)) return readyFuture();
    auto write = [this, preExistingDb](TranscriptionMode mode) {
        const QString name = enumName(mode);
        // Reading the result makes a failed write throw here, before the log line below could
        // claim that the default was resolved.
        finishedFutureResult(store_->setString(kTranscriptionMode, name));
        logSettings(QStringLiteral("transcriptionMode default resolved: ") + name + QStringLiteral(" (preExistingDb=") +
                (preExistingDb ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(")"));
    };
    if (preExistingDb) {
        // The same mode that transcriptionMode() falls back to, so an existing installation sees
        // no change; storing it makes that explicit. The device is not examined at all.
        write(TranscriptionMode::realtime);
        return readyFuture();
    }
    auto detectFailed = [write](const QString& error) {
        logSettings(QStringLiteral("deviceProfile detect failed, fallback batch: ") + error);
        write(TranscriptionMode::batch);
    };
    QFuture<DeviceProfile> detected;
    try {
        // Thrown inside the try block so that a missing source follows the same path as a failing
        // one: a log line, then batch.
        if (!deviceProfile) throw StateError(QStringLiteral("no device profile source"));
        detected = deviceProfile();
    } catch (const std::exception& e) {
        detectFailed(errorText(e));
        return readyFuture();
    }
    // The detection may finish later, so its outcome is handled in continuations. The handler for
    // std::exception must come first because it has the text to log; the one without a parameter
    // catches whatever is left.
    return detected
        .then(QtFuture::Launch::Sync,
              [write](DeviceProfile profile) {
                  // Only a lowEnd profile gets batch; every other profile gets realtime.
                  write(profile == DeviceProfile::lowEnd ? TranscriptionMode::batch : TranscriptionMode::realtime);
              })
        .onFailed([detectFailed](const std::exception& e) { detectFailed(errorText(e)); })
        .onFailed([detectFailed] { detectFailed(QStringLiteral("unknown error")); });
}

}  // namespace varnel

#pragma once

#include "core/AppLog.h"
#include "core/enums/Enums.h"
#include "core/settings/PasteOptions.h"
#include "core/settings/PreferencesStore.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace varnel {

class EncryptedPreferences;

// The typed front of the preferences store: every user setting by key, with
// its default and stored form (enumerations by name or by id). Getters are
// synchronous; setters write, then emit changed() once (also when the value
// did not change). A store write that does not persist gives false; a raising
// write fails the future and notifies nothing.
//
// The two sensitive values ("llm_model_path", "llm_model_name") live in a
// cache filled by initialize() and are stored through EncryptedPreferences.
// Log lines: tag "settings", texts beginning "[SettingsService] ".
class SettingsService : public QObject {
    Q_OBJECT
public:
    // The machine's device class, detected asynchronously; may fail.
    using DeviceProfileSource = std::function<QFuture<DeviceProfile>()>;

    SettingsService(std::shared_ptr<PreferencesStore> store, std::shared_ptr<EncryptedPreferences> encrypted,
                    QObject* parent = nullptr);

    // The store it is built on, for the services that keep their own keys.
    PreferencesStore& store() const { return *store_; }
    std::shared_ptr<PreferencesStore> storePtr() const { return store_; }
    // Emits changed() (for callers that write the store directly).
    void notifyListeners() { Q_EMIT changed(); }
    bool isInitialized() const { return initialized_; }

    // ---- dictation
    TranscriptionMode transcriptionMode() const;
    QFuture<bool> setTranscriptionMode(TranscriptionMode mode);
    std::optional<QString> dictationProcessingModeName() const;
    QFuture<bool> setDictationProcessingMode(const QString& name);
    bool notificationSoundEnabled() const;
    QFuture<bool> setNotificationSoundEnabled(bool on);
    bool recordingSoundEnabled() const;
    QFuture<bool> setRecordingSoundEnabled(bool on);
    CaptureSource captureSource() const;
    QFuture<bool> setCaptureSource(CaptureSource source);
    std::optional<QString> audioInputDevice() const;
    QFuture<bool> setAudioInputDevice(const std::optional<QString>& deviceId);  // none or "" removes
    AudioRetentionPolicy audioRetentionPolicy() const;
    QFuture<bool> setAudioRetentionPolicy(AudioRetentionPolicy policy);
    int audioRetentionDays() const;
    QFuture<bool> setAudioRetentionDays(int days);

    // ---- language model
    bool llmEnabled() const;
    QFuture<bool> setLlmEnabled(bool on);
    bool rescoringEnabled() const;
    QFuture<bool> setRescoringEnabled(bool on);
    std::optional<QString> llmModelPath() const;  // the sensitive cache only
    QFuture<bool> setLlmModelPath(const std::optional<QString>& path);
    std::optional<QString> llmModelName() const;
    QFuture<bool> setLlmModelName(const std::optional<QString>& name);

    // ---- engines
    std::optional<QString> whisperModel() const;
    QFuture<bool> setWhisperModel(const std::optional<QString>& modelId);
    QFuture<bool> setSttEngineType(std::optional<SttEngineType> type);
    std::optional<QString> whisperUiModeId() const;
    QFuture<bool> setWhisperUiMode(const QString& id);
    bool domainPromptEnabled() const;
    QFuture<bool> setDomainPromptEnabled(bool on);
    bool engineAutoSwitch() const;
    QFuture<bool> setEngineAutoSwitch(bool on);
    bool denoiseEnabled() const;
    QFuture<bool> setDenoiseEnabled(bool on);
    bool debugDisableRecordingEncryption() const;
    QFuture<bool> setDebugDisableRecordingEncryption(bool on);

    // ---- overlay
    int overlayTranscriptPreviewLines() const;  // clamped to 1..4
    QFuture<bool> setOverlayTranscriptPreviewLines(int lines);
    OverlayPillStylePreference overlayPillStyle() const;
    QFuture<bool> setOverlayPillStyle(OverlayPillStylePreference style);

    // ---- hotkeys and paste
    bool autoPasteEnabled() const;
    // The toggle combination start-up registers when none is stored, and
    // what the settings show then.
    static constexpr const char* kDefaultToggleCombination = "ctrl+alt+space";
    QString hotkeyCombination() const;
    QFuture<bool> setHotkeyCombination(const QString& combination);
    QString pushToTalkCombination() const;
    QFuture<bool> setPushToTalkCombination(const QString& combination);
    HotkeyActivationMode hotkeyActivationMode() const;
    QFuture<bool> setHotkeyActivationMode(HotkeyActivationMode mode);
    PasteOptions pasteOptions() const;
    QFuture<bool> setPasteMethod(PasteMethod method);
    QFuture<bool> setTypingTool(TypingTool tool);
    QFuture<bool> setAutoSubmitKey(AutoSubmitKey key);
    QFuture<bool> setAppendTrailingSpace(bool on);
    QFuture<bool> setPasteDelayMs(int ms);
    QFuture<bool> setClipboardHandling(ClipboardHandling handling);
    QFuture<bool> setExternalScriptPath(const std::optional<QString>& path);  // none or "" removes
    QFuture<bool> setDirectTypeDelayMs(int ms);
    // "paste.window_methods": rows "class=method" (see PasteOptions).
    QFuture<bool> setWindowPasteMethods(const QString& rows);

    // ---- appearance and hints
    std::optional<QString> uiLocale() const;
    // Writes through persistString (a write that does not persist is logged),
    // then notifies.
    QFuture<void> setUiLocale(const QString& code);
    int gpuDiscoveryPromptShownCount() const;
    QFuture<bool> incrementGpuDiscoveryPromptShownCount();
    bool advancedSettingsHintDismissed() const;
    QFuture<bool> dismissAdvancedSettingsHint();

    // Reads an enumeration stored by name; absent gives the fallback silently,
    // a text naming none of the values gives it with a WARN line (the stored
    // text stays).
    template <VarnelEnum E>
    E readEnum(const std::vector<E>& values, const QString& key, E fallback) const {
        const auto text = store_->getString(key);
        if (!text) return fallback;
        for (E v : values) {
            if (enumName(v) == *text) return v;
        }
        warnInvalidEnum(key, enumName(fallback));
        return fallback;
    }
    template <VarnelEnum E>
    E readEnum(const QString& key, E fallback) const {
        return readEnum(enumValues<E>(), key, fallback);
    }

    // Fills the sensitive cache once.
    QFuture<void> initialize();
    // First run only: writes "transcription_mode" (realtime with a history
    // database from before, else batch on a low-end device). No notification.
    QFuture<void> resolveTranscriptionModeDefault(DeviceProfileSource deviceProfile, bool preExistingDb);
    // Puts the value into the cache at once, then stores it encrypted (none
    // removes). Does not notify.
    QFuture<bool> setSensitive(const QString& key, const std::optional<QString>& value);
    // Writes a text; logs "[SettingsService] ERROR failed to persist key=<key>"
    // when the store did not persist it. Does not notify.
    QFuture<bool> persistString(const QString& key, const QString& text);
    // setLlmEnabled, setLlmModelPath and, with a name, setLlmModelName on the
    // registered service.
    static QFuture<void> saveLlmSelection(bool enabled, const QString& modelPath,
                                          const std::optional<QString>& modelName = std::nullopt);

    // Stored text → value with the table's default; they never warn.
    static CaptureSource captureSourceFromId(const std::optional<QString>& id);
    static HotkeyActivationMode hotkeyActivationModeFromId(const std::optional<QString>& id);
    static WhisperUiMode whisperUiModeFromId(const std::optional<QString>& id);
    static DictationProcessingMode parseDictationProcessingMode(const std::optional<QString>& name);
    // The pill style as stored (the older switch when no style is), for
    // readers that hold only the store.
    static OverlayPillStylePreference overlayPillStyleIn(const PreferencesStore& store);

Q_SIGNALS:
    void changed();

private:
    bool boolOr(const QString& key, bool fallback) const;
    int intOr(const QString& key, int fallback) const;
    QFuture<bool> notifyAfter(QFuture<bool> write);
    QFuture<bool> setBoolKey(const QString& key, bool value);
    QFuture<bool> setIntKey(const QString& key, qint64 value);
    QFuture<bool> setStringKey(const QString& key, const QString& value);
    QFuture<bool> setOrRemove(const QString& key, const std::optional<QString>& value, bool emptyRemoves);
    void warnInvalidEnum(const QString& key, const QString& fallbackName) const;

    std::shared_ptr<PreferencesStore> store_;
    std::shared_ptr<EncryptedPreferences> encrypted_;
    QHash<QString, std::optional<QString>> sensitive_;
    bool initialized_ = false;
};

}  // namespace varnel

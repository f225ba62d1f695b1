/*
 * Exercises the settings service over a real preferences store in sandboxed user folders, with an
 * encrypted layer on top for the sensitive values. Tests either write raw text straight into the
 * store and read it back through typed getters, or call setters and inspect the stored text, the
 * captured log and a count of change notifications. Rebuilding the store and both services in the
 * middle of a test imitates an application restart, while the encryption service stays the same.
 * Writes are asynchronous, so each one is awaited before its effect is checked.
 */
#include "core/Async.h"
#include "core/Errors.h"
#include "core/ServiceLocator.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "platform/linux/FileKeyring.h"
#include "storage/security/EncryptionService.h"
#include "storage/security/SecurityAuditLog.h"
#include "support/LogCapture.h"
#include "SettingsTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

class SettingsServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before restart(), which hands this encryption service to the encrypted
        // preferences. It is made once per test, so values written before a later restart() can
        // still be decrypted after it.
        encryption = startedEncryption();
        restart();
    }
    // Replaces all three objects, so nothing cached in the old service survives and later reads
    // depend on what was stored. The counter starts again at zero and is connected to the new
    // service, so expected totals count from the last restart.
    void restart() {
        store = PreferencesStore::openDefault();
        encrypted = std::make_shared<EncryptedPreferences>(store, encryption);
        settings = std::make_shared<SettingsService>(store, encrypted);
        notifications = 0;
        QObject::connect(settings.get(), &SettingsService::changed, [this] { ++notifications; });
    }
    // Goes round the service's setters, so a test can store text that no setter would write. A
    // failed ASSERT leaves only this helper; the calling test carries on.
    void put(const QString& key, const QString& text) { ASSERT_TRUE(awaitFuture(store->setString(key, text))); }

    // Declared first so that it exists before SetUp opens anything in the user folders, and is
    // destroyed last, after the store and services that use them.
    UserDirsSandbox sandbox;
    std::shared_ptr<EncryptionService> encryption;
    std::shared_ptr<PreferencesStore> store;
    std::shared_ptr<EncryptedPreferences> encrypted;
    std::shared_ptr<SettingsService> settings;
    int notifications = 0;
};

TEST_F(SettingsServiceTest, EmptyStoreGivesEveryDefault) {
    LogCapture log;
    const SettingsService& s = *settings;
    EXPECT_EQ(s.transcriptionMode(), TranscriptionMode::realtime);
    EXPECT_EQ(s.dictationProcessingModeName(), std::nullopt);
    // The getter hands out the raw stored name, here none, and the static parser supplies the
    // default. The whisper UI mode below is split in the same way.
    EXPECT_EQ(SettingsService::parseDictationProcessingMode(s.dictationProcessingModeName()),
              DictationProcessingMode::corrector);
    EXPECT_TRUE(s.notificationSoundEnabled());
    EXPECT_TRUE(s.recordingSoundEnabled());
    EXPECT_EQ(s.captureSource(), CaptureSource::mic);
    EXPECT_EQ(s.audioInputDevice(), std::nullopt);
    EXPECT_EQ(s.audioRetentionPolicy(), AudioRetentionPolicy::deleteAfterTranscription);
    EXPECT_EQ(s.audioRetentionDays(), 30);
    EXPECT_FALSE(s.llmEnabled());
    EXPECT_FALSE(s.rescoringEnabled());
    EXPECT_EQ(s.llmModelPath(), std::nullopt);
    EXPECT_EQ(s.llmModelName(), std::nullopt);
    EXPECT_EQ(s.whisperModel(), std::nullopt);
    EXPECT_EQ(s.whisperUiModeId(), std::nullopt);
    EXPECT_EQ(SettingsService::whisperUiModeFromId(s.whisperUiModeId()), WhisperUiMode::dictation);
    EXPECT_TRUE(s.domainPromptEnabled());
    EXPECT_FALSE(s.engineAutoSwitch());
    EXPECT_TRUE(s.denoiseEnabled());
    EXPECT_FALSE(s.debugDisableRecordingEncryption());
    EXPECT_EQ(s.overlayTranscriptPreviewLines(), 3);
    EXPECT_EQ(s.overlayPillStyle(), OverlayPillStylePreference::compact);
    EXPECT_TRUE(s.autoPasteEnabled());
    EXPECT_EQ(s.hotkeyCombination(), QStringLiteral("ctrl+alt+space"));
    EXPECT_EQ(s.pushToTalkCombination(), QStringLiteral("alt_r"));
    EXPECT_EQ(s.hotkeyActivationMode(), HotkeyActivationMode::toggle);
    EXPECT_EQ(s.pasteOptions(), PasteOptions{});
    EXPECT_EQ(s.pasteOptions().toString(),
              QStringLiteral("PasteOptions(method=clipboard_ctrl_v, typingTool=auto, autoSubmit=none, appendSpace=false, "
                             "delay=60ms, clipboard=dont_modify, typeDelay=0ms)"));
    EXPECT_EQ(s.uiLocale(), std::nullopt);
    // The caller passes the fallback, which also fixes the enum type to read, so these defaults
    // belong to the call and not to the service.
    EXPECT_EQ(s.readEnum("ui.theme_mode", UiThemeModePreference::dark), UiThemeModePreference::dark);
    EXPECT_EQ(s.readEnum("ui.accent", UiAccentPreference::blue), UiAccentPreference::blue);
    EXPECT_EQ(s.readEnum("ui.density", UiDensityPreference::comfortable), UiDensityPreference::comfortable);
    EXPECT_EQ(s.gpuDiscoveryPromptShownCount(), 0);
    EXPECT_FALSE(s.advancedSettingsHintDismissed());
    EXPECT_TRUE(log.lines.isEmpty()) << "absent keys fall back silently";
}

TEST_F(SettingsServiceTest, InvalidStoredEnumsFallBack) {
    // Each row stores unusable text under its own key. Reads turn the enum into its name, so
    // different enum types fit one table. The near misses matter: "Dark" shows that case counts,
    // "auto_" that a matching prefix is not enough, and "systemAudio" that an enum's name is
    // refused where its id, "system", is expected.
    struct Case {
        QString key, text;
        std::function<QString()> read;
        QString expected;
        // The first four rows log a warning when they fall back; the last four, which are looked
        // up by id, fall back silently.
        bool warns;
    };
    const Case cases[] = {
        {"transcription_mode", "turbo", [&] { return enumName(settings->transcriptionMode()); }, "realtime", true},
        {"audio_retention_policy", "forever", [&] { return enumName(settings->audioRetentionPolicy()); },
         "deleteAfterTranscription", true},
        {"ui.theme_mode", "Dark", [&] { return enumName(settings->readEnum("ui.theme_mode", UiThemeModePreference::dark)); },
         "dark", true},
        {"ui.accent", "pink", [&] { return enumName(settings->readEnum("ui.accent", UiAccentPreference::blue)); }, "blue", true},
        {"capture_source", "systemAudio", [&] { return enumName(settings->captureSource()); }, "mic", false},
        {"hotkey.activation_mode", "hold", [&] { return enumName(settings->hotkeyActivationMode()); }, "toggle", false},
        {"paste.method", "telepathy", [&] { return enumName(settings->pasteOptions().method); }, "clipboardCtrlV", false},
        {"paste.typing_tool", "auto_", [&] { return enumName(settings->pasteOptions().typingTool); }, "auto", false},
    };
    for (const Case& c : cases) {
        put(c.key, c.text);
        // Opened after the write, so it holds only what the single read below logs.
        LogCapture log;
        EXPECT_EQ(c.read(), c.expected) << c.key.toStdString();
        const QString line = QStringLiteral("[settings] [SettingsService] WARN invalid enum preference for key=") + c.key +
                             QStringLiteral("; fallback=") + c.expected;
        // Compares the whole list, so an extra line fails as well as a missing one. Rows leave
        // their bad text behind: the typing tool row also reads the bad paste method, which works
        // because both are silent.
        EXPECT_EQ(log.lines, c.warns ? QStringList{line} : QStringList{}) << c.key.toStdString();
        EXPECT_EQ(store->getString(c.key), c.text) << "the stored text stays";
    }
    // Stored ids are read by id, names by name.
    put("capture_source", "system");
    EXPECT_EQ(settings->captureSource(), CaptureSource::systemAudio);
    put("transcription_mode", "batch");
    EXPECT_EQ(settings->transcriptionMode(), TranscriptionMode::batch);
}

TEST_F(SettingsServiceTest, EverySetterNotifiesEvenWithoutAChange) {
    // True is already the default, so neither call changes what the getter returns, yet both must
    // notify.
    awaitFuture(settings->setDenoiseEnabled(true));
    awaitFuture(settings->setDenoiseEnabled(true));
    EXPECT_EQ(notifications, 2);
    EXPECT_EQ(store->getBool("denoise_enabled"), true);

    awaitFuture(settings->setCaptureSource(CaptureSource::systemAudio));
    EXPECT_EQ(store->getString("capture_source"), QStringLiteral("system"));
    awaitFuture(settings->setHotkeyActivationMode(HotkeyActivationMode::pushToTalk));
    EXPECT_EQ(store->getString("hotkey.activation_mode"), QStringLiteral("push_to_talk"));
    awaitFuture(settings->setTranscriptionMode(TranscriptionMode::batch));
    EXPECT_EQ(store->getString("transcription_mode"), QStringLiteral("batch"));
    awaitFuture(settings->setSttEngineType(SttEngineType::gigaamRnnt));
    EXPECT_EQ(store->getString("stt_engine_type"), QStringLiteral("gigaamRnnt"));
    // No value means removing the key, not storing an empty text; the null device name below does
    // the same.
    awaitFuture(settings->setSttEngineType(std::nullopt));
    EXPECT_FALSE(store->contains("stt_engine_type"));
    awaitFuture(settings->setAudioInputDevice(QStringLiteral("alsa_input.usb")));
    EXPECT_EQ(settings->audioInputDevice(), QStringLiteral("alsa_input.usb"));
    awaitFuture(settings->setAudioInputDevice(QString()));
    EXPECT_EQ(settings->audioInputDevice(), std::nullopt);
    EXPECT_FALSE(store->contains("audio_input_device"));
    awaitFuture(settings->incrementGpuDiscoveryPromptShownCount());
    awaitFuture(settings->incrementGpuDiscoveryPromptShownCount());
    EXPECT_EQ(settings->gpuDiscoveryPromptShownCount(), 2);
    awaitFuture(settings->dismissAdvancedSettingsHint());
    EXPECT_TRUE(settings->advancedSettingsHintDismissed());
    // Two from denoise, three for source, activation mode and transcription mode, two each for
    // engine, device and prompt count, and one for the hint: 2+3+2+2+2+1 = 12.
    EXPECT_EQ(notifications, 12);

    // A write that does not persist still reports and notifies; one that raises does not notify.
    store->setWriteHookForTesting([](const QString&) { return false; });
    // A refused write comes back as false and not as an exception. The getter keeps the old value,
    // but listeners are still told, taking the count from 12 to 13.
    EXPECT_FALSE(awaitFuture(settings->setLlmEnabled(true)));
    EXPECT_FALSE(settings->llmEnabled());
    EXPECT_EQ(notifications, 13);
    store->setWriteHookForTesting([](const QString&) -> bool { throw StateError("store raised"); });
    // Here the error reaches the caller through the await and the notification is skipped, so the
    // count stays at 13.
    EXPECT_THROW(awaitFuture(settings->setLlmEnabled(true)), StateError);
    EXPECT_EQ(notifications, 13);
}

TEST_F(SettingsServiceTest, PasteOptionsAreStoredById) {
    awaitFuture(settings->setPasteMethod(PasteMethod::shiftInsert));
    awaitFuture(settings->setTypingTool(TypingTool::ydotool));
    awaitFuture(settings->setAutoSubmitKey(AutoSubmitKey::ctrlEnter));
    awaitFuture(settings->setAppendTrailingSpace(true));
    awaitFuture(settings->setPasteDelayMs(120));
    awaitFuture(settings->setClipboardHandling(ClipboardHandling::keepInClipboard));
    awaitFuture(settings->setExternalScriptPath(QStringLiteral("/usr/local/bin/paste.sh")));
    awaitFuture(settings->setDirectTypeDelayMs(8));
    EXPECT_EQ(notifications, 8);
    EXPECT_EQ(store->getString("paste.method"), QStringLiteral("shift_insert"));
    EXPECT_EQ(store->getString("paste.auto_submit_key"), QStringLiteral("ctrl_enter"));
    // Checks that the options come back from the stored ids through new objects, not from state
    // held by the service that wrote them.
    restart();
    const PasteOptions o = settings->pasteOptions();
    EXPECT_EQ(o.toString(), QStringLiteral("PasteOptions(method=shift_insert, typingTool=ydotool, autoSubmit=ctrl_enter, "
                                           "appendSpace=true, delay=120ms, clipboard=keep_in_clipboard, typeDelay=8ms)"));
    // Checked separately because toString() leaves the script path out.
    EXPECT_EQ(o.externalScriptPath, QStringLiteral("/usr/local/bin/paste.sh"));
    awaitFuture(settings->setExternalScriptPath(QString()));
    EXPECT_FALSE(store->contains("paste.external_script_path"));
}

TEST_F(SettingsServiceTest, OverlayPreviewLinesAndPillStyle) {
    // Reading clamps to 1..4: 0 and -5 give 1, 9 gives 4, and 2 passes through unchanged.
    for (auto [stored, read] : {std::pair{0, 1}, {9, 4}, {-5, 1}, {2, 2}}) {
        ASSERT_TRUE(awaitFuture(store->setInt("overlay_transcript_preview_lines", stored)));
        EXPECT_EQ(settings->overlayTranscriptPreviewLines(), read) << stored;
    }
    LogCapture log;
    // The setter clamps before it writes, so 7 is stored and logged as 4.
    awaitFuture(settings->setOverlayTranscriptPreviewLines(7));
    EXPECT_EQ(store->getInt("overlay_transcript_preview_lines"), 4);
    EXPECT_TRUE(log.has("[settings] [SettingsService] overlay transcript preview lines=4"));

    // With an unreadable style, the separate preview flag decides: true gives transcript, where an
    // empty store gives compact. This warning carries no fallback suffix, unlike those in the enum
    // table.
    put("overlay_pill_style", "huge");
    ASSERT_TRUE(awaitFuture(store->setBool("overlay_transcript_preview_enabled", true)));
    log.clear();
    EXPECT_EQ(settings->overlayPillStyle(), OverlayPillStylePreference::transcript);
    EXPECT_EQ(log.lines, QStringList{"[settings] [SettingsService] WARN invalid enum preference for key=overlay_pill_style"});

    const int before = notifications;
    // One call writes both the style and the preview flag but notifies once. Clearing the flag
    // keeps it in step with the compact style.
    awaitFuture(settings->setOverlayPillStyle(OverlayPillStylePreference::compact));
    EXPECT_EQ(notifications, before + 1);
    EXPECT_EQ(store->getString("overlay_pill_style"), QStringLiteral("compact"));
    EXPECT_EQ(store->getBool("overlay_transcript_preview_enabled"), false);
    EXPECT_TRUE(log.has("[SettingsService] overlay pill style=compact"));
}

TEST_F(SettingsServiceTest, SensitiveValuesAreCachedAndStoredEncrypted) {
    EXPECT_EQ(settings->llmModelPath(), std::nullopt);
    LogCapture log;
    awaitFuture(settings->initialize());
    // Both keys count as cached although neither has a stored value yet, so the 2 is not the
    // number of values found.
    EXPECT_TRUE(log.has("[settings] [SettingsService] initialized (encrypted=true, cached=2)"));

    awaitFuture(settings->setLlmModelPath(QStringLiteral("/models/q.gguf")));
    awaitFuture(settings->setLlmModelName(QStringLiteral("Qwen3 4B")));
    EXPECT_EQ(notifications, 2);
    // The setter also refreshes the cache, so the new value is visible without another
    // initialize().
    EXPECT_EQ(settings->llmModelPath(), QStringLiteral("/models/q.gguf"));
    // The value must not appear under its plain key; it is kept under the same name with an
    // "_encrypted" suffix.
    EXPECT_FALSE(store->contains("llm_model_path"));
    EXPECT_TRUE(store->contains("llm_model_path_encrypted"));

    restart();
    EXPECT_EQ(settings->llmModelPath(), std::nullopt) << "none before initialisation";
    log.clear();
    awaitFuture(settings->initialize());
    // The repeated call must do nothing: one decryption line and one initialized line are expected
    // for the two calls.
    awaitFuture(settings->initialize());
    EXPECT_EQ(log.count("[EncryptedPrefs] getString(llm_model_path): расшифровка"), 1) << "read once";
    EXPECT_EQ(log.count("initialized (encrypted=true, cached=2)"), 1);
    EXPECT_EQ(settings->llmModelPath(), QStringLiteral("/models/q.gguf"));
    EXPECT_EQ(settings->llmModelName(), QStringLiteral("Qwen3 4B"));

    // Clearing has to reach both places, the cached value and the encrypted entry, or the name
    // would return at the next start.
    awaitFuture(settings->setLlmModelName(std::nullopt));
    EXPECT_EQ(settings->llmModelName(), std::nullopt);
    EXPECT_FALSE(store->contains("llm_model_name_encrypted"));
}

TEST_F(SettingsServiceTest, SaveLlmSelectionNotifiesPerWrite) {
    ServiceLocator::resetForTesting();
    // saveLlmSelection is static and finds its service through the locator, so the fixture's
    // instance has to be registered for its notifications to be counted.
    ServiceLocator::registerInstance<SettingsService>(settings);
    awaitFuture(SettingsService::saveLlmSelection(true, QStringLiteral("/m.gguf")));
    EXPECT_EQ(notifications, 2);
    // With a name there are three writes, the flag, path and name, so 2 becomes 5. The call above
    // gave no name and made two.
    awaitFuture(SettingsService::saveLlmSelection(false, QStringLiteral("/n.gguf"), QStringLiteral("N")));
    EXPECT_EQ(notifications, 5);
    EXPECT_FALSE(settings->llmEnabled());
    EXPECT_EQ(settings->llmModelPath(), QStringLiteral("/n.gguf"));
    EXPECT_EQ(settings->llmModelName(), QStringLiteral("N"));
    // Keeps this fixture's service from being found by later tests in the same process.
    ServiceLocator::resetForTesting();
}

TEST_F(SettingsServiceTest, PersistStringReportsAWriteThatDidNotPersist) {
    LogCapture log;
    awaitFuture(settings->setUiLocale(QStringLiteral("ru")));
    EXPECT_EQ(settings->uiLocale(), QStringLiteral("ru"));
    EXPECT_EQ(notifications, 1);
    store->setWriteHookForTesting([](const QString&) { return false; });
    EXPECT_FALSE(awaitFuture(settings->persistString("ui.locale", "en")));
    // The setter swallows the failed write, leaving the log as its only trace, whereas
    // persistString returns false. Both log the error, but only one of the two calls notifies, so
    // the total goes from 1 to 2.
    EXPECT_NO_THROW(awaitFuture(settings->setUiLocale(QStringLiteral("en"))));
    EXPECT_EQ(log.count("[settings] [SettingsService] ERROR failed to persist key=ui.locale"), 2);
    EXPECT_EQ(notifications, 2);
}

TEST_F(SettingsServiceTest, FirstRunTranscriptionMode) {
    struct Case {
        const char* name;
        // True settles on realtime without asking for the device profile; that row's callback
        // fails the test if it is called.
        bool preExistingDb;
        std::function<QFuture<DeviceProfile>()> profile;
        const char* expected;
        const char* line;
    };
    // Throws during the call itself, before there is a future, while the next one returns a future
    // that fails. Both must end in batch. The return type is spelled out because a body that only
    // throws would deduce void.
    const auto raising = []() -> QFuture<DeviceProfile> { throw StateError("no GPU info"); };
    const auto failing = [] {
        return failedFuture<DeviceProfile>(std::make_exception_ptr(StateError("probe failed")));
    };
    const Case cases[] = {
        {"previous database", true, [] { ADD_FAILURE() << "profile must not be asked"; return readyFuture(DeviceProfile::lowEnd); },
         "realtime", "transcriptionMode default resolved: realtime (preExistingDb=true)"},
        {"low end", false, [] { return readyFuture(DeviceProfile::lowEnd); }, "batch",
         "transcriptionMode default resolved: batch (preExistingDb=false)"},
        {"mid range", false, [] { return readyFuture(DeviceProfile::midRange); }, "realtime",
         "transcriptionMode default resolved: realtime (preExistingDb=false)"},
        {"high end", false, [] { return readyFuture(DeviceProfile::highEnd); }, "realtime", "resolved: realtime"},
        {"raises", false, raising, "batch", "deviceProfile detect failed, fallback batch: no GPU info"},
        {"fails later", false, failing, "batch", "deviceProfile detect failed, fallback batch: probe failed"},
    };
    for (const Case& c : cases) {
        // Needed because a stored mode is kept: without it the realtime from the first row would
        // remain and the low end row could never reach batch.
        awaitFuture(store->remove("transcription_mode"));
        LogCapture log;
        awaitFuture(settings->resolveTranscriptionModeDefault(c.profile, c.preExistingDb));
        // Reads the store and not the getter, which answers realtime even when nothing was
        // written.
        EXPECT_EQ(store->getString("transcription_mode"), QString::fromLatin1(c.expected)) << c.name;
        EXPECT_TRUE(log.has(QString::fromUtf8(c.line))) << c.name << "\n" << log.lines.join('\n').toStdString();
    }
    // Resolving the default stores a value but does not notify, unlike the setters.
    EXPECT_EQ(notifications, 0);
    // A stored value is never replaced.
    put("transcription_mode", "realtime");
    // A low end profile without an earlier database would resolve to batch, so finding realtime
    // afterwards shows that the stored mode won.
    awaitFuture(settings->resolveTranscriptionModeDefault([] { return readyFuture(DeviceProfile::lowEnd); }, false));
    EXPECT_EQ(store->getString("transcription_mode"), QStringLiteral("realtime"));
}

}  // namespace

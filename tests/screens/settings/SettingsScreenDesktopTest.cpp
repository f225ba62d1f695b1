// The settings route in a real window: loading the working copy from a real
// preferences file, one action per control, the hotkey actions over the
// real hotkey service, the model path, the engine switches and the
// sidebar's navigation, with pictures in both languages and both widths.
#include "SettingsScreenFixture.h"
#include "ScriptedAudioPorts.h"
#include "screens/settings/InputDeviceEntry.h"
#include "screens/settings/InputDevicePicker.h"
#include "screens/settings/MicSensitivitySection.h"

#include "core/Errors.h"
#include "runtime/CancelToken.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "stt/SttEngineFactory.h"
#include "stt/SttEngine.h"
#include "stt/SttEngineSwitcher.h"
#include "screens/kit/DsDialog.h"
#include "screens/models/ConfirmHeavyModel.h"
#include "stt/SttEngineRegistry.h"
#include "screens/kit/PageHeader.h"
#include "screens/settings/AdvancedSettingsTab.h"
#include "screens/settings/GeneralSettingsPage.h"
#include "screens/settings/GpuSettingsAnchor.h"
#include "screens/settings/RadioOptionCard.h"
#include "screens/settings/RecordingModeSection.h"
#include "screens/settings/SettingsGroupLabel.h"
#include "screens/settings/SettingsOptionRow.h"
#include "screens/settings/SettingsSectionHeader.h"
#include "screens/settings/SettingsSidebar.h"
#include "screens/settings/SettingsSidebarGroup.h"
#include "screens/settings/SettingsSidebarItem.h"
#include "screens/settings/SidebarCollapseButton.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

using namespace varnel;
using namespace varnel::test;

namespace {

using S = SettingsSectionId;
using T = SttEngineType;
using Kind = EngineSwitchResult::Kind;

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class SettingsScreenDesktop : public SettingsScreenFixture {};

// Sets the kind alone, which is enough for an answer without details. A fallback needs its
// requested and actual types and a failure its error text, so those are filled in by hand where
// they are used.
EngineSwitchResult outcome(Kind kind) {
    EngineSwitchResult r;
    r.kind = kind;
    return r;
}

// ---- loading ----

TEST_F(SettingsScreenDesktop, LoadingFillsTheWorkingCopyFromThePreferencesFile) {
    // One row: store writes the preferences before the page opens, check reads the working copy
    // after the load, and lines lists the warnings the load must log.
    struct Case {
        const char* name;
        std::function<void(PreferencesStore&)> store;
        std::function<void(const SettingsScreenState&)> check;
        QStringList lines;  // debug lines the load writes
    };
    // The rows fix the defaults, the limits and the fallbacks. Preview lines stay within 1 to 4,
    // so a stored 9 loads as 4 and a stored 0 as 1. An unknown name for the pill style or the
    // transcription mode loads the default and writes a warning naming the key.
    const Case cases[] = {
        {"nothing stored",
         [](PreferencesStore&) {},
         [](const SettingsScreenState& s) {
             EXPECT_TRUE(s.noiseSuppression);
             EXPECT_TRUE(s.recordingSound);
             EXPECT_TRUE(s.notificationSound);
             EXPECT_TRUE(s.autoPaste);
             EXPECT_TRUE(s.domainPrompt);
             EXPECT_FALSE(s.rescoring);
             EXPECT_FALSE(s.engineAutoSwitch);
             EXPECT_EQ(s.transcriptPreviewLines, 3);
             EXPECT_EQ(s.audioRetentionPolicy, AudioRetentionPolicy::deleteAfterTranscription);
             EXPECT_EQ(s.audioRetentionDays, 30);
             EXPECT_EQ(s.transcriptionMode, TranscriptionMode::realtime);
             EXPECT_EQ(s.dictationProcessingMode, DictationProcessingMode::corrector);
             EXPECT_EQ(s.recordingMode, WhisperUiMode::dictation);
             EXPECT_EQ(s.overlayPillStyle, OverlayPillStylePreference::compact);
             EXPECT_EQ(s.toggleCombination, QStringLiteral("ctrl+alt+space")) << "what start-up registers";
             EXPECT_EQ(s.activationMode, HotkeyActivationMode::toggle);
             EXPECT_EQ(s.pushToTalkCombination, QStringLiteral("alt_r"));
             EXPECT_EQ(s.audioInputDevice, std::nullopt);
             EXPECT_EQ(s.whisperModel, std::nullopt);
             EXPECT_NE(s.encryption, nullptr);
             EXPECT_EQ(s.llmModelPathField, QString());
         },
         {}},
        {"nine preview lines",
         [](PreferencesStore& t) { awaitFuture(t.setInt(QStringLiteral("overlay_transcript_preview_lines"), 9)); },
         [](const SettingsScreenState& s) { EXPECT_EQ(s.transcriptPreviewLines, 4); },
         {}},
        {"no preview lines",
         [](PreferencesStore& t) { awaitFuture(t.setInt(QStringLiteral("overlay_transcript_preview_lines"), 0)); },
         [](const SettingsScreenState& s) { EXPECT_EQ(s.transcriptPreviewLines, 1); },
         {}},
        {"an unknown pill style",
         [](PreferencesStore& t) { awaitFuture(t.setString(QStringLiteral("overlay_pill_style"), QStringLiteral("bogus"))); },
         [](const SettingsScreenState& s) { EXPECT_EQ(s.overlayPillStyle, OverlayPillStylePreference::compact); },
         {QStringLiteral("[SettingsService] WARN invalid enum preference for key=overlay_pill_style")}},
        {"an unknown transcription mode",
         [](PreferencesStore& t) { awaitFuture(t.setString(QStringLiteral("transcription_mode"), QStringLiteral("live"))); },
         [](const SettingsScreenState& s) { EXPECT_EQ(s.transcriptionMode, TranscriptionMode::realtime); },
         {QStringLiteral("[SettingsService] WARN invalid enum preference for key=transcription_mode; fallback=realtime")}},
        {"stored values",
         [](PreferencesStore& t) {
             // Enum values are stored by their snake_case names, so this row also fixes the
             // spelling that an existing preferences file relies on.
             awaitFuture(t.setString(QStringLiteral("hotkey_combination"), QStringLiteral("ctrl+alt+r")));
             awaitFuture(t.setString(QStringLiteral("hotkey.activation_mode"), QStringLiteral("push_to_talk")));
             awaitFuture(t.setString(QStringLiteral("whisper_ui_mode"), QStringLiteral("long_recording")));
             awaitFuture(t.setString(QStringLiteral("dictation_processing_mode"), QStringLiteral("full")));
             awaitFuture(t.setString(QStringLiteral("audio_input_device"), QStringLiteral("usb-mic")));
             awaitFuture(t.setBool(QStringLiteral("auto_paste_enabled"), false));
         },
         [](const SettingsScreenState& s) {
             EXPECT_EQ(s.toggleCombination, QStringLiteral("ctrl+alt+r"));
             EXPECT_EQ(s.activationMode, HotkeyActivationMode::pushToTalk);
             EXPECT_EQ(s.recordingMode, WhisperUiMode::longRecording);
             EXPECT_EQ(s.dictationProcessingMode, DictationProcessingMode::full);
             EXPECT_EQ(s.audioInputDevice, QStringLiteral("usb-mic"));
             EXPECT_FALSE(s.autoPaste);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the store between rows, so a value written for one row cannot be taken for a
        // default in the next.
        for (const QString& key : store->keys()) awaitFuture(store->remove(key));
        c.store(*store);
        // Starts before the page opens, because the warnings are written during the load.
        LogCapture log;
        SettingsScreen* page = open();
        c.check(page->state());
        for (const QString& line : c.lines) EXPECT_TRUE(log.has(line)) << line.toStdString();
        page->closeWith();
        settleFor(50);
    }
}

TEST_F(SettingsScreenDesktop, OneModelInTheAppFolderBecomesTheLanguageModelWithItsPathSealed) {
    // A single model with nothing stored: the page selects it without being asked.
    appModels = {LlmModelFile{QStringLiteral("/data/models/llm/Qwen3-4B-Q4_K_M.gguf"), QStringLiteral("Qwen3-4B-Q4_K_M"),
                              QStringLiteral("app"), 2500000000}};
    SettingsScreen* page = open();
    ASSERT_TRUE(pumpUntil([&] { return !page->state().llmModelPathField.isEmpty(); }));
    EXPECT_EQ(page->state().llmModelPathField, appModels[0].path);
    // The path field and the stored name are awaited in turn, since the name may reach the
    // settings after the field is filled.
    ASSERT_TRUE(pumpUntil([&] { return settings->llmModelName().has_value(); }));
    EXPECT_EQ(settings->llmModelPath(), appModels[0].path);
    EXPECT_EQ(settings->llmModelName(), QStringLiteral("Qwen3-4B-Q4_K_M"));
    const QString file = prefsText();
    EXPECT_TRUE(file.contains(QStringLiteral("llm_model_path_encrypted")));
    // Searches for the name with its .gguf ending, which is part of the path but not of the model
    // name. The check therefore concerns the path alone.
    EXPECT_FALSE(file.contains(QStringLiteral("Qwen3-4B-Q4_K_M.gguf"))) << "the path is stored sealed";
    reopenStore();
    EXPECT_EQ(settings->llmModelPath(), appModels[0].path) << "and reads back with the key";
}

// ---- actions ----

TEST_F(SettingsScreenDesktop, EachActionStoresItsKeyTellsTheOrchestratorAndWritesItsLine) {
    // One row per setting: the action to run, the key it must write, the stored value as text, and
    // the lines expected in the debug log and in the orchestrator's log file.
    struct Case {
        const char* name;
        std::function<QFuture<void>(SettingsScreenState&)> act;
        QString key;
        QString value;      // the stored value's text
        QString debugLine;  // empty: none
        // Empty means the row makes no claim about the orchestrator's log.
        QString orchestratorLine;
    };
    // In the preview lines row the two numbers differ on purpose: asked for 9, the action stores
    // the limited value 4, while the debug line reports the 9 that was requested.
    const Case cases[] = {
        {"processing mode", [](auto& s) { return s.setDictationProcessingMode(DictationProcessingMode::strict); },
         "dictation_processing_mode", "strict", "[settings] dictation_processing_mode: strict",
         "dictation_processing_mode cached: strict"},
        {"recording sound", [](auto& s) { return s.setRecordingSound(false); }, "recording_sound_enabled", "false",
         "[settings] recording_sound_enabled toggled: false", "recording_sound_enabled cached: false"},
        {"notification sound", [](auto& s) { return s.setNotificationSound(false); }, "notification_sound_enabled", "false",
         "[settings] notification_sound_enabled toggled: false", "notification_sound_enabled cached: false"},
        {"rescoring", [](auto& s) { return s.setRescoring(true); }, "llm.rescoring_enabled", "true",
         "[settings] llm.rescoring_enabled toggled: true", "rescoring_enabled cached: true"},
        {"input device", [](auto& s) { return s.setAudioInputDevice(QStringLiteral("usb-mic")); }, "audio_input_device",
         "usb-mic", "[settings] audio_input_device: usb-mic", "audio_input_device cached: usb-mic"},
        {"transcription mode", [](auto& s) { return s.setTranscriptionMode(TranscriptionMode::batch); }, "transcription_mode",
         "batch", "[settings] transcription_mode=batch", ""},
        {"retention policy", [](auto& s) { return s.setAudioRetentionPolicy(AudioRetentionPolicy::keep); },
         "audio_retention_policy", "keep", "[settings] audio_retention_policy=keep", ""},
        {"retention days", [](auto& s) { return s.setAudioRetentionDays(7); }, "audio_retention_days", "7",
         "[settings] audio_retention_days=7", ""},
        {"pill style", [](auto& s) { return s.setOverlayPillStyle(OverlayPillStylePreference::transcript); },
         "overlay_pill_style", "transcript", "[settings] overlay_pill_style=transcript", ""},
        {"preview lines", [](auto& s) { return s.setTranscriptPreviewLines(9); }, "overlay_transcript_preview_lines", "4",
         "[settings] overlay_transcript_preview_lines=9", ""},
        {"noise suppression", [](auto& s) { return s.setNoiseSuppression(false); }, "denoise_enabled", "false", "", ""},
        {"engine auto-switch", [](auto& s) { return s.setEngineAutoSwitch(true); }, "engineAutoSwitch", "true", "", ""},
        {"auto-paste", [](auto& s) { return s.setAutoPaste(false); }, "auto_paste_enabled", "false",
         "[auto-paste] enabled изменён: false", ""},
        {"recording mode", [](auto& s) { return s.setRecordingMode(WhisperUiMode::quickInsert); }, "whisper_ui_mode",
         "quick_insert", "[settings] whisper_ui_mode=quick_insert", ""},
        {"domain prompt", [](auto& s) { return s.setDomainPrompt(false); }, "stt.domain_prompt_enabled", "false",
         "[settings] domain_prompt_enabled=false", ""},
    };
    // One page serves the whole table, so the changes add up and a later row runs with the earlier
    // settings in place. The checks after the loop read this accumulated state.
    SettingsScreen* page = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture per row, so that a count of 1 refers to this row's action.
        LogCapture log;
        awaitFuture(c.act(page->state()));
        const auto text = [&](const QString& key) -> QString {
            if (auto b = store->getBool(key)) return *b ? QStringLiteral("true") : QStringLiteral("false");
            if (auto i = store->getInt(key)) return QString::number(*i);
            return store->getString(key).value_or(QStringLiteral("<none>"));
        };
        EXPECT_EQ(text(c.key), c.value);
        // The quotes around the key keep it from matching as a piece of a longer key or of a
        // value.
        EXPECT_TRUE(prefsText().contains(u'"' + c.key + u'"')) << "in preferences.json";
        if (!c.debugLine.isEmpty()) {
            EXPECT_EQ(log.count(c.debugLine), 1) << c.debugLine.toStdString();
        }
        if (!c.orchestratorLine.isEmpty()) {
            // The orchestrator's lines are looked up in the log file, not in the debug capture,
            // and are only required to be present, not to be unique.
            EXPECT_TRUE(fileText(logPath).contains(c.orchestratorLine)) << c.orchestratorLine.toStdString();
        }
    }
    EXPECT_TRUE(orchestrator->engineAutoSwitch());
    EXPECT_EQ(orchestrator->transcriptionMode(), TranscriptionMode::batch);
    EXPECT_EQ(page->state().transcriptPreviewLines, 4);
    EXPECT_TRUE(switches.empty()) << "gigaamRnnt is no realtime engine: nothing reloads";

    LogCapture log;
    // The table above left usb-mic stored, so the missing key below shows a removal and not a key
    // that was never written.
    awaitFuture(page->state().setAudioInputDevice(std::nullopt));
    EXPECT_FALSE(store->contains(QStringLiteral("audio_input_device"))) << "Default removes the key";
    EXPECT_EQ(log.count(QStringLiteral("[settings] audio_input_device: (default)")), 1);
    EXPECT_TRUE(fileText(logPath).contains(QStringLiteral("audio_input_device cached: (default)")));
}

TEST_F(SettingsScreenDesktop, ARealtimeEngineReloadsForcedOnRecordingModeDomainPromptAndPillStyle) {
    // Set before the page opens, so the working copy loads with a realtime engine in use. The
    // reloads below ask for this same type again, and an unforced request for the type in use does
    // nothing, so they have to be forced ones.
    orchestrator->setEngineType(T::realtimeWhisper);
    SettingsScreen* page = open();
    awaitFuture(page->state().setRecordingMode(WhisperUiMode::longRecording));
    // The action's future covers the reload it starts, so the request can be counted right after
    // the wait.
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].type, T::realtimeWhisper);
    awaitFuture(page->state().setDomainPrompt(false));
    ASSERT_EQ(switches.size(), 2u);
    EXPECT_FALSE(switches[1].domainPrompt) << "the new prompt flag goes with the reload";
    // Its previews follow the pill style: a new style reloads it, the same
    // one again does not.
    awaitFuture(page->state().setOverlayPillStyle(OverlayPillStylePreference::transcript));
    ASSERT_EQ(switches.size(), 3u);
    EXPECT_EQ(switches[2].type, T::realtimeWhisper);
    awaitFuture(page->state().setOverlayPillStyle(OverlayPillStylePreference::transcript));
    EXPECT_EQ(switches.size(), 3u);
}

// A hotkey port whose registrations wait for the test.
class HeldHotkeyPort : public ScriptedHotkeyPort {
public:
    // While hold is set the call returns a future that stays open until the test answers through
    // held. The two handlers are dropped in that case, so a held registration can succeed or fail
    // but never delivers a key press.
    QFuture<bool> registerHotkey(const QString& combination, Handler onPressed, Handler onReleased) override {
        if (!hold) return ScriptedHotkeyPort::registerHotkey(combination, std::move(onPressed), std::move(onReleased));
        held = std::make_shared<QPromise<bool>>();
        // A QPromise has to be started before it can take a result.
        held->start();
        return held->future();
    }
    // Read at each registration; clearing it sends later calls to the base port.
    bool hold = true;
    // Null until the first held registration arrives, which the test uses as its signal. Another
    // held registration would replace it.
    std::shared_ptr<QPromise<bool>> held;
};

// Closes the page between the request for a hotkey and the port's answer, then lets the answer be
// a success. Even so, the action must end without writing the key or showing a notice.
TEST_F(SettingsScreenDesktop, ARouteClosedDuringAHeldRegistrationStoresNothing) {
    auto heldPort = std::make_shared<HeldHotkeyPort>();
    hotkeys = std::make_shared<HotkeyService>();
    awaitFuture(hotkeys->init(dictation, heldPort, nullptr));
    // The page needs both the new service and the port behind it; replacing one alone would leave
    // it working with two different ports.
    auto s = services();
    s.hotkeys = hotkeys;
    s.hotkeyPort = heldPort;
    SettingsScreen* page = open(s);
    // Kept without waiting, because the action cannot finish until the held registration is
    // answered.
    QFuture<void> action = page->state().setToggleCombination(QStringLiteral("ctrl+alt+m"));
    // Makes sure the action has reached the port; closing the page earlier would exercise a
    // different point of it.
    ASSERT_TRUE(pumpUntil([&] { return heldPort->held != nullptr; }));
    page->closeWith();
    ASSERT_TRUE(pumpUntil([&] { return shell->navigator()->indexOf(page) < 0; }));
    // The page is out of the navigator; its deletion has not run yet.
    settleFor(50);
    // The port accepts the hotkey after the page has left the navigator, which is the case where
    // storing it would be tempting.
    heldPort->held->addResult(true);
    heldPort->held->finish();
    // Awaited before the checks, so that the rest of the action has run and the missing key is a
    // result and not just early.
    awaitFuture(action);
    settleFor(50);
    EXPECT_FALSE(store->contains(QStringLiteral("hotkey_combination")));
    EXPECT_EQ(snack(), QString());
}

TEST_F(SettingsScreenDesktop, HotkeyActionsRegisterStoreAndReportAndARefusalPutsTheOldHotkeyBack) {
    SettingsScreen* page = open();
    SettingsScreenState& state = page->state();
    // One capture spans the test, so the count of 1 below also shows that the change is logged
    // once.
    LogCapture log;
    awaitFuture(state.setToggleCombination(QStringLiteral("ctrl+alt+m")));
    EXPECT_EQ(snack(), QStringLiteral("Hotkey set: ctrl+alt+m"));
    EXPECT_FALSE(shell->snackBars()->isFailureShown());
    EXPECT_EQ(store->getString(QStringLiteral("hotkey_combination")), QStringLiteral("ctrl+alt+m"));
    EXPECT_EQ(port->current, QStringLiteral("ctrl+alt+m"));
    EXPECT_EQ(log.count(QStringLiteral("[settings] hotkey изменён: ctrl+alt+m")), 1);
    // The clock is driven by hand, so the end of a notice can be fixed to the millisecond: still
    // there at 1999 ms, gone at 2000. Failures below are held to 4000 ms in the same way.
    clock.advanceBy(1999);
    EXPECT_EQ(snack(), QStringLiteral("Hotkey set: ctrl+alt+m"));
    clock.advanceBy(1);
    EXPECT_EQ(snack(), QString()) << "2 s";

    // Maps a combination to the reason the port gives for refusing it. A reason is quoted in the
    // notice; a refusal without one, as for ctrl+f14 below, gets the general hint about keyboard
    // access.
    port->refused.insert(QStringLiteral("ctrl+f13"), QStringLiteral("X11: BadAccess (grab taken)"));
    awaitFuture(state.setToggleCombination(QStringLiteral("ctrl+f13")));
    EXPECT_EQ(snack(), QStringLiteral("Couldn't set the hotkey: X11: BadAccess (grab taken)"));
    EXPECT_TRUE(shell->snackBars()->isFailureShown());
    picture(QStringLiteral("settings-hotkey-refused-en.png"));
    EXPECT_EQ(state.toggleCombination, QStringLiteral("ctrl+alt+m")) << "the control keeps the old one";
    EXPECT_EQ(store->getString(QStringLiteral("hotkey_combination")), QStringLiteral("ctrl+alt+m"));
    // The working copy, the store and the port must agree after a refusal. If the port were left
    // empty, the settings would show a hotkey that no longer reacts.
    EXPECT_EQ(port->current, QStringLiteral("ctrl+alt+m")) << "and the old one works again";
    EXPECT_TRUE(hotkeys->isRegistered());
    clock.advanceBy(3999);
    EXPECT_NE(snack(), QString());
    clock.advanceBy(1);
    EXPECT_EQ(snack(), QString()) << "4 s";

    port->refused.insert(QStringLiteral("ctrl+f14"), std::nullopt);
    awaitFuture(state.setToggleCombination(QStringLiteral("ctrl+f14")));
    EXPECT_EQ(snack(), QStringLiteral("Couldn't set the hotkey. Check that Varnel may read the keyboard (in a Wayland session "
                                      "your user must be in the input group)."));

    // The mode change registers the push-to-talk combination in place of the toggle one. No
    // push-to-talk key was chosen in this test, so the default alt_r is expected.
    awaitFuture(state.setHotkeyActivationMode(HotkeyActivationMode::pushToTalk));
    EXPECT_EQ(snack(), QStringLiteral("Push-to-talk enabled: hold \"alt_r\""));
    EXPECT_EQ(store->getString(QStringLiteral("hotkey.activation_mode")), QStringLiteral("push_to_talk"));
    EXPECT_EQ(port->current, QStringLiteral("alt_r"));

    // Refused while push-to-talk is active, so the hotkey to be restored is alt_r and not the
    // toggle combination.
    port->refused.insert(QStringLiteral("alt_l"), QStringLiteral("busy"));
    setRussian(true);
    awaitFuture(state.setPushToTalkCombination(QStringLiteral("alt_l")));
    EXPECT_EQ(snack(), QStringLiteral("Не удалось установить хоткей: busy"));
    picture(QStringLiteral("settings-hotkey-refused-ru.png"));
    EXPECT_EQ(port->current, QStringLiteral("alt_r")) << "push-to-talk on alt_r again";
    EXPECT_EQ(state.pushToTalkCombination, QStringLiteral("alt_r"));
    // This toggle combination worked earlier in the test. Refusing it now makes the change of mode
    // itself fail, and the page has to stay in push-to-talk mode with alt_r registered.
    port->refused.insert(QStringLiteral("ctrl+alt+m"), std::nullopt);
    awaitFuture(state.setHotkeyActivationMode(HotkeyActivationMode::toggle));
    EXPECT_EQ(snack(), QStringLiteral("Не удалось переключить режим — хоткей \"ctrl+alt+m\" не зарегистрировался. Проверьте, что "
                                      "Varnel может читать клавиатуру (в сеансе Wayland пользователь должен входить в группу input)."));
    EXPECT_EQ(state.activationMode, HotkeyActivationMode::pushToTalk);
    EXPECT_EQ(port->current, QStringLiteral("alt_r")) << "push-to-talk stays registered";
    // A success after the refusals shows that they left the hotkey service usable.
    awaitFuture(state.setPushToTalkCombination(QStringLiteral("alt_gr")));
    EXPECT_EQ(snack(), QStringLiteral("Push-to-talk хоткей установлен: alt_gr"));
}

// ---- the language model ----

TEST_F(SettingsScreenDesktop, ApplyingAModelPathChecksTheFileAndAsksForHeavyListedModels) {
    const QString file = sandbox.path(QStringLiteral("Model-7B.gguf"));
    {
        // The inner scope closes the file before the path is applied. It is four bytes long, so
        // the heavy-model question in the rows below cannot come from its size on disk; it follows
        // the size given in the list.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("GGUF");
    }
    constexpr qint64 kGiB = 1073741824;
    // One row: the device profile, the size the model list reports, the answer given if the
    // question is asked, whether it should be asked, and whether the path ends up stored.
    struct Case {
        const char* name;
        std::optional<DeviceProfile> profile;
        std::optional<qint64> listedBytes;  // none: not in the list
        // What the scripted question answers; it has no effect in rows where nothing is asked.
        bool confirm;
        bool asks;
        bool applied;
    };
    // The question depends on profile and size together. 3.5 GiB is heavy for lowEnd but not for
    // midRange, 7 GiB is heavy for midRange but not for highEnd. A path missing from the list, or
    // an unknown profile, is applied without asking. The product is taken before halving, so 7 / 2
    // gives 3758096384 bytes and not 3 GiB.
    const Case cases[] = {
        {"lowEnd, listed 3.5 GiB", DeviceProfile::lowEnd, kGiB * 7 / 2, true, true, true},
        {"midRange, listed 3.5 GiB", DeviceProfile::midRange, kGiB * 7 / 2, true, false, true},
        {"midRange, listed 7 GiB", DeviceProfile::midRange, kGiB * 7, true, true, true},
        {"midRange, listed 7 GiB, declined", DeviceProfile::midRange, kGiB * 7, false, true, false},
        {"lowEnd, typed by hand", DeviceProfile::lowEnd, std::nullopt, true, false, true},
        {"highEnd, listed 7 GiB", DeviceProfile::highEnd, kGiB * 7, true, false, true},
        {"profile unknown", std::nullopt, kGiB * 7, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous row's choice; otherwise the declined row would still find the path
        // that the row before it stored.
        awaitFuture(settings->setLlmModelPath(std::nullopt));
        awaitFuture(settings->setLlmModelName(std::nullopt));
        profile = c.profile;
        listedModels.clear();
        if (c.listedBytes) listedModels << LlmModelFile{file, QStringLiteral("Model-7B"), QStringLiteral("app"), *c.listedBytes};
        confirmHeavy = c.confirm;
        heavyQuestions = 0;
        SettingsScreen* page = open();
        // The profile may arrive after the page has opened. Applying a path before that would find
        // no profile, and the question would be skipped.
        ASSERT_TRUE(pumpUntil([&] { return page->state().deviceProfile == c.profile; }));
        // The model's size comes from this list, so it has to be loaded before the path is
        // applied.
        awaitFuture(page->state().refreshLlmModels());
        awaitFuture(page->state().applyLlmModelPath(file));
        EXPECT_EQ(heavyQuestions, c.asks ? 1 : 0);
        // A declined question leaves both path and name unset; an applied path takes its name from
        // the file name without the ending, also when the model is not in the list.
        EXPECT_EQ(settings->llmModelPath(), c.applied ? std::optional<QString>(file) : std::nullopt);
        EXPECT_EQ(settings->llmModelName(), c.applied ? std::optional<QString>(QStringLiteral("Model-7B")) : std::nullopt);
        EXPECT_EQ(page->state().llmModelPathError, std::nullopt);
        page->closeWith();
        settleFor(50);
    }
    profile.reset();
    SettingsScreen* page = open();
    // The second path is a folder that exists. It is refused with the same message, so being
    // present on disk is not enough.
    for (const QString& missing : {sandbox.path(QStringLiteral("gone.gguf")), sandbox.root()}) {
        awaitFuture(page->state().applyLlmModelPath(missing));
        EXPECT_EQ(page->state().llmModelPathError, QStringLiteral("File not found")) << missing.toStdString();
        // The last row of the table applied this file, and a refused path must not disturb it.
        EXPECT_EQ(settings->llmModelPath(), file) << "nothing stored";
    }
    // Clearing also removes the error left by the refused paths.
    awaitFuture(page->state().applyLlmModelPath(QString()));
    EXPECT_EQ(page->state().llmModelPathError, std::nullopt);
    EXPECT_EQ(settings->llmModelPath(), std::nullopt) << "an empty path clears the model";
    setRussian(true);
    awaitFuture(page->state().applyLlmModelPath(sandbox.path(QStringLiteral("gone.gguf"))));
    EXPECT_EQ(page->state().llmModelPathError, QStringLiteral("Файл не найден"));
}

// Runs the question itself, which the table above replaces with a scripted answer. The English
// pass confirms with the button and the Russian pass dismisses with a key, so both results are
// covered along with both sets of texts.
TEST_F(SettingsScreenDesktop, TheHeavyModelQuestionIsTheConfirmDialogWithItsTexts) {
    SettingsScreen* page = open();
    for (const bool russian : {false, true}) {
        setRussian(russian);
        // The future stays open as long as the dialog does, so it is awaited after the click or
        // key press below.
        QFuture<bool> answer = confirmHeavyModel(page, std::nullopt);
        DsDialog* dialog = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            dialog = shell->findChild<DsDialog*>();
            // Being found is not enough: the key press and the click need a dialog that is already
            // on screen.
            return dialog && dialog->isVisible();
        }));
        EXPECT_EQ(dialog->maxWidth(), 400);
        auto* title = dialog->findChild<QLabel*>(QStringLiteral("confirm-dialog-title"));
        auto* text = dialog->findChild<QLabel*>(QStringLiteral("confirm-dialog-text"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), russian ? QStringLiteral("Тяжело для вашего железа") : QStringLiteral("Heavy for your hardware"));
        EXPECT_EQ(text->text(), russian ? QStringLiteral("Эта модель может работать медленно или не поместиться в память на "
                                                         "вашем железе. Продолжить с текущим выбором?")
                                        : QStringLiteral("This model may run slowly or not fit in memory on your hardware. "
                                                         "Continue with your current choice?"));
        picture(russian ? QStringLiteral("settings-heavy-model-ru.png") : QStringLiteral("settings-heavy-model-en.png"));
        if (russian) {
            // A real Escape key sent to the window. The future must still finish, with false; a
            // caller waiting on it would otherwise hang.
            ASSERT_EQ(screensDesktop().xdotool({"key", "Escape"}), 0);
            EXPECT_FALSE(awaitFuture(answer, 5000)) << "dismissed is not confirmed";
        } else {
            QWidget* confirm = dialog->findChild<QWidget*>(QStringLiteral("confirm-dialog-confirm"));
            ASSERT_NE(confirm, nullptr);
            EXPECT_EQ(confirm->accessibleName(), QStringLiteral("Continue"));
            ASSERT_EQ(click(confirm), 0);
            EXPECT_TRUE(awaitFuture(answer, 5000));
        }
        // Waits for the dialog to be destroyed. If it lingered, the next pass could find it and
        // compare texts in the wrong language.
        ASSERT_TRUE(pumpUntil([&] { return !shell->findChild<DsDialog*>(); }));
    }
}

TEST_F(SettingsScreenDesktop, ACancelledDownloadStopsItsTransferAndItsLateResultChangesNothing) {
    // What one download call was given and what it returned. Keeping these per call lets the test
    // go on driving a cancelled run next to its successor.
    struct Run {
        std::shared_ptr<CancelToken> token;
        std::shared_ptr<QPromise<QString>> promise;
        std::function<void(qint64, qint64)> progress;
    };
    std::vector<Run> runs;
    int partialDeletes = 0;
    auto s = services();
    // Stands in for the transfer: it records the call and returns an open future. Nothing moves
    // until the test reports progress or finishes the promise.
    s.downloadLlm = [&runs](std::function<void(qint64, qint64)> progress, std::shared_ptr<CancelToken> token) {
        auto promise = std::make_shared<QPromise<QString>>();
        promise->start();
        runs.push_back({token, promise, progress});
        return promise->future();
    };
    s.deletePartialLlmDownload = [&partialDeletes] { ++partialDeletes; };
    SettingsScreen* page = open(s);
    SettingsScreenState& state = page->state();
    (void)state.downloadDefaultLlmModel();
    // The downloader is called before the action returns, so the run can be checked without
    // waiting.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(state.llmDownloading);
    // 50 of 200 bytes gives 0.25.
    runs[0].progress(50, 200);
    EXPECT_DOUBLE_EQ(state.llmDownloadProgress, 0.25);
    (void)state.downloadDefaultLlmModel();
    EXPECT_EQ(runs.size(), 1u) << "a second request while one runs is ignored";

    // Cancelling resets the page's download state at once, although the promise of the first run
    // is still open. The run itself is left to end whenever it notices its token.
    state.cancelLlmDownload();
    EXPECT_TRUE(runs[0].token->isCancelled()) << "the transfer is told to stop at once";
    EXPECT_EQ(partialDeletes, 1);
    EXPECT_FALSE(state.llmDownloading);
    EXPECT_EQ(state.llmDownloadProgress, 0);
    // The old run would put the bar at 150 / 200, that is 0.75. Its reports have to be told apart
    // from those of a current run, since both use the same field.
    runs[0].progress(150, 200);
    EXPECT_EQ(state.llmDownloadProgress, 0) << "the cancelled run's progress is not shown";

    (void)state.downloadDefaultLlmModel();
    ASSERT_EQ(runs.size(), 2u) << "a new download starts";
    // The new run has a token of its own; sharing the first one would start it already cancelled.
    EXPECT_FALSE(runs[1].token->isCancelled());
    runs[0].promise->addResult(QStringLiteral("/late/model.gguf"));  // the cancelled run ends late with a file
    runs[0].promise->finish();
    // Gives the late result time to be handled, so the checks below do not pass merely because it
    // has not been seen yet.
    settleFor(50);
    EXPECT_TRUE(state.llmDownloading) << "the late result does not end the new download";
    EXPECT_EQ(state.llmModelPathField, QString());
    EXPECT_EQ(settings->llmModelPath(), std::nullopt) << "nor select the model the user cancelled";
    // Ends the current run with an error. In contrast to the cancelled one, its result counts: the
    // download state is cleared and the exception's text is shown.
    runs[1].promise->setException(std::make_exception_ptr(VarnelError(QStringLiteral("HTTP 503"))));
    runs[1].promise->finish();
    ASSERT_TRUE(pumpUntil([&] { return !state.llmDownloading; }));
    EXPECT_EQ(state.llmDownloadError, QStringLiteral("HTTP 503"));
}

// ---- engine switches ----

TEST_F(SettingsScreenDesktop, EngineSwitchesReportTheirFourOutcomes) {
    SettingsScreen* page = open();
    SettingsScreenState& state = page->state();
    LogCapture log;
    // No answer is queued, so the scripted switch succeeds. The type is stored and logged, and no
    // notice is shown.
    awaitFuture(state.switchSttEngine(T::realtimeWhisper));
    EXPECT_EQ(state.engineType, T::realtimeWhisper);
    EXPECT_EQ(log.count(QStringLiteral("[settings] STT переключён на realtimeWhisper")), 1);
    EXPECT_EQ(store->getString(QStringLiteral("stt_engine_type")), QStringLiteral("realtimeWhisper"));
    EXPECT_FALSE(state.engineSwitching);
    EXPECT_EQ(snack(), QString()) << "a plain switch says nothing";

    // Queued answers are used up by the switches that follow, so one is pushed right before the
    // request it belongs to.
    switchAnswers.push_back(outcome(Kind::SwitchNoConfig));
    awaitFuture(state.switchSttEngine(T::gigaamRnnt));
    // The request named gigaamRnnt, but without a model the page returns to the type that was in
    // use before.
    EXPECT_EQ(state.engineType, T::realtimeWhisper) << "back to the previous type";
    EXPECT_EQ(snack(), QStringLiteral("GigaAM v3 e2e: model not downloaded yet. Download it in the \"Models\" section below."));
    EXPECT_EQ(log.count(QStringLiteral("[settings] Модели для gigaamRnnt не найдены")), 1);
    clock.advanceBy(3999);
    EXPECT_NE(snack(), QString());
    clock.advanceBy(1);
    EXPECT_EQ(snack(), QString()) << "4 s";

    // A fallback carries two types: the one asked for, which the notice calls unavailable, and the
    // one started in its place, which the page must show.
    EngineSwitchResult fellBack = outcome(Kind::SwitchFellBack);
    fellBack.requested = T::parakeetTdtV3;
    fellBack.actual = T::gigaamRnnt;
    switchAnswers.push_back(fellBack);
    awaitFuture(state.switchSttEngine(T::parakeetTdtV3));
    EXPECT_EQ(state.engineType, T::gigaamRnnt) << "the type that really runs";
    EXPECT_EQ(snack(), SttEngineRegistry::displayName(T::parakeetTdtV3) + QStringLiteral(" unavailable — using GigaAM v3 e2e."));
    EXPECT_EQ(log.count(QStringLiteral("[settings] STT: parakeetTdtV3 недоступен, используется gigaamRnnt")), 1);

    setRussian(true);
    // A failure brings its own text, which appears both in the notice and in the log line. The
    // type shown stays the one the fallback left running.
    EngineSwitchResult failed;
    failed.kind = Kind::SwitchFailed;
    failed.error = QStringLiteral("boom");
    switchAnswers.push_back(failed);
    awaitFuture(state.switchSttEngine(T::whisper));
    EXPECT_EQ(state.engineType, T::gigaamRnnt);
    EXPECT_EQ(snack(), QStringLiteral("Ошибка: boom"));
    EXPECT_EQ(log.count(QStringLiteral("[settings] Ошибка смены STT: boom")), 1);
    // The same outcome as before, in Russian and for another engine, which shows that the notice
    // names the engine asked for.
    switchAnswers.push_back(outcome(Kind::SwitchNoConfig));
    awaitFuture(state.switchSttEngine(T::realtimeWhisper));
    EXPECT_EQ(snack(), SttEngineRegistry::displayName(T::realtimeWhisper) +
                           QStringLiteral(": модель ещё не загружена. Скачайте её в секции «Модели» ниже."));

    // Counted here because the steps above already made requests; the two below must add none.
    const size_t before = switches.size();
    awaitFuture(state.switchSttEngine(T::gigaamRnnt));
    EXPECT_EQ(switches.size(), before) << "the type in use, unforced: nothing";
    // The new model name is stored at once but causes no load, because the engine in use is not a
    // Whisper one. It takes effect with a later switch.
    awaitFuture(state.changeWhisperModel(QStringLiteral("tiny.en")));
    EXPECT_EQ(settings->whisperModel(), QStringLiteral("tiny.en"));
    EXPECT_EQ(switches.size(), before) << "a GigaAM engine keeps running";
}

TEST_F(SettingsScreenDesktop, OneSwitchAtATimeTheLatestWaitingOneRunsAndEqualOnesAreDropped) {
    SettingsScreen* page = open();
    SettingsScreenState& state = page->state();
    // From here a started switch stays open until releaseSwitch() is called with its index, so
    // requests can be made while it runs.
    holdSwitches = true;
    // The models pane's back-to-back pair: one load with the new model.
    QFuture<void> model = state.changeWhisperModel(QStringLiteral("base"));
    QFuture<void> pick = state.switchSttEngine(T::realtimeWhisper);
    // Finishes although the switch is still held, so a change of model does not wait for the load
    // requested right after it.
    awaitFuture(model);
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].type, T::realtimeWhisper);
    EXPECT_EQ(switches[0].model, QStringLiteral("base"));
    EXPECT_TRUE(state.engineSwitching);

    QFuture<void> ignored = state.switchSttEngine(T::whisper);
    // The ignored request still completes its future; a caller awaiting it would otherwise be
    // stuck behind the running switch.
    awaitFuture(ignored);
    EXPECT_EQ(switches.size(), 1u) << "an unforced request during a switch is ignored";
    (void)state.switchSttEngine(T::whisper, true);
    (void)state.switchSttEngine(T::dualStream, true);
    // Time for a wrongly started second switch to show up before the count is checked.
    settleFor(20);
    EXPECT_EQ(switches.size(), 1u) << "forced ones wait";
    // Frees the running switch, after which the waiting slot is served. It held whisper first and
    // then dualStream, so whisper is never loaded.
    releaseSwitch(0);
    ASSERT_TRUE(pumpUntil([&] { return switches.size() == 2u; }));
    EXPECT_EQ(switches[1].type, T::dualStream) << "only the latest waiting one runs";
    // Still busy: the page goes from one switch to the next and stays marked as switching.
    EXPECT_TRUE(state.engineSwitching);
    releaseSwitch(1);
    awaitFuture(pick);
    ASSERT_TRUE(pumpUntil([&] { return !state.engineSwitching; }));
    // Another pause after the work is done, to show that the replaced whisper request does not run
    // late.
    settleFor(20);
    EXPECT_EQ(switches.size(), 2u);
    EXPECT_EQ(state.engineType, T::dualStream);
}

// Replaces the scripted switch with the real factory and switcher, so a model is really loaded.
// The second half asks for an engine that has no files and checks that the running one is left
// alone.
TEST_F(SettingsScreenDesktop, TheRealSwitcherLoadsABundledWhisperModelAndKeepsItWhenGigaAmHasNoFiles) {
    auto loader = std::make_shared<FfiLoader>(std::make_shared<LinuxNativeLoader>(),
                                              RuntimePathResolver(AppPaths::runtimeDir(), AppPaths::assetBaseDir()));
    auto factory = std::make_shared<SttEngineFactory>(loader, SttEngineFactory::Options{.logger = appLog});
    auto switcher = std::make_shared<SttEngineSwitcher>(factory, orchestrator, loader, settings);
    auto s = services();
    // The lambda holds the switcher by shared pointer, so it lives as long as the page's services
    // can call it.
    s.switchEngine = [switcher](SttEngineType t, bool prompt, std::optional<QString> model) {
        return switcher->switchEngine(t, prompt, model);
    };
    // Stored before the page opens, so the first switch already has a model name to load.
    awaitFuture(settings->setWhisperModel(QStringLiteral("base")));
    SettingsScreen* page = open(s);
    SettingsScreenState& state = page->state();
    LogCapture log;
    // The limit is far above the waits elsewhere, as a real model is read and started here.
    awaitFuture(state.switchSttEngine(T::realtimeWhisper), 120000);
    EXPECT_EQ(state.engineType, T::realtimeWhisper);
    EXPECT_EQ(log.count(QStringLiteral("[settings] STT переключён на realtimeWhisper")), 1);
    EXPECT_EQ(store->getString(QStringLiteral("stt_engine_type")), QStringLiteral("realtimeWhisper"));
    ASSERT_NE(orchestrator->currentEngine(), nullptr);
    EXPECT_EQ(orchestrator->engineType(), T::realtimeWhisper);
    // Kept for comparing identity below: the same object must still be in place, not a new engine
    // of the same type.
    const auto running = orchestrator->currentEngine();

    awaitFuture(state.switchSttEngine(T::gigaamRnnt), 60000);
    EXPECT_EQ(state.engineType, T::realtimeWhisper) << "the previous type";
    EXPECT_EQ(snack(), QStringLiteral("GigaAM v3 e2e: model not downloaded yet. Download it in the \"Models\" section below."));
    // A failed switch must not leave its type in the store, or the next start would ask for an
    // engine without files.
    EXPECT_EQ(store->getString(QStringLiteral("stt_engine_type")), QStringLiteral("realtimeWhisper"));
    EXPECT_EQ(orchestrator->currentEngine(), running) << "the whisper engine keeps running";
    picture(QStringLiteral("settings-engine-missing-en.png"));
    // The engine is a real one, so it is disposed and awaited before the objects of this test go.
    awaitFuture(running->dispose(), 60000);
}

// ---- the window and its navigation ----

TEST_F(SettingsScreenDesktop, TheSidebarSelectsSectionsScrollsAfterTheFrameAndFollowsTheScroll) {
    SettingsScreen* page = open();
    SettingsScreenState& state = page->state();
    SettingsSidebar* sidebar = page->sidebar();
    EXPECT_EQ(sidebar->width(), 286);
    EXPECT_EQ(page->pane(), page->generalPage());
    EXPECT_LE(page->pane()->width(), 760);
    EXPECT_EQ(state.highlightedSection, S::appearance);
    EXPECT_TRUE(sidebar->sectionEntry(S::appearance)->isHighlighted());
    // The page has created its anchors already, so a second call must throw. Replacing them would
    // break the offsets used for scrolling and highlighting.
    EXPECT_THROW(page->createSectionAnchors(), StateError) << "the anchors are filled once";
    // Uses at(), which does not quietly add an empty entry, so a section without an anchor is
    // noticed.
    for (S section : enumValues<S>()) EXPECT_NE(page->sectionAnchors().at(section), nullptr) << enumName(section).toStdString();
    EXPECT_EQ(page->generalPage()->encryptionRow()->subtitleLabel()->text(), QStringLiteral("AES-256-GCM — active"));
    picture(QStringLiteral("settings-general-expanded-en.png"));

    LogCapture log;
    // The sidebar scrolls too, and a real click needs the entry inside the visible part.
    sidebar->findChild<QScrollArea*>()->ensureWidgetVisible(sidebar->advancedEntry());
    settleFor(50);
    ASSERT_EQ(click(sidebar->advancedEntry()), 0);
    ASSERT_TRUE(pumpUntil([&] { return state.showAdvanced; }));
    EXPECT_EQ(log.count(QStringLiteral("[ui-settings] advanced pane selected")), 1);
    EXPECT_EQ(page->pane(), page->advancedTab());
    EXPECT_TRUE(sidebar->advancedEntry()->isHighlighted());
    for (SettingsSidebarItem* item : sidebar->entries()) {
        if (item != sidebar->advancedEntry()) {
            EXPECT_FALSE(item->isHighlighted()) << item->label().toStdString();
        }
    }

    sidebar->findChild<QScrollArea*>()->ensureWidgetVisible(sidebar->sectionEntry(S::security));
    settleFor(50);
    ASSERT_EQ(click(sidebar->sectionEntry(S::security)), 0);
    ASSERT_TRUE(pumpUntil([&] { return !state.showAdvanced; }));
    // Checked before the clock is run, so the highlight comes from the click and not from the
    // scroll that follows.
    EXPECT_EQ(state.highlightedSection, S::security) << "highlighted at once";
    EXPECT_TRUE(sidebar->sectionEntry(S::security)->isHighlighted());
    EXPECT_EQ(page->pane(), page->generalPage());
    settleFor(50);  // the frame after which the scroll starts
    // Enough simulated time for the scroll to reach its end.
    runClock(340);
    QScrollBar* bar = page->generalPage()->verticalScrollBar();
    const int top = *page->revealOffset(S::security);
    // The target leaves 8 % of the view's height above the header and cannot pass the end of the
    // bar. With a view 600 px high and the header at 1000 the bar would go to 952, or to its
    // maximum if that is smaller.
    const int expected = std::min(bar->maximum(), int(std::lround(top - 0.08 * page->generalPage()->viewport()->height())));
    EXPECT_EQ(bar->value(), expected);
    EXPECT_GT(bar->value(), 0);
    // The highlight: the last section whose header starts within 96 px of
    // the top of the view.
    const auto inView = [&] {
        // Works out the expected highlight apart from the page. Sections are walked in enum order,
        // so the last match is the lowest one only as long as the page lays them out in that
        // order. At value 0 the first header must lie within 96 px, or there is nothing to return.
        std::optional<S> last;
        for (S section : enumValues<S>()) {
            if (*page->revealOffset(section) <= bar->value() + 96) last = section;
        }
        return *last;
    };
    EXPECT_EQ(state.highlightedSection, inView());
    // Applies when the end of the bar did not cut the scroll short. The header then sits 8 % below
    // the top, which is within 96 px for a view up to 1200 px high. When cut short, the header may
    // stay lower and an earlier section is highlighted.
    if (expected == top - int(std::lround(0.08 * page->generalPage()->viewport()->height()))) {
        EXPECT_EQ(state.highlightedSection, S::security) << "scrolled to: the section itself";
    }
    bar->setValue(0);
    settleFor(20);
    EXPECT_EQ(state.highlightedSection, inView());
    // Compares positions in the enum, so it depends on the order in which the sections are
    // declared there.
    EXPECT_LE(int(state.highlightedSection), int(S::overlay)) << "at the top: one of the first sections";
    for (const int value : {40, 100, 130}) {
        // Limited to the bar's end, so the steps also work on a page with little to scroll.
        bar->setValue(std::min(value, bar->maximum()));
        settleFor(20);
        EXPECT_EQ(state.highlightedSection, inView()) << value;
    }
    const S before = state.highlightedSection;

    state.selectAdvanced();
    settleFor(20);
    // Moves the general page while it is not the one shown. If the highlight followed, going back
    // would start from a section the user never looked at.
    page->generalPage()->verticalScrollBar()->setValue(bar->maximum());
    EXPECT_EQ(state.highlightedSection, before) << "scrolling does nothing while the advanced pane is shown";
    for (SettingsSidebarItem* item : sidebar->entries()) {
        // The advanced entry is skipped, as it is the one that should be highlighted now.
        if (item != sidebar->advancedEntry()) {
            EXPECT_FALSE(item->isHighlighted());
        }
    }
}

// Follows one collapse and one expansion on the driven clock, and changes the language in between
// to see that the tooltips are translated while the titles are hidden.
TEST_F(SettingsScreenDesktop, TheCollapsedSidebarShowsIconsWithTooltipsInBothLanguages) {
    SettingsScreen* page = open();
    SettingsSidebar* sidebar = page->sidebar();
    EXPECT_EQ(sidebar->collapseButton()->tooltipText(), QStringLiteral("Collapse"));
    for (SettingsSidebarItem* item : sidebar->entries()) EXPECT_EQ(item->tooltipText(), QString()) << "no tooltip expanded";
    ASSERT_EQ(click(sidebar->collapseButton()), 0);
    ASSERT_TRUE(pumpUntil([&] { return page->state().sidebarCollapsed; }));
    // Stops at 200 of the 400 ms. The width is checked between its two ends, not against one
    // value, so the easing curve may change without breaking the test.
    runClock(200);
    EXPECT_GT(sidebar->width(), 96);
    EXPECT_LT(sidebar->width(), 286) << "half-way through the 400 ms";
    // Brings the total to 420 ms, a little past the end of the animation.
    runClock(220);
    EXPECT_EQ(sidebar->width(), 96);
    EXPECT_EQ(sidebar->collapseButton()->tooltipText(), QStringLiteral("Expand"));
    EXPECT_FALSE(sidebar->titleLabel()->isVisible());
    for (SettingsSidebarGroup* group : sidebar->groups()) EXPECT_FALSE(group->titleLabel()->isVisible());
    // With the titles hidden the tooltip is what names an entry, and for that reason it is empty
    // while the sidebar is expanded.
    EXPECT_EQ(sidebar->sectionEntry(S::llmMemory)->tooltipText(), QStringLiteral("LLM memory"));
    EXPECT_EQ(page->state().highlightedSection, S::appearance) << "collapsing changes nothing else";
    picture(QStringLiteral("settings-general-collapsed-en.png"));
    setRussian(true);
    EXPECT_EQ(sidebar->collapseButton()->tooltipText(), QStringLiteral("Развернуть"));
    EXPECT_EQ(sidebar->sectionEntry(S::llmMemory)->tooltipText(), QStringLiteral("Память LLM"));
    EXPECT_EQ(page->header()->titleLabel()->text(), QStringLiteral("Настройки"));
    picture(QStringLiteral("settings-general-collapsed-ru.png"));
    // Expands through the state and not the button, so both ways of toggling are used in this
    // test.
    page->state().toggleSidebar();
    runClock(420);
    EXPECT_EQ(sidebar->width(), 286);
    EXPECT_TRUE(sidebar->titleLabel()->isVisible());
    EXPECT_EQ(sidebar->titleLabel()->text(), QStringLiteral("Настройки"));
}

TEST_F(SettingsScreenDesktop, TheGpuRequestOpensTheAdvancedPaneAndIsCleared) {
    // The recording modes appear for a realtime engine, so the type is set before the page opens.
    orchestrator->setEngineType(T::realtimeWhisper);
    // A static flag, set before there is a page to read it. The page has to clear it after use,
    // otherwise the next visit would open the advanced pane again.
    GpuRuntimeController::setRevealRequested(true);
    setRussian(true);
    SettingsScreen* page = open();
    EXPECT_TRUE(page->state().showAdvanced);
    EXPECT_EQ(page->pane(), page->advancedTab());
    ASSERT_TRUE(pumpUntil([&] { return !GpuRuntimeController::revealRequested(); }));
    runClock(320);
    // The anchor ends the tab: the reveal scrolled down to it; back to the top
    // for the recording modes.
    EXPECT_GT(page->advancedTab()->verticalScrollBar()->value(), 0);
    // The cards are at the upper end of the tab, out of reach for a real click after the reveal.
    page->advancedTab()->verticalScrollBar()->setValue(0);
    RecordingModeSection* modes = page->advancedTab()->recordingModeSection();
    ASSERT_NE(modes, nullptr) << "a realtime engine shows the recording modes";
    ASSERT_EQ(modes->cards().size(), 3);
    // Nothing is stored, so the default dictation mode is selected, which makes it the second
    // card.
    EXPECT_TRUE(modes->cards()[1]->isSelected());
    EXPECT_EQ(modes->cards()[2]->title(), QStringLiteral("Длинная запись"));
    picture(QStringLiteral("settings-advanced-expanded-ru.png"));
    // Clicks the card that is already selected. That is not ignored: it asks for a reload of the
    // realtime engine, which the count below confirms.
    ASSERT_EQ(click(page->advancedTab()->recordingModeSection()->cards()[1]), 0);
    ASSERT_TRUE(pumpUntil([&] { return switches.size() == 1u; })) << "the selected card taps again";
    // The reload must be over before the next card is clicked, so that the second choice starts
    // from an idle page.
    ASSERT_TRUE(pumpUntil([&] { return !page->state().engineSwitching; }));
    setRussian(false);
    // The section is fetched again from the tab and not through the earlier pointer, and the wait
    // below allows for it being null, so the test does not depend on the tab keeping the same
    // widget after a change.
    ASSERT_EQ(click(page->advancedTab()->recordingModeSection()->cards()[2]), 0);
    ASSERT_TRUE(pumpUntil([&] { return page->state().recordingMode == WhisperUiMode::longRecording; }));
    ASSERT_TRUE(pumpUntil([&] { return page->advancedTab()->recordingModeSection() && page->advancedTab()->recordingModeSection()->cards()[2]->isSelected(); }));
    picture(QStringLiteral("settings-advanced-expanded-en.png"));
    page->state().toggleSidebar();
    runClock(420);
    picture(QStringLiteral("settings-advanced-collapsed-en.png"));
}

TEST_F(SettingsScreenDesktop, ThePicturesOfTheGeneralPageInRussian) {
    setRussian(true);
    SettingsScreen* page = open();
    EXPECT_EQ(page->sidebar()->sectionEntry(S::hotkeys)->label(), QStringLiteral("Хоткеи и вывод"));
    EXPECT_EQ(page->generalPage()->encryptionRow()->titleLabel()->text(), QStringLiteral("Шифрование данных"));
    EXPECT_EQ(page->generalPage()->encryptionRow()->subtitleLabel()->text(), QStringLiteral("AES-256-GCM — активно"));
    // The sidebar shows its labels in normal case, while the section labels on the page are in
    // capitals.
    EXPECT_EQ(page->sectionAnchors().at(S::permissions)->label()->text(), QStringLiteral("РАЗРЕШЕНИЯ И ДОСТУП"));
    picture(QStringLiteral("settings-general-expanded-ru.png"));
}

}  // namespace

namespace {

// The AUDIO section on the route: the picker shows the stored device, a
// choice in its dialog stores "audio_input_device", tells the orchestrator
// (the next capture opens it) and moves the meter to it; Default removes
// the key.
TEST_F(SettingsScreenDesktop, TheAudioSectionsChoiceIsStoredAndReachesTheOrchestrator) {
    // The last argument marks the system's default device, here the desk microphone.
    const AudioDeviceInfo desk(QStringLiteral("PulseAudio:desk_mic"), QStringLiteral("Desk Microphone"), AudioDeviceKind::input, true);
    const AudioDeviceInfo usb(QStringLiteral("PulseAudio:usb_mic"), QStringLiteral("USB Microphone"), AudioDeviceKind::input, false);
    auto devices = std::make_shared<ScriptedDevices>();
    devices->devices = {desk, usb};
    auto meter = std::make_shared<ScriptedMeter>();
    auto volume = std::make_shared<ScriptedVolume>();
    // Volumes run from 0 to 1 here and the slider from 0 to 100, so 0.6 is expected as 60. The
    // desk microphone has no entry and reads 0, which makes the two devices easy to tell apart.
    volume->volumes.insert(usb.id(), 0.6);
    SettingsScreenState::Services s = services();
    s.audioInput.devices = devices;
    s.audioInput.meter = meter;
    s.audioInput.volume = volume;
    // Shares the fixture's clock, so timers in the audio section advance with the same runClock()
    // calls as the scrolling.
    s.audioInput.clock = &clock;
    SettingsScreen* page = open(s);
    InputDevicePicker* picker = page->generalPage()->inputDevicePicker();
    MicSensitivitySection* section = page->generalPage()->micSensitivity();
    ASSERT_NE(picker, nullptr);
    ASSERT_NE(section, nullptr);
    // Scrolls to the section, so that the picker's row can be clicked.
    page->state().selectSection(SettingsSectionId::audio);
    runClock(600);
    EXPECT_EQ(picker->row()->subtitleLabel()->text(), QStringLiteral("Default"));
    // The meter is awaited before the picture, so the section is shown with its meter running.
    ASSERT_TRUE(pumpUntil([&] { return section->meterOpen(); }));
    picture(QStringLiteral("settings-audio-en.png"));
    setRussian(true);
    EXPECT_EQ(picker->row()->subtitleLabel()->text(), QStringLiteral("По умолчанию"));
    picture(QStringLiteral("settings-audio-ru.png"));
    setRussian(false);

    ASSERT_EQ(click(picker->row()), 0);
    ASSERT_TRUE(pumpUntil([&] { return picker->dialogContent() != nullptr; }));
    const QList<InputDeviceEntry*> entries = picker->dialogContent()->findChildren<InputDeviceEntry*>();
    // Three entries for two devices: Default comes first, then the devices in listed order. Index
    // 2 is therefore the USB microphone, and the first entry is used below to go back.
    ASSERT_EQ(entries.size(), 3);
    ASSERT_EQ(click(entries[2]), 0);
    ASSERT_TRUE(pumpUntil([&] { return page->state().audioInputDevice == usb.id(); }));
    EXPECT_EQ(picker->row()->subtitleLabel()->text(), QStringLiteral("USB Microphone"));
    EXPECT_EQ(orchestrator->audioInputDeviceId(), std::optional<QString>(usb.id()));
    ASSERT_TRUE(pumpUntil([&] { return prefsText().contains(QStringLiteral("PulseAudio:usb_mic")); }));
    // Exactly one open probe, and on the new device: this also shows that the probe of the earlier
    // device was closed. The probe list is read through open(), as closed probes stay in it until
    // they are destroyed.
    ASSERT_TRUE(pumpUntil([&] { return meter->open().size() == 1 && meter->open()[0]->device == usb.id(); }))
        << "the meter moved to the chosen device";
    // The slider takes the volume of the chosen device, which shows that the section follows the
    // choice along with the meter.
    EXPECT_TRUE(pumpUntil([&] { return section->sliderValue() == 60.0; }));

    ASSERT_EQ(click(picker->row()), 0);
    ASSERT_TRUE(pumpUntil([&] { return picker->dialogContent() != nullptr; }));
    // Default stands for no stored device. The state and the orchestrator both end without a
    // value, and are not given the id of the present default microphone.
    ASSERT_EQ(click(picker->dialogContent()->findChildren<InputDeviceEntry*>().first()), 0);
    ASSERT_TRUE(pumpUntil([&] { return !page->state().audioInputDevice.has_value(); }));
    EXPECT_EQ(orchestrator->audioInputDeviceId(), std::nullopt);
    EXPECT_EQ(picker->row()->subtitleLabel()->text(), QStringLiteral("Default"));
    // Searches for the key itself, so an entry left behind with an empty value would also be
    // noticed. The file is polled, because it may be written after the state has changed.
    ASSERT_TRUE(pumpUntil([&] { return !prefsText().contains(QStringLiteral("audio_input_device")); })) << "Default removes the key";
}

}  // namespace

/*
 * Pins the names, ids, order and attached texts of the application's enumerations. The template
 * report reads an enumeration through the public helpers into a plain Reported value, and row
 * pairs that with hand-written expected strings, so one ordinary loop can compare enumerations of
 * different types. Separate tests cover what a table cannot show: that names and ids are distinct
 * lookup keys, that unknown text is rejected, and that paths, extensions, labels and descriptions
 * are right. The last test scans display texts for key names that belong to another system.
 */
#include "core/enums/Enums.h"

#include "support/TestSupport.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <ostream>

// Readable QString values in failure messages.

#include <functional>
#include <set>

using namespace varnel;

namespace {

// What one enumeration reports about itself, read back through the public API.
struct Reported {
    QString typeName;
    QStringList names;
    // Holds the qualified form, type name and value name joined by a dot, such as
    // "CaptureSource.systemAudio".
    QStringList textForms;
    QStringList ids;  // empty when the enumeration has none
    // Wrapping the check in a std::function hides the enumeration type, so that Reported needs no
    // template parameter and rows for different enumerations fit in one vector. It is run later,
    // inside the test loop, where a failure is traced to its type.
    std::function<bool()> lookupsRoundTrip;
};

template <typename E>
Reported report() {
    Reported r;
    r.typeName = enumTypeName<E>();
    // The lists are filled in the order enumValues yields, so comparing them with the expected
    // strings checks the order as well as the content.
    for (E v : enumValues<E>()) {
        r.names << enumName(v);
        r.textForms << enumTextForm(v);
        // The constexpr condition keeps enumId from being instantiated for enumerations without
        // ids. For those the list stays empty, which is what the test expects when a row gives no
        // ids.
        if constexpr (VarnelEnumWithIds<E>) r.ids << enumId(v);
    }
    r.lookupsRoundTrip = [] {
        // Counts the expected index of the value being visited. The indexes must therefore start
        // at 0 and rise by one without gaps, in the same order as enumValues.
        int i = 0;
        for (E v : enumValues<E>()) {
            if (enumIndex(v) != i++) return false;
            // The lookup result is optional, and an empty optional compares unequal to any value,
            // so a name that is not found fails here too. Two values sharing a name would also be
            // caught, since the lookup can return just one of them for that text.
            if (enumFromName<E>(enumName(v)) != v) return false;
            if constexpr (VarnelEnumWithIds<E>) {
                // Ids get the same round trip as names: each must be found and must lead back to
                // its own value, so ids have to be unique within the enumeration.
                if (enumFromId<E>(enumId(v)) != v) return false;
            }
        }
        // Compares the number of listed values with the separately reported count. The loop above
        // visits listed values alone, so it could not notice a disagreement between the two by
        // itself.
        return static_cast<int>(enumValues<E>().size()) == enumCount<E>();
    };
    return r;
}

// One line of the table: the expected texts, written by hand, beside what the enumeration reports.
// The expected side must stay literal; deriving it from the helpers under test would make the
// comparison meaningless.
struct Row {
    // The char pointers refer to string literals, which live for the whole program, so copying a
    // Row or returning it in a vector is fine.
    const char* typeName;
    const char* values;  // declared order, ", "-separated
    const char* ids;     // nullptr: no ids
    Reported reported;
};

// The separator is a comma followed by one space, matched exactly. "idle,done" would stay a single
// entry, and a doubled space would leave a blank in front of the next name. An empty text gives a
// list with one empty entry rather than an empty list, so the absence of ids is expressed by
// nullptr and not by "".
QStringList split(const char* list) {
    return QString::fromUtf8(list).split(QStringLiteral(", "));
}

// Names the enumeration once as a type and once as text, and the test checks that the two agree.
// Leaving out ids is itself an expectation: if the enumeration does have ids, its reported list is
// not empty and the comparison fails. The reverse case, ids given for an enumeration that has
// none, fails as well.
template <typename E>
Row row(const char* typeName, const char* values, const char* ids = nullptr) {
    return Row{typeName, values, ids, report<E>()};
}

// Adding, renaming or reordering a value means editing its row here, and a new enumeration is
// covered only once it has a row. Text forms need no column of their own, because the test builds
// them from the type name and the value names.
std::vector<Row> allEnumerations() {
    // Long lists are split into adjacent literals that the compiler joins, so each piece but the
    // last must end in ", " or two names would merge into one. Ids are given even where they equal
    // the names, as for AppRoute. Where they differ, both lists keep the same order: CaptureSource
    // has the names mic, systemAudio, file and the ids mic, system, file. Names that need a
    // trailing underscore in C++, such as short_ and auto_, are listed without it.
    return {
        row<UiThemeModePreference>("UiThemeModePreference", "dark, light, system"),
        row<UiAccentPreference>("UiAccentPreference", "blue, cyan, green, purple, amber"),
        row<UiDensityPreference>("UiDensityPreference", "comfortable, compact"),
        row<AppThemePreset>("AppThemePreset", "dark, light"),
        row<AppAccent>("AppAccent", "blue, cyan, green, purple, amber"),
        row<AppDensity>("AppDensity", "comfortable, compact"),
        row<DsTagTone>("DsTagTone", "neutral, blue, violet, amber, green, red"),
        row<AppRouteGroup>("AppRouteGroup", "configure, activity"),
        row<AppRoute>("AppRoute", "settings, history", "settings, history"),
        row<SettingsSectionId>("SettingsSectionId",
                               "appearance, overlay, language, audio, recognition, llmModel, "
                               "llmProcessing, llmMemory, hotkeys, security, permissions, "
                               "feedback, updates, about"),
        row<CapturePhase>("CapturePhase", "idle, capturing, captured"),
        row<VisualizerStyle>("VisualizerStyle", "scrolling, staticBars, bars, neon"),
        row<BackgroundStyle>("BackgroundStyle", "blobRays, sphere3d"),
        row<OverlayPillStylePreference>("OverlayPillStylePreference", "compact, transcript"),
        row<OverlayDisplayMode>("OverlayDisplayMode", "recording"),

        row<LibraryIntegrityStatus>(
            "LibraryIntegrityStatus",
            "verified, skippedUnknown, failedMissing, failedMismatch, failedIoError"),
        row<ResolutionSource>("ResolutionSource", "runtimeDownloaded, bundleAssets, systemSearch"),
        row<GgmlBackend>("GgmlBackend", "cuda, vulkan, metal, cpu"),
        row<OnnxProvider>("OnnxProvider", "cuda, directml, coreml, cpu"),
        row<GigaamPrecision>("GigaamPrecision", "fp32, int8"),
        row<GpuBackend>("GpuBackend", "metal, cpu"),
        row<GpuComponent>("GpuComponent", "stt, llm"),
        row<DeviceProfile>("DeviceProfile", "lowEnd, midRange, highEnd"),
        row<ModelFit>("ModelFit", "ok, heavy"),
        row<MemoryRisk>("MemoryRisk", "safe, constrained"),
        row<Runtime>("Runtime", "onnx, mlx"),
        row<ModelKind>("ModelKind", "stt, llm, diarization"),
        row<ModelType>("ModelType",
                       "sttOnnx, sttWhisper, vad, llm, vocab, diarizationSegmentation, "
                       "diarizationEmbedding, sttMlxWeights"),
        row<ModelFileState>("ModelFileState", "missing, partial, corrupted, valid"),
        row<ModelCommercialUse>("ModelCommercialUse", "permitted, conditional"),
        row<DownloadState>("DownloadState",
                           "pending, downloading, verifying, completed, failed, cancelled"),
        row<DownloadOutcome>("DownloadOutcome", "success, cancelled, failed"),
        row<ComponentDownloadState>("ComponentDownloadState",
                                    "downloading, paused, verifying, done, error, cancelled"),
        row<ManifestComponentKind>(
            "ManifestComponentKind",
            "sttRuntime, sttModel, llmRuntime, llmModel, onnxRuntime, onnxModel",
            "stt_runtime, stt_model, llm_runtime, llm_model, onnx_runtime, onnx_model"),
        row<ComponentIntegrityStatus>("ComponentIntegrityStatus",
                                      "valid, missing, sizeMismatch, hashMismatch, ioError"),
        row<LegacyArtifactKind>("LegacyArtifactKind",
                                "sttModel, llmModel, sttRuntime, llmRuntime, onnxRuntime"),
        row<PackageManager>("PackageManager", "apt, dnf, pacman, zypper, homebrew, unknown"),
        row<LinuxDistro>("LinuxDistro",
                         "debian, ubuntu, fedora, rhel, arch, manjaro, opensuse, unknown"),
        row<InputAccessStatus>("InputAccessStatus",
                               "ok, reloginPending, needsInputGroup, unavailable"),

        row<AudioSessionState>("AudioSessionState", "idle, warming, ready, capturing, released"),
        row<VadState>("VadState", "idle, listening, speaking, ending, finalizing"),
        row<VadEventType>("VadEventType", "speechStart, speechEnd, silence, discontinuity"),
        row<EmitterState>("EmitterState",
                          "idle, listening, speechActive, speechEnding, finalizing"),
        row<AudioDeviceKind>("AudioDeviceKind", "input, output, monitor, loopback"),
        row<AudioPlaybackStatus>("AudioPlaybackStatus",
                                 "idle, loading, ready, playing, paused, unavailable"),
        row<RecordingCueEvent>("RecordingCueEvent", "start, stop"),
        row<AudioRetentionPolicy>("AudioRetentionPolicy",
                                  "deleteAfterTranscription, keep, deleteAfterDays"),
        row<CaptureSource>("CaptureSource", "mic, systemAudio, file", "mic, system, file"),

        row<SttEngineType>("SttEngineType",
                           "gigaamRnnt, whisper, realtimeWhisper, dualStream, "
                           "whisperZedoravuLarge, experimentalFasterWhisper, parakeetTdtV3, "
                           "nemotronV35, gigaamRealtime, realtimeZedoravu, "
                           "gigaamMultilingualCompact, gigaamMultilingualFlagship, "
                           "canary180mFlash"),
        row<EngineFamily>("EngineFamily",
                          "gigaam, whisper, zedoravu, parakeet, nemotron, "
                          "gigaamMultilingualCompact, gigaamMultilingualFlagship, "
                          "canary180mFlash"),
        row<ActivationMode>("ActivationMode", "byPause, streaming, dualStream"),
        row<EngineCategory>("EngineCategory", "batch, streaming, dual, experimental"),
        row<SttTargetPlatform>("SttTargetPlatform", "linux, macos, windows"),
        row<SpeedClass>("SpeedClass", "slow, medium, fast, realtime"),
        row<TranscriptionPipeline>("TranscriptionPipeline", "realtime, batch, chunkOnPause"),
        row<SttDecodeType>("SttDecodeType", "greedy, whisper"),
        row<WhisperModelType>("WhisperModelType",
                              "base, small, medium, largeV3Turbo, largeV3TurboQ8, largeV3, "
                              "zedoravuTurbo, zedoravuLargeV3, zedoravuLargeV3Q5, breezeAsr25, baseQ8, tinyEn, "
                              "tinyEnQ8"),
        row<RoutingDecision>("RoutingDecision", "short, long, continuousAgreement"),
        row<CommitRejectionReason>("CommitRejectionReason",
                                   "alreadyCommitted, notStableAcrossDecodes, lowConfidence, "
                                   "tooCloseToWindowEdge"),
        row<WhisperUiMode>("WhisperUiMode", "quickInsert, dictation, longRecording",
                           "quick_insert, dictation, long_recording"),

        row<TranscriptionMode>("TranscriptionMode", "realtime, batch"),
        row<StartFailureReason>("StartFailureReason",
                                "alreadyRunning, sttEngineNotReady, audioDeviceError"),
        row<RecordingStopReason>("RecordingStopReason", "maxDuration"),
        row<HotkeyPermissionStatus>("HotkeyPermissionStatus",
                                    "granted, denied, waylandManualBindOnly, unknown"),
        row<PastePermissionStatus>("PastePermissionStatus", "granted, denied, unknown"),
        row<PermissionStatus>("PermissionStatus", "notDetermined, granted, denied, unknown"),
        row<HotkeyActivationMode>("HotkeyActivationMode", "toggle, pushToTalk",
                                  "toggle, push_to_talk"),
        row<PasteMethod>("PasteMethod",
                         "clipboardCtrlV, direct, shiftInsert, ctrlShiftV, externalScript, none",
                         "clipboard_ctrl_v, direct, shift_insert, ctrl_shift_v, "
                         "external_script, none"),
        row<TypingTool>("TypingTool", "auto, xdotool, wtype, ydotool, dotool, kwtype",
                        "auto, xdotool, wtype, ydotool, dotool, kwtype"),
        row<AutoSubmitKey>("AutoSubmitKey", "none, enter, ctrlEnter, cmdEnter",
                           "none, enter, ctrl_enter, cmd_enter"),
        row<ClipboardHandling>("ClipboardHandling", "dontModify, keepInClipboard",
                               "dont_modify, keep_in_clipboard"),

        row<DictationProcessingMode>("DictationProcessingMode", "strict, corrector, full"),
        row<LlmMemoryPolicy>("LlmMemoryPolicy", "alwaysLoaded, idleEvict, evictAfterEach"),
        row<LlmModelType>("LlmModelType",
                          "qwen3_8b_q8, qwen3_8b_q4, qwen3_4b_q8, qwen3_4b_q4, gemma3_4b"),
        row<LlmCategory>("LlmCategory", "flagship, balanced, compact"),
        row<ProcessingMode>("ProcessingMode",
                            "dictation, note, message, planning, rescore, meetingSummaryMap, "
                            "meetingSummaryReduce"),
        row<RescoringRejectReason>(
            "RescoringRejectReason",
            "accepted, disabled, emptyRescored, emptyRaw, lengthDiffExceeded, "
            "editDistanceExceeded, lowLexicalOverlap, numericLost, abbreviationLost, "
            "capitalizedEntityLost, termEntityLost, echoedPrompt, appendedChatter, addedWords, droppedWords",
            "accepted, disabled, empty_rescored, empty_raw, length_diff_exceeded, "
            "edit_distance_exceeded, low_lexical_overlap, numeric_lost, abbreviation_lost, "
            "capitalized_entity_lost, term_entity_lost, echoed_prompt, appended_chatter, added_words, dropped_words"),
        row<LlmPromptForm>("LlmPromptForm", "full, compact"),

        row<MasterPasswordState>("MasterPasswordState", "disabled, locked, unlocked"),
        row<MigrationScenario>("MigrationScenario", "setup, change, disable"),
        row<MigrationStage>("MigrationStage",
                            "prefs, history, terms, encryptionSwitched, configWritten, done"),
        row<MigrationFatalState>("MigrationFatalState",
                                 "none, keySwitchedButConfigNotWritten, encryptionInconsistent"),
        row<WipePattern>("WipePattern", "zero, ones, random"),
        row<AuditEventType>("AuditEventType",
                            "encryptionInit, masterPasswordSetup, masterPasswordUnlock, "
                            "masterPasswordUnlockFailed, masterPasswordDisabled, "
                            "masterPasswordChanged, historyDelete, historyDeleteAll, custom"),
        row<AuditSeverity>("AuditSeverity", "info, warning, critical"),
        row<TranscriptionSourceKind>("TranscriptionSourceKind",
                                     "live, audioFile, videoFile, meeting"),
        row<ExportFormat>("ExportFormat", "txt, markdown, pdf", "txt, md, pdf"),

        row<OnboardingStep>("OnboardingStep",
                            "welcome, systemDeps, permissions, migration, engineModels, summary, "
                            "done"),
        row<StepStatus>("StepStatus", "pending, inProgress, completed, skipped, failed"),
        row<SystemDepsPresentation>("SystemDepsPresentation",
                                    "checking, silent, downloadingQuiet, needsAttention"),
        row<RequirementStatus>("RequirementStatus", "passed, failed, warning, checking"),
        row<ItemStatus>("ItemStatus", "ok, caution, warning, neutral"),

        row<MeetingPipelineStage>(
            "MeetingPipelineStage",
            "cancelingEcho, decodingMic, decodingSystem, diarizing, summarizing"),
        row<MeetingScreenState>("MeetingScreenState",
                                "idle, starting, recording, processing, done, error"),
        row<MeetingError>("MeetingError", "startFailed, notStarted, decodeFailed"),
        row<FileTranscriptionPhase>("FileTranscriptionPhase", "extracting, transcribing"),
        row<FileTranscriptionType>("FileTranscriptionType", "audio, video"),
        row<MediaKind>("MediaKind", "audio, video"),

        row<AudioCategory>("AudioCategory", "clean, noisy, fastSpeech, generated",
                           "clean, noisy, fast_speech, generated"),
        row<BenchmarkTier>("BenchmarkTier", "smoke, frozen, publicSanity", "smoke, frozen, public_sanity"),
        row<Severity>("Severity", "info, warning, critical"),
        row<RegressionVerdict>("RegressionVerdict", "pass, warn, fail"),
        row<ErrorCategory>("ErrorCategory", "digits, foreignWords, missing, added, phonetic"),
        row<EditType>("EditType", "correct, substitution, deletion, insertion"),
        row<CalibrationState>("CalibrationState", "idle, recording, computing, done, error"),

        row<UpdateCheckState>("UpdateCheckState",
                              "idle, checking, upToDate, updateAvailable, error"),
        row<UpdateApplyPhase>("UpdateApplyPhase", "idle, preparing, downloading, ready"),
        row<FeedbackSendStatus>("FeedbackSendStatus", "sent, offlineSaved, error"),
        row<CalendarCandidateKind>("CalendarCandidateKind",
                                   "date, time, dateTime, dateRange, timeRange, dateTimeRange"),
        row<NumericDateOrder>("NumericDateOrder", "dayMonthYear"),
        row<PhoneDetectionMode>("PhoneDetectionMode", "strict"),
        row<FeedbackType>("FeedbackType",
                          "bugReport, featureRequest, generalFeedback, crashReport",
                          "bug_report, feature_request, general_feedback, crash_report"),
    };
}

}  // namespace

TEST(Enums, EveryEnumerationHasItsValuesIdsAndTextFormsInDeclaredOrder) {
    // Remembers the type names already visited. insert reports false in its second member for a
    // repeated name, so a row that was pasted twice fails instead of going unnoticed.
    std::set<QString> seen;
    for (const Row& r : allEnumerations()) {
        // All rows share the same check lines, so the trace is what tells which enumeration a
        // failure belongs to.
        SCOPED_TRACE(r.typeName);
        EXPECT_TRUE(seen.insert(QString::fromLatin1(r.typeName)).second) << "listed twice";
        // Catches a row whose template argument and type name string do not match, for instance
        // after copying a neighbouring row and changing one of the two.
        EXPECT_EQ(r.reported.typeName, QString::fromLatin1(r.typeName));
        EXPECT_EQ(r.reported.names, split(r.values));
        QStringList forms;
        // Builds the expected qualified forms from the row, so "mic, systemAudio, file" under
        // CaptureSource becomes CaptureSource.mic, CaptureSource.systemAudio and
        // CaptureSource.file.
        for (const QString& n : split(r.values)) forms << QString::fromLatin1(r.typeName) + "." + n;
        EXPECT_EQ(r.reported.textForms, forms);
        // A null ids pointer has to be tested before splitting and stands for an empty list, the
        // same thing report leaves behind for an enumeration without ids.
        EXPECT_EQ(r.reported.ids, r.ids ? split(r.ids) : QStringList());
        EXPECT_TRUE(r.reported.lookupsRoundTrip());
    }
}

TEST(Enums, LookupByNameAndByIdAreDistinct) {
    // CaptureSource suits this test because one of its values has a name and an id that differ.
    // "system" is valid only as an id and "systemAudio" only as a name, so a lookup that accepted
    // either kind would fail one of the following checks.
    EXPECT_EQ(enumFromId<CaptureSource>("system"), CaptureSource::systemAudio);
    // The text form uses the name even when the value was found by its id. Dereferencing the
    // optional relies on the lookup having succeeded, which the previous line checks.
    EXPECT_EQ(enumTextForm(*enumFromId<CaptureSource>("system")), "CaptureSource.systemAudio");
    EXPECT_EQ(enumFromId<CaptureSource>("systemAudio"), std::nullopt);
    EXPECT_EQ(enumFromName<CaptureSource>("systemAudio"), CaptureSource::systemAudio);
    EXPECT_EQ(enumFromName<CaptureSource>("system"), std::nullopt);
    EXPECT_EQ(enumFromName<PasteMethod>("clipboard_ctrl_v"), std::nullopt);
    // The id of this value is "md"; "markdown" is its name, so the id lookup must return nothing.
    EXPECT_EQ(enumFromId<ExportFormat>("markdown"), std::nullopt);
    EXPECT_EQ(enumFromName<TranscriptionSourceKind>("meeting"), TranscriptionSourceKind::meeting);
    // Unknown or differently cased text matches nothing; the reader picks its default.
    EXPECT_EQ(enumFromName<TranscriptionSourceKind>("Meeting"), std::nullopt);
    EXPECT_EQ(enumFromName<TranscriptionSourceKind>(""), std::nullopt);
    // A number in text form is not taken as an index, although a value with index 0 exists.
    EXPECT_EQ(enumFromName<TranscriptionSourceKind>("0"), std::nullopt);
    // Shows the fallback pattern for callers: the lookup itself picks no default, and value_or
    // supplies one at the point of use.
    EXPECT_EQ(enumFromName<TranscriptionSourceKind>("podcast").value_or(TranscriptionSourceKind::live),
              TranscriptionSourceKind::live);
    // Keyword-named values keep their exact names.
    EXPECT_EQ(enumFromName<RoutingDecision>("short"), RoutingDecision::short_);
    // The underscore belongs to the C++ identifier alone, because short is a keyword. It must not
    // leak into the text, so the spelling with the underscore is unknown to the lookup.
    EXPECT_EQ(enumFromName<RoutingDecision>("short_"), std::nullopt);
    EXPECT_EQ(enumFromId<TypingTool>("auto"), TypingTool::auto_);
    // linux is not a keyword, but some compilers predefine it as a macro in their GNU modes. The
    // text form drops the underscore here in the same way.
    EXPECT_EQ(enumTextForm(SttTargetPlatform::linux_), "SttTargetPlatform.linux");
}

TEST(Enums, AttachedData) {
    EXPECT_EQ(exportFormatExtension(ExportFormat::txt), ".txt");
    // The extension follows the id "md" with a leading dot, not the value's name, which would give
    // ".markdown".
    EXPECT_EQ(exportFormatExtension(ExportFormat::markdown), ".md");
    EXPECT_EQ(exportFormatExtension(ExportFormat::pdf), ".pdf");
    EXPECT_EQ(enumLabel(ExportFormat::pdf), QString::fromUtf8("PDF документ"));

    EXPECT_EQ(appRoutePath(AppRoute::settings), "/settings");
    EXPECT_EQ(appRoutePath(AppRoute::history), "/history");
    EXPECT_EQ(appRouteGroup(AppRoute::settings), AppRouteGroup::configure);
    EXPECT_EQ(appRouteGroup(AppRoute::history), AppRouteGroup::activity);

    // These hyphenated texts are a third spelling beside the name lowEnd and the qualified
    // DeviceProfile.lowEnd, so none of them can stand in for another.
    EXPECT_EQ(deviceProfileText(DeviceProfile::lowEnd), "low-end");
    EXPECT_EQ(deviceProfileText(DeviceProfile::midRange), "mid-range");
    EXPECT_EQ(deviceProfileText(DeviceProfile::highEnd), "high-end");
    // Pins the ascending order from low to high, so that profiles can be compared by index.
    // Reordering the values would change the outcome of such comparisons.
    EXPECT_LT(enumIndex(DeviceProfile::lowEnd), enumIndex(DeviceProfile::midRange));
    EXPECT_LT(enumIndex(DeviceProfile::midRange), enumIndex(DeviceProfile::highEnd));

    // Labels are display text and separate from both lookup keys: this value has the name
    // systemAudio, the id "system" and a Russian label.
    EXPECT_EQ(enumLabel(CaptureSource::systemAudio), QString::fromUtf8("Звук компьютера"));
    EXPECT_EQ(enumLabel(FeedbackType::crashReport), "Crash Report");
    EXPECT_EQ(enumLabel(TypingTool::auto_), QString::fromUtf8("Авто"));
    EXPECT_EQ(enumLabel(HotkeyActivationMode::pushToTalk),
              QString::fromUtf8("Удержание (push-to-talk)"));
    EXPECT_EQ(enumDescription(PasteMethod::direct),
              QString::fromUtf8("Текст печатается посимвольно, как с клавиатуры. Медленнее, но не "
                                "трогает буфер обмена и работает там, где Ctrl+V ненадёжен."));
    EXPECT_EQ(enumDescription(PasteMethod::none),
              QString::fromUtf8("Автовставка отключена: текст попадает только в историю (и в "
                                "буфер обмена, если выбрано сохранение)."));
    EXPECT_EQ(enumDescription(ClipboardHandling::keepInClipboard),
              QString::fromUtf8("Вставленный текст остаётся в буфере обмена."));
    // The value keeps its name cmdEnter and its id cmd_enter, while the texts shown to the user
    // say Super+Enter. Renaming the value to match the label would break lookups by the existing
    // name.
    EXPECT_EQ(enumDescription(AutoSubmitKey::cmdEnter),
              QString::fromUtf8("После вставки нажать Super+Enter."));
    EXPECT_EQ(enumLabel(AutoSubmitKey::cmdEnter), QStringLiteral("Super+Enter"));
}

namespace {

// A text that names another system's keys or the system itself.
bool namesAnotherSystem(const QString& text) {
    // The pattern is static, so it is built once and reused on later calls. Word boundaries keep
    // "Mac" from matching inside "Machine", and the match is case-sensitive. The ⌘ sign sits
    // outside the bounded group because it is not a word character: at the start of "⌘V" there is
    // no word boundary in front of it, so inside the group it would be missed.
    static const QRegularExpression words(QStringLiteral("\\b(Cmd|macOS|Mac|Command)\\b|⌘"));
    return words.match(text).hasMatch();
}

// Every value with a label or description has a non-empty one, worded for
// this shell's keys.
template <typename E>
void expectTextsFilled() {
    // Labels and descriptions are independent traits, and each is checked only if the enumeration
    // has it. The constexpr conditions also keep the calls from being compiled for types without
    // such texts. A type with neither would pass without a single expectation, so the calls in the
    // test below should name types that do carry texts.
    for (E v : enumValues<E>()) {
        // Names the value in the failure output, since the same lines run for many values of
        // several enumerations.
        SCOPED_TRACE(enumTextForm(v).toStdString());
        if constexpr (VarnelEnumWithLabels<E>) {
            EXPECT_FALSE(enumLabel(v).isEmpty());
            // The offending text is streamed into the message, so a failure shows the wording
            // itself and not merely that a match occurred.
            EXPECT_FALSE(namesAnotherSystem(enumLabel(v))) << enumLabel(v).toStdString();
        }
        if constexpr (VarnelEnumWithDescriptions<E>) {
            EXPECT_FALSE(enumDescription(v).isEmpty());
            EXPECT_FALSE(namesAnotherSystem(enumDescription(v))) << enumDescription(v).toStdString();
        }
    }
}

}  // namespace

TEST(Enums, LabelsAndDescriptionsAreFilled) {
    // The check itself.
    for (const char* text : {"Cmd+Enter", "(macOS)", "на Mac", "⌘V"}) EXPECT_TRUE(namesAnotherSystem(QString::fromUtf8(text))) << text;
    // The counterexamples guard against a pattern that is too broad: "Machine" contains "Mac" but
    // is a different word, and the Super and Ctrl combinations are the wording that the labels are
    // meant to use.
    for (const char* text : {"Super+Enter", "Machine", "Ctrl+Enter"}) EXPECT_FALSE(namesAnotherSystem(QString::fromUtf8(text))) << text;
    // Each enumeration with display texts is named by hand, as the templates cannot discover them.
    // A newly labelled enumeration needs its own line here to be checked.
    expectTextsFilled<CaptureSource>();
    expectTextsFilled<HotkeyActivationMode>();
    expectTextsFilled<PasteMethod>();
    expectTextsFilled<TypingTool>();
    expectTextsFilled<AutoSubmitKey>();
    expectTextsFilled<ClipboardHandling>();
    expectTextsFilled<ExportFormat>();
    expectTextsFilled<FeedbackType>();
}

/*
 * Registers the factories of the file transcription, meeting, sound, feedback and benchmark
 * services. The factories are lambdas that ask ServiceLocator for their collaborators when they
 * run, so a row can refer to a type whose row comes later. ErrorInterceptor differs: it is fetched
 * during registration itself. The whisper model and the transcription mode are handed on as
 * callables instead of values, so objects already built see a changed setting. The "[di]" lines
 * are printed at registration, so they show that the rows were added, not that a service could be
 * built.
 */
#include "standins/StandinServiceRows.h"

#include "audio/AudioRecorderService.h"
#include "audio/EchoCancellerPort.h"
#include "audio/SoundService.h"
#include "audio/AudioEngineV3.h"
#include "benchmark/BenchmarkDatabase.h"
#include "benchmark/BenchmarkRunner.h"
#include "benchmark/BenchmarkService.h"
#include "benchmark/CalibrationService.h"
#include "benchmark/EngineComparisonService.h"
#include "benchmark/StreamingQualityProbe.h"
#include "core/AppLog.h"
#include "core/FileLogger.h"
#include "core/ServiceRows.h"
#include "core/settings/SettingsService.h"
#include "dictation/AudioSession.h"
#include "dictation/OrchestratorLiveEngineHandoff.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "platform/AppPathsPort.h"
#include "platform/AudioDevicePort.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "runtime/SttEngineBindings.h"
#include "llm/LlmCoordinator.h"
#include "meetings/FfmpegRunner.h"
#include "meetings/FileTranscriptionService.h"
#include "meetings/FileTranscriptionWorkerRunner.h"
#include "meetings/IsolateFileTranscriptionDispatch.h"
#include "meetings/DiarizationPort.h"
#include "meetings/LiveMeetingEngineFactory.h"
#include "meetings/LiveMeetingFinalizer.h"
#include "meetings/MeetingCaptureController.h"
#include "meetings/MeetingPipelineBusy.h"
#include "meetings/MeetingScreenController.h"
#include "meetings/MeetingSummary.h"
#include "meetings/MeetingTranscriptionRunner.h"
#include "meetings/SystemSnapshotDecoder.h"
#include "standins/StandinServices.h"
#include "storage/HistoryService.h"
#include "updates/ErrorInterceptor.h"
#include "updates/FeedbackServices.h"
#include "storage/security/EncryptionService.h"
#include "stt/EngineConfig.h"
#include "stt/SttEngineFactory.h"

namespace varnel {

// Building MeetingScreenController pulls in a long chain: it asks for MeetingTranscriptionRunner,
// which asks for FileTranscriptionWorkerRunner, which asks for the dispatch and the live engine
// handoff. A new direct lookup from a lower factory back to a higher one would close that chain
// into a cycle.
void registerFileAndMeetingServices(ServiceRows& rows) {
    // The registry's runner and service serve the bench on the main loop: no
    // detector, every line to the debug print.
    rows.lazy<FfmpegRunner>([] {
        return std::make_shared<FfmpegRunner>(ServiceLocator::get<AppPathsPort>(),
                                              [](const QString& line) { AppLog::debugPrint(line); });
    }, QStringLiteral("FfmpegRunner"));
    rows.lazy<FileTranscriptionService>([] {
        return std::make_shared<FileTranscriptionService>(ServiceLocator::get<FfmpegRunner>(),
                                                          [](const QString& line) { AppLog::debugPrint(line); });
    }, QStringLiteral("FileTranscriptionService"));
    AppLog::debugPrint(QStringLiteral("[di] FileTranscriptionService зарегистрирован"));
    // The row is keyed by the interface type, so FileTranscriptionWorkerRunner asks for
    // FileTranscriptionDispatch and does not depend on the isolate implementation. The returned
    // pointer converts to the interface.
    rows.lazy<FileTranscriptionDispatch>([] {
        return std::make_shared<IsolateFileTranscriptionDispatch>(ServiceLocator::get<FfiLoader>()->baseDir(),
                                                                  [](const QString& line) { AppLog::debugPrint(line); });
    }, QStringLiteral("FileTranscriptionDispatch"));
    // The orchestrator is passed as a callable, so building the handoff does not build or fetch
    // it; the lookup happens when the handoff calls the function. The engine factory and the
    // library folder, by contrast, are resolved as soon as this factory runs.
    rows.lazy<LiveEngineHandoff>([] {
        return std::make_shared<OrchestratorLiveEngineHandoff>(
            [] { return ServiceLocator::get<TranscriptionOrchestrator>(); },
            OrchestratorLiveEngineHandoff::Engines::live(ServiceLocator::get<SttEngineFactory>()),
            ServiceLocator::get<FfiLoader>()->baseDir(), [](const QString& line) { AppLog::debugPrint(line); });
    }, QStringLiteral("LiveEngineHandoff"));
    rows.lazy<FileTranscriptionWorkerRunner>([] {
        return std::make_shared<FileTranscriptionWorkerRunner>(ServiceLocator::get<FileTranscriptionDispatch>(),
                                                               ServiceLocator::get<LiveEngineHandoff>(),
                                                               [](const QString& line) { AppLog::debugPrint(line); });
    }, QStringLiteral("FileTranscriptionWorkerRunner"));
    AppLog::debugPrint(QStringLiteral("[di] FileTranscriptionWorkerRunner зарегистрирован"));
    rows.lazy<LiveMeetingEngineFactory>([] {
        return std::make_shared<LiveMeetingEngineFactory>(ServiceLocator::get<SttEngineFactory>(),
                                                          ServiceLocator::get<EchoCancellerPort>());
    }, QStringLiteral("LiveMeetingEngineFactory"));
    rows.lazy<SystemSnapshotDecoder>([] {
        // Each burst gets an engine in a worker of its own, of the type and
        // whisper model the dictation uses.
        const auto live = OrchestratorLiveEngineHandoff::Engines::live(ServiceLocator::get<SttEngineFactory>());
        const QString folder = ServiceLocator::get<FfiLoader>()->baseDir();
        // Passes the setting on as it is, with no default name put in its place, unlike the
        // benchmark factories below, which fall back to "base".
        auto model = [] { return ServiceLocator::get<SettingsService>()->whisperModel(); };
        SystemSnapshotDecoder::Parts parts;
        // Looks the orchestrator up at each call, so an engine type switched after the decoder was
        // built applies to the next question.
        parts.engineType = [] { return ServiceLocator::get<TranscriptionOrchestrator>()->engineType(); };
        // The type comes from the caller while the model is read here, at the moment of the call.
        // The folder was fixed when the decoder was built.
        parts.configFor = [live, folder, model](SttEngineType type) { return live.configFor(type, folder, model()); };
        parts.create = [live, folder, model](SttEngineType type, const EngineConfig& config) {
            return live.create(type, config, folder, model());
        };
        parts.log = [](const QString& line) { AppLog::debugPrint(line); };
        return std::make_shared<SystemSnapshotDecoder>(std::move(parts));
    }, QStringLiteral("SystemSnapshotDecoder"));
    rows.lazy<MeetingCaptureController>([] {
        // Two audio engines of its own, neither the registered one.
        auto log = ServiceLocator::get<FileLogger>();
        auto resolver = ServiceLocator::get<RuntimePathResolver>();
        // Microphone and system sound each need an engine object of their own, because the
        // controller takes both at once. Both share one logger and one path resolver.
        auto mic = std::make_shared<AudioEngineV3>(log, *resolver);
        auto system = std::make_shared<AudioEngineV3>(log, *resolver);
        return std::make_shared<MeetingCaptureController>(
            mic, system, ServiceLocator::get<AudioDevicePort>(), ServiceLocator::get<AudioRecorderService>(),
            ServiceLocator::get<SystemSnapshotDecoder>(), [](const QString& line) { AppLog::debugPrint(line); });
    }, QStringLiteral("MeetingCaptureController"));
    // The name given to the row is "MeetingPipelineState", not the class name, so look for that
    // text when tracing this service by name. LiveMeetingFinalizer and MeetingScreenController
    // both reach the busy state through this row.
    rows.lazy<MeetingPipelineBusy>([] { return std::make_shared<MeetingPipelineBusy>(); },
                                   QStringLiteral("MeetingPipelineState"));
    // The summary gets two functions instead of the coordinator. Each captures the shared pointer,
    // so the coordinator lives at least as long as the summary holds them, and loadedNCtx is asked
    // at each call because it can differ between calls.
    rows.lazy<MeetingSummary>([] {
        auto llm = ServiceLocator::get<LlmCoordinator>();
        return std::make_shared<MeetingSummary>(
            [llm](const QString& text, ProcessingMode mode, int maxInputChars) { return llm->process(text, mode, maxInputChars); },
            [llm] { return llm->loadedNCtx(); }, [](const QString& line) { AppLog::debugPrint(line); });
    }, QStringLiteral("MeetingSummary"));
    rows.lazy<MeetingTranscriptionRunner>([] {
        return std::make_shared<MeetingTranscriptionRunner>(
            ServiceLocator::get<FileTranscriptionWorkerRunner>(), ServiceLocator::get<HistoryService>(),
            ServiceLocator::get<DiarizationPort>(), ServiceLocator::get<EchoCancellerPort>(),
            ServiceLocator::get<MeetingSummary>(), [](const QString& line) { AppLog::debugPrint(line); });
    }, QStringLiteral("MeetingTranscriptionRunner"));
    // C++ does not fix the order in which these four arguments are evaluated, so the factories
    // they may start must not count on one running before another.
    rows.lazy<LiveMeetingFinalizer>([] {
        return std::make_shared<LiveMeetingFinalizer>(
            ServiceLocator::get<MeetingTranscriptionRunner>(), ServiceLocator::get<HistoryService>(),
            ServiceLocator::get<MeetingSummary>(), ServiceLocator::get<MeetingPipelineBusy>());
    }, QStringLiteral("LiveMeetingFinalizer"));
    rows.lazy<MeetingScreenController>([] {
        MeetingScreenController::Parts parts;
        parts.capture = ServiceLocator::get<MeetingCaptureController>();
        parts.runner = ServiceLocator::get<MeetingTranscriptionRunner>();
        parts.encryption = ServiceLocator::get<EncryptionService>();
        parts.busy = ServiceLocator::get<MeetingPipelineBusy>();
        // Gives the mode as its enum name in text, read from the settings at each call, so the
        // controller keeps no copy that could go stale.
        parts.transcriptionMode = [] { return enumName(ServiceLocator::get<SettingsService>()->transcriptionMode()); };
        parts.log = [](const QString& line) { AppLog::debugPrint(line); };
        // Moving parts hands over the callables and shared pointers without copying them; parts
        // must not be used after this line.
        return std::make_shared<MeetingScreenController>(std::move(parts));
    }, QStringLiteral("MeetingScreenController"));
    AppLog::debugPrint(
        QStringLiteral("[di] MeetingCaptureController + MeetingTranscriptionRunner + MeetingScreenController зарегистрированы"));
}

// Call this only once the FileLogger row exists: ErrorInterceptor is made before the function
// returns, and its factory asks for the logger. SoundService needs the same logger, but only when
// its own factory runs.
void registerUpdateAndFeedbackServices(ServiceRows& rows) {
    rows.lazy<SoundService>([] { return std::make_shared<SoundService>(ServiceLocator::get<FileLogger>()); },
                            QStringLiteral("SoundService"));
    registerFeedbackServices(rows);
    rows.lazy<ErrorInterceptor>([] { return std::make_shared<ErrorInterceptor>(ServiceLocator::get<FileLogger>()); },
                                QStringLiteral("ErrorInterceptor"));
    // The result is dropped on purpose, since the call is made for its effect of creating the
    // interceptor now. It must stay below the row that registers the type.
    ServiceLocator::get<ErrorInterceptor>();
    AppLog::debugPrint(QStringLiteral("[di] Feedback сервисы зарегистрированы"));
}

void registerBenchmarkServices(ServiceRows& rows) {
    rows.lazy<CalibrationService>([] {
        return std::make_shared<CalibrationService>(ServiceLocator::get<AudioEngineV3>(), ServiceLocator::get<AudioSession>(),
                                                    ServiceLocator::get<SttEngineBindings>());
    }, QStringLiteral("CalibrationService"));
    // One holder of benchmark.db for the process, in the history database's folder.
    rows.lazy<BenchmarkDatabase>([] {
        auto paths = ServiceLocator::get<AppPathsPort>();
        // The folder is asked for through a callable, so the path is looked up when the database
        // calls it and not when the holder is built. The captured pointer keeps the paths port
        // alive until then.
        return std::make_shared<BenchmarkDatabase>([paths] { return paths->appDataDir(); });
    }, QStringLiteral("BenchmarkDatabase"));
    rows.lazy<BenchmarkService>([] { return std::make_shared<BenchmarkService>(ServiceLocator::get<BenchmarkDatabase>()); },
                                QStringLiteral("BenchmarkService"));
    // Engines as the benchmark runner makes them: in workers, with the
    // engine switch's whisper model read at every comparison.
    rows.lazy<EngineComparisonService>([] {
        const QString folder = ServiceLocator::get<FfiLoader>()->baseDir();
        // An unset model becomes "base" here: an empty optional gives "base", while a stored
        // "small" is passed on as "small".
        auto model = [] { return ServiceLocator::get<SettingsService>()->whisperModel().value_or(QStringLiteral("base")); };
        return std::make_shared<EngineComparisonService>(
            [folder, model](SttEngineType type) { return EngineConfig::forType(type, folder, {}, std::nullopt, model()); },
            [folder, model](SttEngineType type, const EngineConfig& config) {
                // isolatedEngines returns a function that is called at once with the type and the
                // configuration. Making it anew for each engine is what lets model() be read
                // again; storing it once would freeze the model.
                return BenchmarkRunner::isolatedEngines(folder, model())(type, config);
            },
            ServiceLocator::get<FileTranscriptionService>());
    }, QStringLiteral("EngineComparisonService"));
    // Its name row and line stay with the runtime components' rows.
    ServiceLocator::registerFactory<BenchmarkRunner>([] {
        const QString folder = ServiceLocator::get<FfiLoader>()->baseDir();
        // The engine switch's whisper model, read at every run.
        auto model = [] { return ServiceLocator::get<SettingsService>()->whisperModel().value_or(QStringLiteral("base")); };
        BenchmarkRunner::Options options;
        // Here the library folder and the tuning come from the caller, unlike in the comparison
        // service above, so a run can try its own tuning. Only the model is added on this side.
        options.configSource = [model](SttEngineType type, const QString& libraryFolder, const QVariantMap& tuning) {
            return EngineConfig::forType(type, libraryFolder, tuning, std::nullopt, model());
        };
        auto engines = [folder, model](SttEngineType type, const EngineConfig& config) {
            return BenchmarkRunner::isolatedEngines(folder, model())(type, config);
        };
        // One logger is fetched here and captured by the probe factory below. Each call of that
        // factory makes a new StreamingQualityProbe, so probes share the log but not their session
        // state.
        auto log = ServiceLocator::get<FileLogger>();
        return std::make_shared<BenchmarkRunner>(
            engines, folder, [log] { return std::make_shared<StreamingQualityProbe>(log); },
            std::make_shared<FfmpegRunner>(ServiceLocator::get<AppPathsPort>(),
                                           [](const QString& line) { AppLog::debugPrint(line); }),
            options);
    });
    AppLog::debugPrint(QStringLiteral("[di] CalibrationService зарегистрирован"));
    AppLog::debugPrint(QStringLiteral("[di] BenchmarkService зарегистрирован"));
    AppLog::debugPrint(QStringLiteral("[di] EngineComparisonService зарегистрирован"));
}

}  // namespace varnel

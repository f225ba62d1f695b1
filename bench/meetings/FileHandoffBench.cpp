// The cost of a file job's live-engine hand-off with the real engine: the
// release (the live engine's dispose), the worker's start up to its first
// transcribed piece (its loader, its own engine and model, the decode), the
// restore (a new live engine initialised), and the whole job through the
// runner, against the service run directly on the same file with an engine
// already loaded.
//
// Usage: build/bench/meetings/file_handoff_bench [--runs 3] [--engine realtimeWhisper] [--model tiny.en]
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/enums/EnumSupport.h"
#include "dictation/OrchestratorLiveEngineHandoff.h"
#include "meetings/FfmpegRunner.h"
#include "meetings/FileTranscriptionService.h"
#include "meetings/FileTranscriptionWorkerRunner.h"
#include "meetings/IsolateFileTranscriptionDispatch.h"
#include "meetings/LiveEngineHandoff.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "platform/linux/LinuxPaths.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "stt/SessionContext.h"
#include "stt/SttEngine.h"
#include "stt/SttEngineFactory.h"
#include "support/TranscriptSeams.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

using namespace varnel;

namespace {

// The live engine's release and restore as the program's hand-off does them
// (Engines::live), timed.
class TimedHandoff : public LiveEngineHandoff {
public:
    TimedHandoff(OrchestratorLiveEngineHandoff::Engines engines, QString base, SttEngineType type, EngineConfig config)
        : engines_(std::move(engines)), base_(std::move(base)), type_(type), config_(std::move(config)) {}

    // Fills live_ for the first time, outside any measurement. The continuation uses this, so the
    // object must exist until the future has finished; main awaits it at once.
    QFuture<void> makeLive() {
        return engines_.create(type_, config_, base_, std::nullopt).then([this](std::shared_ptr<SttEngine> e) { live_ = e; });
    }
    QFuture<ReleasedLiveEngine> release() override {
        // Restarted with each job, and the zero point for all later readings of that job,
        // including those main takes for the first piece and the whole job.
        clock.start();
        // Without a live engine a finished future takes the place of the disposal, so the
        // continuation below runs in either case.
        QFuture<void> disposed = live_ ? live_->dispose() : readyFuture();
        return disposed.then([this] {
            // The reference is dropped before the time is taken, so freeing the engine counts as
            // part of the release when this was the last holder.
            live_.reset();
            releaseMs = clock.elapsed();
            // Marks where the worker's share begins. With the release done at 120 ms and the first
            // piece at 900 ms on the same clock, main reports 780 ms for the worker.
            jobStartMs = clock.elapsed();
            // Carries the type and configuration along, so restore can rebuild the engine from its
            // argument alone.
            return ReleasedLiveEngine{type_, config_, std::nullopt};
        });
    }
    QFuture<void> restore(const ReleasedLiveEngine& released) override {
        // The clock keeps running from the release, so the restore needs its own starting point:
        // begun at 5,000 ms and done at 5,400 ms, it took 400 ms. The value is captured by copy
        // because the continuation runs after this function has returned.
        const qint64 from = clock.elapsed();
        return engines_.create(released.engineType, released.engineConfig, base_, std::nullopt)
            .then([this, from](std::shared_ptr<SttEngine> e) {
                // The new engine becomes the live one, which gives the next run's release
                // something to dispose of.
                live_ = e;
                restoreMs = clock.elapsed() - from;
            });
    }

    // Public because main reads the clock and the three figures directly. They describe the latest
    // job only and are overwritten by the next.
    QElapsedTimer clock;
    qint64 releaseMs = 0;
    qint64 jobStartMs = 0;
    qint64 restoreMs = 0;

private:
    OrchestratorLiveEngineHandoff::Engines engines_;
    QString base_;
    SttEngineType type_;
    EngineConfig config_;
    std::shared_ptr<SttEngine> live_;
};

QString loadText() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().trimmed()) : QString();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int runs = 3;
    SttEngineType type = SttEngineType::realtimeWhisper;
    QString model = QStringLiteral("tiny.en");  // the bundled whisper model
    const QStringList args = app.arguments();
    // Stops one short of the end, because every flag here needs a value after it.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QStringLiteral("--runs")) runs = args[i + 1].toInt();
        // A name that matches no engine type leaves the current one unchanged.
        if (args[i] == QStringLiteral("--engine")) type = enumFromName<SttEngineType>(args[i + 1]).value_or(type);
        if (args[i] == QStringLiteral("--model")) model = args[i + 1];
    }
    QString error;
    const QList<test::LibrivoxClip> clips = test::librivoxClips(&error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir dir;
    QStringList wavs;
    for (const auto& c : clips) wavs << c.wav;
    const QString file = dir.filePath(QStringLiteral("librivox.wav"));
    // Given several inputs and one output, sox joins the inputs end to end. The list is copied
    // first, so the output path is appended to the copy and wavs stays as it was.
    if (QProcess::execute(QStringLiteral("sox"), QStringList(wavs) << file) != 0) return 1;

    auto native = std::make_shared<LinuxNativeLoader>();
    auto loader = std::make_shared<FfiLoader>(native, RuntimePathResolver(AppPaths::runtimeDir(), native->resolveBaseDir()));
    auto factory = std::make_shared<SttEngineFactory>(loader);
    const QString base = loader->baseDir();
    // Both halves of the benchmark use this one configuration, so their times are comparable.
    // Without one the program ends here, before any engine is created.
    const std::optional<EngineConfig> config = factory->configFor(type, base, {}, std::nullopt, model);
    if (!config) {
        std::fprintf(stderr, "no configuration for %s under %s\n", qPrintable(enumName(type)), qPrintable(base));
        return 1;
    }
    std::printf("file hand-off, %s, 24.7 s of librivox speech, %d cores, load %s\n", qPrintable(enumName(type)),
                QThread::idealThreadCount(), qPrintable(loadText()));

    // The service on the main loop with an engine already loaded.
    for (int r = 0; r < runs; ++r) {
        // Each run gets a new engine, created before the clock starts, so loading the model is not
        // in the direct figures.
        std::shared_ptr<SttEngine> engine = awaitFuture(factory->create(type, *config, base, std::nullopt, SessionContext{true}), 600000);
        FileTranscriptionService service(std::make_shared<FfmpegRunner>(std::make_shared<LinuxPaths>()), {});
        QElapsedTimer clock;
        clock.start();
        // -1 stands for no piece yet. Progress of zero is passed over, and the check for a
        // negative value keeps the first time from being overwritten by later pieces.
        qint64 firstPiece = -1;
        auto run = service.transcribeFile(*engine, [&](FileTranscriptionPhase phase, double value) {
            if (phase == FileTranscriptionPhase::transcribing && value > 0 && firstPiece < 0) firstPiece = clock.elapsed();
        }, {.source = {file}});
        awaitFuture(run, 600000);
        std::printf("direct  run %d: first piece %6lld ms, job %6lld ms\n", r + 1, firstPiece, clock.elapsed());
        std::fflush(stdout);
        // Awaited before the next run creates its engine, so the disposal of one does not overlap
        // the loading of the other.
        awaitFuture(engine->dispose(), 60000);
    }

    // The same file through the runner: release, worker, restore.
    auto handoff = std::make_shared<TimedHandoff>(OrchestratorLiveEngineHandoff::Engines::live(factory), base, type, *config);
    // The first job needs an engine to release; without this the release time of run 1 would be
    // that of an empty hand-off.
    awaitFuture(handoff->makeLive(), 600000);
    auto dispatch = std::make_shared<IsolateFileTranscriptionDispatch>(base, IsolateFileTranscriptionDispatch::LogSink{});
    FileTranscriptionWorkerRunner runner(dispatch, handoff, {});
    // The same hand-off object serves all runs: each restore leaves the engine that the following
    // release disposes of, so makeLive is called only once.
    for (int r = 0; r < runs; ++r) {
        qint64 firstPiece = -1;
        // Reads the hand-off's clock relative to jobStartMs, which the release has set by the time
        // the worker reports progress. The callback refers to firstPiece by reference, so the job
        // is awaited before the variable leaves its scope.
        auto job = runner.runWithLiveEngineReleased([&](FileTranscriptionPhase phase, double value) {
            if (phase == FileTranscriptionPhase::transcribing && value > 0 && firstPiece < 0)
                firstPiece = handoff->clock.elapsed() - handoff->jobStartMs;
        }, {file});
        awaitFuture(job, 600000);
        // The job time is counted from the start of the release, not from the start of the worker,
        // so it contains the other figures and is not to be added to them.
        std::printf("handoff run %d: release %5lld ms, worker start to first piece %6lld ms, restore %5lld ms, job %6lld ms\n",
                    r + 1, handoff->releaseMs, firstPiece, handoff->restoreMs, handoff->clock.elapsed());
        std::fflush(stdout);
    }
    return 0;
}

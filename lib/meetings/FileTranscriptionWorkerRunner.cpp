/*
 * Wraps a transcription job between taking the live engine away and putting it back. Both public
 * run methods build a job closure over the dispatcher and give it to one shared coroutine, which
 * awaits release, job and restore strictly in that order. The job gets the engine type and
 * configuration that the release returned, and the restore gets the same value, so both work from
 * one snapshot.
 */
#include "meetings/FileTranscriptionWorkerRunner.h"

#include "core/Errors.h"
#include "core/startup/CoTask.h"
#include "meetings/FileTranscriptionErrors.h"
#include "meetings/LiveEngineHandoff.h"

#include <exception>
#include <optional>

namespace varnel {

namespace {

// Release, the job, restore in every case, then the job's outcome (or the
// restore's failure with it).
template <typename T>
CoResult<T> runReleased(std::shared_ptr<LiveEngineHandoff> handoff, std::function<void(const QString&)> log,
                        QString releasedSuffix, std::function<QFuture<T>(const ReleasedLiveEngine&)> job,
                        std::function<std::optional<FileTranscriptionResult>(const T&)> keep) {
    // Stands outside the try blocks: a failed release leaves the coroutine here, before the job or
    // the restore has started.
    QFuture<ReleasedLiveEngine> releasing = handoff->release();
    const ReleasedLiveEngine released = co_await releasing;
    log(QStringLiteral("live-движок освобождён (") + enumName(released.engineType) + u')' + releasedSuffix);
    // The job's outcome is parked in these two variables because C++ forbids co_await inside a
    // catch handler, and the restore must be awaited on both paths.
    std::optional<T> result;
    std::exception_ptr jobError;
    try {
        QFuture<T> running = job(released);
        result = co_await running;
    } catch (...) {
        jobError = std::current_exception();
    }
    try {
        QFuture<void> restoring = handoff->restore(released);
        co_await restoring;
        log(QStringLiteral("live-движок восстановлен"));
    } catch (...) {
        const std::exception_ptr restoreError = std::current_exception();
        log(QStringLiteral("КРИТИЧНО: не удалось восстановить live-движок: ") + currentErrorText());
        // After a failed job result is empty and jobError is set; after a successful one it is the
        // other way round, and keep decides what the exception can carry.
        throw LiveEngineRestoreFailedException(restoreError, jobError,
                                               result ? keep(*result) : std::optional<FileTranscriptionResult>());
    }
    // Past this line the job did not throw, so result holds a value.
    if (jobError) std::rethrow_exception(jobError);
    co_return std::move(*result);
}

std::function<void(const QString&)> runnerLog(FileTranscriptionWorkerRunner::LogSink sink) {
    return [sink](const QString& line) {
        if (sink) sink(QStringLiteral("[FileTranscriptionWorkerRunner] ") + line);
    };
}

}  // namespace

FileTranscriptionWorkerRunner::FileTranscriptionWorkerRunner(std::shared_ptr<FileTranscriptionDispatch> dispatch,
                                                             std::shared_ptr<LiveEngineHandoff> handoff, LogSink log)
    : dispatch_(std::move(dispatch)), handoff_(std::move(handoff)), log_(std::move(log)) {}

FileTranscriptionWorkerRunner::~FileTranscriptionWorkerRunner() = default;

QFuture<FileTranscriptionResult> FileTranscriptionWorkerRunner::runWithLiveEngineReleased(
    Progress progress, const FileTranscriptionRequest& request, Metadata onMetadata) {
    FileTranscriptionDispatch::Job job{AudioFileSource{request.path}, request.audioTrackIndex,
                                       request.longFileConfirmed, std::move(onMetadata), std::move(progress)};
    // The closure holds its own shared pointer instead of this, so the job can start even if the
    // runner has gone during the release.
    auto dispatch = dispatch_;
    return runReleased<FileTranscriptionResult>(
               handoff_, runnerLog(log_), QString(),
               [dispatch, job](const ReleasedLiveEngine& released) {
                   return dispatch->run(released.engineType, released.engineConfig, job);
               },
               [](const FileTranscriptionResult& r) { return std::optional<FileTranscriptionResult>(r); })
        .future();
}

QFuture<QList<FileTranscriptionResult>> FileTranscriptionWorkerRunner::runSlicesWithLiveEngineReleased(
    SliceProgress progress, QList<AudioFileSource> sources) {
    auto dispatch = dispatch_;
    const QString suffix = QStringLiteral(" для ") + QString::number(sources.size()) + QStringLiteral(" срезов");
    return runReleased<QList<FileTranscriptionResult>>(
               handoff_, runnerLog(log_), suffix,
               [dispatch, sources, progress](const ReleasedLiveEngine& released) {
                   return dispatch->runBatch(released.engineType, released.engineConfig, sources, progress);
               },
               [](const QList<FileTranscriptionResult>&) { return std::optional<FileTranscriptionResult>(); })
        .future();
}

// Leaves the handoff alone: the coroutine still restores the engine once the job's future ends.
void FileTranscriptionWorkerRunner::cancel() {
    if (dispatch_) dispatch_->cancel();
}

}  // namespace varnel

/*
 * Takes one media file from request to history record. The run coroutine starts only when nothing
 * is being recorded or transcribed, hands the file to the runner and turns the outcome into a
 * text, an error message or an open question about length or audio track. A text passes through
 * the term dictionary and the optional model callback before it is saved, and then the live state
 * is reset. Runner events and a timer update the progress, which is announced through the
 * orchestrator's changed signal. The controller may be destroyed during a wait, so a QPointer is
 * checked before members are used again.
 */
#include "dictation/FileTranscriptionController.h"

#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/text/TextFormat.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "meetings/FileTranscriptionErrors.h"
#include "meetings/SupportedMediaFormat.h"
#include "storage/HistoryService.h"
#include "storage/TermDictionary.h"
#include "storage/TranscriptionRecord.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace varnel {

namespace {

void logLine(const QString& line) { AppLog::log(line, QStringLiteral("orchestrator")); }

QString baseName(const QString& path) {
    // Cuts at the later of either separator; with neither, both searches give -1 and the whole
    // path is the name.
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

}  // namespace

FileTranscriptionController::FileTranscriptionController(TranscriptionOrchestrator& orchestrator,
                                                         std::shared_ptr<FileTranscriptionRunner> runner,
                                                         std::shared_ptr<HistoryService> history,
                                                         std::shared_ptr<TermDictionary> terms,
                                                         std::function<void(const QString&)> setFinalText)
    : orchestrator_(orchestrator),
      runner_(std::move(runner)),
      history_(std::move(history)),
      terms_(std::move(terms)),
      setFinalText_(std::move(setFinalText)),
      timer_(new QTimer(this)) {
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, &FileTranscriptionController::tick);
}

FileTranscriptionController::~FileTranscriptionController() = default;

// Assumes the rest runs at the average speed so far: 30 seconds at 0.25 give 30 * 0.75 / 0.25 =
// 90. Below 5 percent there is no estimate, which also keeps the division away from zero.
std::optional<int> FileTranscriptionController::remainingEstimate(int elapsedSeconds, double progress) {
    if (progress < 0.05) return std::nullopt;
    if (progress >= 1.0) return 0;
    return static_cast<int>(std::lround(elapsedSeconds * (1.0 - progress) / progress));
}

bool FileTranscriptionController::isTicking() const { return timer_->isActive(); }

void FileTranscriptionController::tick() {
    if (!running_) return;
    // Elapsed time is a count of ticks, not a clock reading, so the estimate moves on even when no
    // progress event arrives.
    ++elapsed_;
    eta_ = remainingEstimate(elapsed_, progress_);
    notify();
}

void FileTranscriptionController::notify() { Q_EMIT orchestrator_.changed(); }

QFuture<void> FileTranscriptionController::transcribeFile(const QString& path, std::optional<int> audioTrackIndex,
                                                          bool longFileConfirmed) {
    return run(path, audioTrackIndex, longFileConfirmed).future();
}

// Only passes the request on. The state stays as running until the runner's future ends and run
// reaches endRun.
void FileTranscriptionController::cancel() {
    if (!running_) return;
    logLine(QStringLiteral("cancelFileTranscription: запрошено"));
    if (runner_) runner_->cancel();
}

// The parameters are taken by value because the coroutine still uses them after it suspends, when
// the caller's originals may be gone.
CoTask FileTranscriptionController::run(QString path, std::optional<int> track, bool confirmed) {
    const bool recording = orchestrator_.isRecording();
    const bool transcribing = running_ || orchestrator_.isTranscribing();
    if (recording || transcribing) {
        logLine(QStringLiteral("transcribeFile: занят (recording=") + boolText(recording) +
                QStringLiteral(", transcribing=") + boolText(transcribing) + u')');
        notify();
        co_return;
    }
    // This check comes before anything is cleared, so a refused start leaves the previous result
    // in place.
    if (!orchestrator_.hasEngine()) {
        orchestrator_.setErrorMessage(kEngineNotReadyMessage);
        co_return;
    }
    logLine(QStringLiteral("transcribeFile: ") + baseName(path));
    orchestrator_.clearError();
    orchestrator_.clearResult();
    pendingTracks_.reset();
    pendingLongFile_.reset();
    running_ = true;
    progress_ = 0;
    phase_.reset();
    fileName_ = baseName(path);
    metadata_ = {};
    elapsed_ = 0;
    eta_.reset();
    trackIndex_ = track;
    // Also keeps a dictation from starting on the released live engine.
    orchestrator_.setTranscribing(true);
    notify();
    timer_->start();
    // Taken before the wait, so the history record carries the start of the run rather than its
    // end.
    const QDateTime startedAt = QDateTime::currentDateTime();

    QPointer<FileTranscriptionController> self(this);
    FileTranscriptionRunner::Events events;
    events.metadata = [self](const FileMediaMetadata& metadata) {
        // Events that arrive after the controller is gone or the run has ended are dropped, so
        // they cannot refill the state that endRun cleared.
        if (!self || !self->running_) return;
        self->metadata_ = metadata;
        self->notify();
    };
    events.progress = [self](FileTranscriptionPhase phase, double progress) {
        if (!self || !self->running_) return;
        self->phase_ = phase;
        self->progress_ = std::clamp(progress, 0.0, 1.0);
        self->eta_ = remainingEstimate(self->elapsed_, self->progress_);
        self->notify();
    };

    // What the run ended with; applied once it is known that this object
    // outlived the wait.
    std::optional<QString> text;
    std::optional<QString> error;
    std::optional<AudioTrackList> tracks;
    std::optional<double> longSeconds;
    try {
        // Thrown inside the try so that a missing runner ends in the general error message and the
        // normal reset.
        if (!runner_) throw StateError(QStringLiteral("no file transcription runner"));
        QFuture<QString> job = runner_->run({path, track, confirmed}, std::move(events));
        text = co_await job;
    } catch (const FileTranscriptionCancelled&) {
        // Neither text nor error is set here, so a cancelled run goes straight to the reset
        // without a message.
        logLine(QStringLiteral("transcribeFile: отменено пользователем"));
    } catch (const UnsupportedMediaFormatException& e) {
        error = QStringLiteral("Формат файла не поддерживается: ") + e.path();
    } catch (const DurationWarningException& e) {
        // Not an error: the length is kept as a pending question, and a new call can pass the
        // confirmation to the runner.
        longSeconds = e.seconds();
        logLine(QStringLiteral("transcribeFile: предупреждение о длительности (") +
                QString::number(e.seconds() / 3600.0, 'f', 1) + QStringLiteral("ч) — жду подтверждения"));
    } catch (const MultipleAudioTracksException& e) {
        tracks = e.tracks();
        logLine(QStringLiteral("transcribeFile: ") + QString::number(e.tracks().size()) +
                QStringLiteral(" аудиодорожек — жду выбора"));
    } catch (const NoAudioTrackException& e) {
        error = e.message();
    } catch (const LiveEngineRestoreFailedException& e) {
        logLine(QStringLiteral("transcribeFile: ") + e.textForm());
        // The job itself succeeded: its text is saved before the message shows.
        if (e.result()) text = e.result()->text;
        error = kEngineNotRestoredMessage;
    } catch (...) {
        error = QStringLiteral("Ошибка транскрипции файла: ") + currentErrorText();
    }
    if (!self) co_return;
    pendingTracks_ = std::move(tracks);
    pendingLongFile_ = longSeconds;
    if (text) {
        // Must be finished before endRun, which clears the metadata and track index that the
        // record needs. A failure here is only logged, and the run still ends normally.
        QFuture<void> finish = finishWithText(path, *text, startedAt).future();
        try {
            co_await finish;
        } catch (...) {
            logLine(QStringLiteral("transcribeFile: сохранение не удалось: ") + currentErrorText());
        }
        if (!self) co_return;
    }
    if (error) orchestrator_.setErrorMessage(*error);
    endRun();
}

CoTask FileTranscriptionController::finishWithText(QString path, QString text, QDateTime startedAt) {
    QPointer<FileTranscriptionController> self(this);
    const QString finalText = text.isEmpty() || !terms_ ? text : terms_->apply(text);
    setFinalText_(finalText);
    // Read once before the wait, so the record names the mode the model was given even if the
    // setting changes meanwhile.
    const ProcessingMode mode = orchestrator_.processingMode();
    if (!finalText.trimmed().isEmpty() && orchestrator_.llmCallback) {
        try {
            QFuture<std::optional<QString>> processed = orchestrator_.llmCallback(finalText, mode);
            const std::optional<QString> answer = co_await processed;
            if (!self) co_return;
            // An empty answer or an exception leaves the processed text untouched, and the
            // recognised text is saved all the same.
            if (answer && !answer->isEmpty()) orchestrator_.setProcessedText(*answer);
        } catch (...) {
            logLine(QStringLiteral("transcribeFile: постобработка не удалась: ") + currentErrorText());
        }
    }
    if (!self || !history_ || finalText.isEmpty()) co_return;
    const auto format = SupportedMediaFormat::fromPath(path);
    TranscriptionRecord record;
    record.text = finalText;
    record.processedText = orchestrator_.processedText();
    record.mode = enumName(mode);
    record.createdAt = LocalDateTime::fromDateTime(startedAt);
    // An unknown duration is stored as 0; 12.6 seconds become 13.
    record.durationSeconds = static_cast<qint64>(std::lround(metadata_.durationSeconds.value_or(0)));
    // A path whose format is not recognised counts as audio.
    record.sourceKind = format && format->isVideo() ? TranscriptionSourceKind::videoFile : TranscriptionSourceKind::audioFile;
    record.sourceFileName = baseName(path);
    record.sourceFilePath = path;
    if (trackIndex_) record.audioTrackIndex = *trackIndex_;
    QFuture<qint64> insert = history_->insert(record);
    // Nothing after this wait touches a member, so no further lifetime check is needed.
    const qint64 id = co_await insert;
    logLine(QStringLiteral("transcribeFile: сохранено id=") + QString::number(id));
}

// The pending track and length questions are left standing, since they are to be answered after
// the run. The orchestrator is released before the notification, so listeners already see the idle
// state.
void FileTranscriptionController::endRun() {
    timer_->stop();
    running_ = false;
    progress_ = 0;
    phase_.reset();
    fileName_.reset();
    metadata_ = {};
    eta_.reset();
    trackIndex_.reset();
    orchestrator_.setTranscribing(false);
    notify();
}

}  // namespace varnel

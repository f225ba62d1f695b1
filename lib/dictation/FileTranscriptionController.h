#pragma once

#include "core/enums/Enums.h"
#include "core/startup/CoTask.h"
#include "meetings/AudioTrackInfo.h"
#include "meetings/FileTranscriptionRunner.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace varnel {

class HistoryService;
class TermDictionary;
class TranscriptionOrchestrator;

// The dictation orchestrator's transcription of one audio or video file:
// refuses while anything records or another file runs, counts the elapsed
// seconds and estimates the rest, turns the runner's typed failures into
// the orchestrator's error message or into a question for the user
// (pendingAudioTracks, pendingLongFileSeconds), and on success makes the
// text the orchestrator's result, post-processes it and saves the record.
// Every change notifies through the orchestrator. Main loop only.
class FileTranscriptionController : public QObject {
    Q_OBJECT
public:
    static inline const QString kEngineNotReadyMessage =
        QStringLiteral("STT-движок не готов. Дождитесь инициализации.");
    static inline const QString kEngineNotRestoredMessage = QStringLiteral(
        "Транскрипция файла завершилась, но не удалось восстановить движок диктовки. Попробуйте перезапустить приложение.");
    static constexpr int kTickMs = 1000;

    // setFinalText writes the orchestrator's final text without notifying.
    FileTranscriptionController(TranscriptionOrchestrator& orchestrator, std::shared_ptr<FileTranscriptionRunner> runner,
                                std::shared_ptr<HistoryService> history, std::shared_ptr<TermDictionary> terms,
                                std::function<void(const QString&)> setFinalText);
    ~FileTranscriptionController() override;

    // Completes when the run has ended, whatever the outcome. Never fails.
    QFuture<void> transcribeFile(const QString& path, std::optional<int> audioTrackIndex, bool longFileConfirmed);
    void cancel();

    bool isTranscribingFile() const { return running_; }
    const std::optional<QString>& fileName() const { return fileName_; }
    const std::optional<FileTranscriptionPhase>& filePhase() const { return phase_; }
    double fileProgress() const { return progress_; }
    const std::optional<double>& fileDurationSeconds() const { return metadata_.durationSeconds; }
    bool fileDurationIsEstimated() const { return metadata_.durationIsEstimated; }
    const std::optional<qint64>& fileSizeBytes() const { return metadata_.sizeBytes; }
    int fileElapsedSeconds() const { return elapsed_; }
    const std::optional<int>& fileEtaSeconds() const { return eta_; }
    const std::optional<AudioTrackList>& pendingAudioTracks() const { return pendingTracks_; }
    const std::optional<double>& pendingLongFileSeconds() const { return pendingLongFile_; }
    void clearPendingAudioTracks() { pendingTracks_.reset(); }
    void clearPendingLongFileSeconds() { pendingLongFile_.reset(); }

    // One step of the 1 s timer: a second more and a new estimate.
    void tick();
    bool isTicking() const;

    // None below 5 %, 0 from 100 %, else elapsed × (1 − progress) / progress.
    static std::optional<int> remainingEstimate(int elapsedSeconds, double progress);

private:
    CoTask run(QString path, std::optional<int> track, bool confirmed);
    CoTask finishWithText(QString path, QString text, QDateTime startedAt);
    void endRun();
    void notify();

    TranscriptionOrchestrator& orchestrator_;
    std::shared_ptr<FileTranscriptionRunner> runner_;
    std::shared_ptr<HistoryService> history_;
    std::shared_ptr<TermDictionary> terms_;
    std::function<void(const QString&)> setFinalText_;
    QTimer* timer_;

    bool running_ = false;
    std::optional<QString> fileName_;
    std::optional<FileTranscriptionPhase> phase_;
    double progress_ = 0;
    FileMediaMetadata metadata_;
    int elapsed_ = 0;
    std::optional<int> eta_;
    std::optional<AudioTrackList> pendingTracks_;
    std::optional<double> pendingLongFile_;
    std::optional<int> trackIndex_;
};

}  // namespace varnel

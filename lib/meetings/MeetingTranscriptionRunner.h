#pragma once

#include "core/enums/MeetingEnums.h"
#include "core/startup/CoTask.h"
#include "storage/MeetingTranscriptSegment.h"
#include "storage/TranscriptionRecord.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class DiarizationPort;
class EchoCancellerPort;
class FileTranscriptionWorkerRunner;
class HistoryService;
class MeetingSummary;

// Turns a finished meeting's two-channel WAV into one saved "meeting"
// record: the echo of the system audio taken out of the microphone, the
// microphone transcribed as the user, the system channel split by speaker
// and each speaker's block transcribed, microphone lines scored for echo,
// all merged in time order and summarised. Recognition runs only through
// the file-transcription runner (the live engine is released per job).
//
// The mono WAVs the jobs read live in a private folder of the run (0700,
// files 0600): "meeting_mic_<id>.wav", "meeting_system_<id>.wav" and
// "meeting_system_block_<id>_<n>.wav"; each is wiped and the folder removed
// before the run returns or fails. Keeps no state between runs. Main loop
// only; lines "[MeetingTranscription] …".
class MeetingTranscriptionRunner : public std::enable_shared_from_this<MeetingTranscriptionRunner> {
public:
    using Progress = std::function<void(MeetingPipelineStage stage, double value)>;
    using LogFn = std::function<void(const QString&)>;

    MeetingTranscriptionRunner(std::shared_ptr<FileTranscriptionWorkerRunner> files, std::shared_ptr<HistoryService> history,
                               std::shared_ptr<DiarizationPort> diarization, std::shared_ptr<EchoCancellerPort> echo,
                               std::shared_ptr<MeetingSummary> summary, LogFn log);

    // wavBytes: the plain bytes of the file at wavPath. The saved record
    // with its id; any failure is passed on and nothing is saved.
    QFuture<TranscriptionRecord> run(Progress onProgress, const QString& wavPath, const QByteArray& wavBytes);

    // The microphone segments and the system channel's, sorted by start.
    // temporaryFolder: where the channel's WAVs go (none: a private folder
    // of the call's own, removed at its end).
    QFuture<QList<MeetingTranscriptSegment>> transcribeSystemChannel(qint64 durationMs,
                                                                     QList<MeetingTranscriptSegment> micSegments,
                                                                     Progress onProgress, QList<float> systemSamples,
                                                                     qint64 runId,
                                                                     std::optional<QString> temporaryFolder = std::nullopt,
                                                                     bool releaseDiarizer = true);

    // A private folder for a run's files (0700) in the system's temporary
    // folder; empty when it cannot be made.
    static QString makePrivateFolder();

private:
    static CoResult<TranscriptionRecord> runAsync(std::shared_ptr<MeetingTranscriptionRunner> self, Progress onProgress,
                                                  QString wavPath, QByteArray wavBytes);
    static CoResult<QList<MeetingTranscriptSegment>> systemAsync(std::shared_ptr<MeetingTranscriptionRunner> self,
                                                                 qint64 durationMs, QList<MeetingTranscriptSegment> micSegments,
                                                                 Progress onProgress, QList<float> systemSamples,
                                                                 qint64 runId, std::optional<QString> temporaryFolder,
                                                                 bool releaseDiarizer);
    // Writes the samples as a mono 16 kHz WAV (0600); throws on failure.
    static void writeMonoWav(const QString& path, const QList<float>& samples);
    // Wipes the files (a failure is ignored).
    static QFuture<void> wipeAll(QStringList paths);
    void log(const QString& line) const;

    std::shared_ptr<FileTranscriptionWorkerRunner> files_;
    std::shared_ptr<HistoryService> history_;
    std::shared_ptr<DiarizationPort> diarization_;
    std::shared_ptr<EchoCancellerPort> echo_;
    std::shared_ptr<MeetingSummary> summary_;
    LogFn log_;
};

}  // namespace varnel

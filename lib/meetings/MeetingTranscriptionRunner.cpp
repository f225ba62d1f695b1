/*
 * Chains the steps that turn a stereo recording into a saved record, in two coroutines: runAsync
 * does the microphone, the summary and the insert, and awaits systemAsync for the system channel.
 * The public calls only take a shared pointer to the object, so that it outlives the work, and
 * hand their arguments over to the coroutine. Both coroutines keep a failure in an exception_ptr,
 * release and wipe what they used, and only then rethrow it. The microphone is decoded first
 * because its scored segments start the list that the system segments are merged into.
 */
#include "meetings/MeetingTranscriptionRunner.h"

#include "audio/EchoCancellerPort.h"
#include "audio/PcmConverter.h"
#include "audio/ResidualEchoSuppression.h"
#include "audio/SecureWipe.h"
#include "audio/StereoWav.h"
#include "audio/WavWriter.h"
#include "core/AtomicFile.h"
#include "meetings/DiarizationPort.h"
#include "meetings/DiarizationTurnMerger.h"
#include "meetings/FileTranscriptionWorkerRunner.h"
#include "meetings/MeetingSummary.h"
#include "storage/HistoryService.h"

#include <QDateTime>
#include <QDir>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

// One segment per piece of a whole-file result: its start, ending where the
// next one starts (the last at the end of the recording).
QList<MeetingTranscriptSegment> segmentsOf(const FileTranscriptionResult& result, qint64 durationMs, bool isMic) {
    // A piece ends at the start of the next: starts 0 and 4000 in a 9000 ms recording give 0-4000
    // and 4000-9000. A piece with no start of its own gets 0 as its start and the full duration as
    // its end.
    QList<MeetingTranscriptSegment> segments;
    for (qsizetype i = 0; i < result.segments.size(); ++i) {
        MeetingTranscriptSegment s;
        s.text = result.segments[i];
        s.startMs = i < result.segmentStartsMs.size() ? result.segmentStartsMs[i] : 0;
        s.endMs = i + 1 < result.segmentStartsMs.size() ? result.segmentStartsMs[i + 1] : durationMs;
        s.isMic = isMic;
        segments.append(s);
    }
    return segments;
}

// Milliseconds to a sample index at 16 samples per millisecond, held in [low, high]: 250 ms is
// 4000, and 1500 ms in a channel of 20000 samples is cut from 24000 to 20000. low must not exceed
// high, as std::clamp requires.
qsizetype clampSample(qint64 ms, qsizetype low, qsizetype high) {
    const qint64 sample = std::llround(double(ms) * 16000.0 / 1000.0);
    return qsizetype(std::clamp<qint64>(sample, low, high));
}

}  // namespace

// files and history are used without a check and must be set; diarization, echo, summary and log
// may be null, and the run then goes on without that step.
MeetingTranscriptionRunner::MeetingTranscriptionRunner(std::shared_ptr<FileTranscriptionWorkerRunner> files,
                                                       std::shared_ptr<HistoryService> history,
                                                       std::shared_ptr<DiarizationPort> diarization,
                                                       std::shared_ptr<EchoCancellerPort> echo,
                                                       std::shared_ptr<MeetingSummary> summary, LogFn log)
    : files_(std::move(files)),
      history_(std::move(history)),
      diarization_(std::move(diarization)),
      echo_(std::move(echo)),
      summary_(std::move(summary)),
      log_(std::move(log)) {}

void MeetingTranscriptionRunner::log(const QString& line) const {
    if (log_) log_(u"[MeetingTranscription] "_s + line);
}

QString MeetingTranscriptionRunner::makePrivateFolder() {
    // mkdtemp overwrites the six X characters in this buffer with the name it made, so the buffer
    // is the result as well as the pattern.
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + u"/varnel-meeting-XXXXXX"_s);
    if (!::mkdtemp(pattern.data())) return QString();  // mkdtemp makes it 0700
    return QFile::decodeName(pattern);
}

void MeetingTranscriptionRunner::writeMonoWav(const QString& path, const QList<float>& samples) {
    QString error;
    if (!AtomicFile::write(path, WavWriter::wrapPcm16(PcmConverter::floatToPcm16(samples), 1), 0600, &error)) {
        throw StateError(u"не удалось записать "_s + path + u": "_s + error);
    }
}

QFuture<void> MeetingTranscriptionRunner::wipeAll(QStringList paths) {
    // The lambda takes the paths as a parameter and captures nothing: parameters live in the
    // coroutine's frame, while captures would be gone with the temporary lambda once the coroutine
    // suspends.
    return [](QStringList paths) -> CoTask {
        for (const QString& path : paths) {
            // A try per file, so that one failed wipe does not keep the later files from being
            // wiped.
            try {
                auto wiping = SecureWipe::wipeFile(path);
                co_await wiping;
            } catch (...) {
            }
        }
    }(std::move(paths));
}

QFuture<TranscriptionRecord> MeetingTranscriptionRunner::run(Progress onProgress, const QString& wavPath,
                                                             const QByteArray& wavBytes) {
    return runAsync(shared_from_this(), std::move(onProgress), wavPath, wavBytes);
}

CoResult<TranscriptionRecord> MeetingTranscriptionRunner::runAsync(std::shared_ptr<MeetingTranscriptionRunner> self,
                                                                   Progress onProgress, QString wavPath, QByteArray wavBytes) {
    // Refers to the onProgress in this coroutine's frame, so the copies given to the jobs below
    // must not be called once the coroutine has ended.
    auto report = [&onProgress](MeetingPipelineStage stage, double value) {
        if (onProgress) onProgress(stage, value);
    };
    // Declared outside the try, since the cleanup after it reads both; empty means that step was
    // not reached.
    QString folder;
    QString micPath;
    TranscriptionRecord record;
    std::exception_ptr failure;
    try {
        StereoWav::Channels channels = StereoWav::parse(wavBytes);
        wavBytes.clear();
        // The microphone channel sets the length, so this has to come before it is cleared. 40000
        // samples are 2.5 s: durationMs is 2500 and durationSeconds rounds up to 3.
        const double seconds = double(channels.microphone.size()) / 16000.0;
        const qint64 durationSeconds = std::llround(seconds);
        const qint64 durationMs = std::llround(seconds * 1000.0);

        const qint64 runId = QDateTime::currentMSecsSinceEpoch() * 1000;
        folder = makePrivateFolder();
        if (folder.isEmpty()) throw StateError(u"не удалось создать временную папку"_s);
        // Set before the file is written, so that a partly written file is wiped too.
        micPath = folder + u"/meeting_mic_"_s + QString::number(runId) + u".wav"_s;

        self->log(u"AEC-подавление мик-канала"_s);
        report(MeetingPipelineStage::cancelingEcho, 0.0);
        AecResult aec = self->echo_ ? self->echo_->cancelEcho(channels.system, channels.microphone, 16000)
                                    : AecResult::passthrough(channels.microphone);
        report(MeetingPipelineStage::cancelingEcho, 1.0);
        self->log(u"AEC: cancelled_ratio="_s + QString::number(aec.cancelledRatio, 'f', 3));
        channels.microphone.clear();

        writeMonoWav(micPath, aec.cleaned);
        // Only the samples go; frameScores is still needed to score the segments after the decode.
        aec.cleaned.clear();
        self->log(u"декод мик-канала: "_s + micPath);
        auto micJob = self->files_->runWithLiveEngineReleased(
            [report](FileTranscriptionPhase, double value) { report(MeetingPipelineStage::decodingMic, value); },
            FileTranscriptionRequest{micPath, std::nullopt, false});
        const FileTranscriptionResult micResult = co_await micJob;
        QList<MeetingTranscriptSegment> micSegments = segmentsOf(micResult, durationMs, true);
        micSegments = ResidualEchoSuppression::scoreSegments(channels.system, aec.frameScores, micSegments);

        // releaseDiarizer is false because the cleanup below releases the diarizer; the WAVs go
        // into this run's folder, which is removed there as well.
        auto systemJob = self->transcribeSystemChannel(
            durationMs, micSegments, onProgress, channels.system, runId, folder, false);
        const QList<MeetingTranscriptSegment> segments = co_await systemJob;
        channels.system.clear();

        MeetingTranscript transcript;
        transcript.segments = segments;
        transcript.speakerLabels = MeetingTranscript::defaultSpeakerLabels(segments);
        transcript.echoCancelledEnergyRatio = aec.cancelledRatio;

        self->log(u"саммаризация транскрипта"_s);
        report(MeetingPipelineStage::summarizing, 0.0);
        std::optional<MeetingSummaryContent> summary;
        // The summary is optional: with no summariser or no usable answer the record is saved
        // without it, and the stage still reports 1.0.
        if (self->summary_) {
            auto summarizing = self->summary_->summarize(
                [report](double value) { report(MeetingPipelineStage::summarizing, value); }, transcript.segments,
                transcript.speakerLabels);
            summary = co_await summarizing;
        }
        report(MeetingPipelineStage::summarizing, 1.0);
        self->log(summary ? u"саммари сгенерировано"_s : u"саммари недоступно"_s);

        record.text = transcript.toPlainText();
        record.mode = u"meeting"_s;
        record.createdAt = LocalDateTime::now();
        record.durationSeconds = durationSeconds;
        record.sourceKind = TranscriptionSourceKind::meeting;
        record.audioPath = wavPath;
        record.pinned = false;
        record.meetingTranscript = transcript;
        record.summary = summary;
        record.hadSelfCorrection = false;
        auto inserting = self->history_->insert(record);
        const qint64 id = co_await inserting;
        record.id = id;
        self->log(u"сохранено: id=%1, %2 сегментов, %3с"_s.arg(id).arg(segments.size()).arg(durationSeconds));
    } catch (...) {
        // Held until the cleanup is done, because C++ allows no co_await inside a catch handler.
        failure = std::current_exception();
    }
    if (self->diarization_) self->diarization_->release();
    if (self->echo_) self->echo_->release();
    if (!micPath.isEmpty()) {
        QStringList wiped;
        wiped << micPath;
        auto wipingMic = wipeAll(wiped);
        co_await wipingMic;
    }
    // The check matters: QDir takes an empty path as the current directory, which would then be
    // deleted.
    if (!folder.isEmpty()) QDir(folder).removeRecursively();
    if (failure) std::rethrow_exception(failure);
    co_return record;
}

QFuture<QList<MeetingTranscriptSegment>> MeetingTranscriptionRunner::transcribeSystemChannel(
    qint64 durationMs, QList<MeetingTranscriptSegment> micSegments, Progress onProgress, QList<float> systemSamples,
    qint64 runId, std::optional<QString> temporaryFolder, bool releaseDiarizer) {
    return systemAsync(shared_from_this(), durationMs, std::move(micSegments), std::move(onProgress), std::move(systemSamples),
                       runId, std::move(temporaryFolder), releaseDiarizer);
}

CoResult<QList<MeetingTranscriptSegment>> MeetingTranscriptionRunner::systemAsync(
    std::shared_ptr<MeetingTranscriptionRunner> self, qint64 durationMs, QList<MeetingTranscriptSegment> micSegments,
    Progress onProgress, QList<float> systemSamples, qint64 runId, std::optional<QString> temporaryFolder,
    bool releaseDiarizer) {
    auto report = [&onProgress](MeetingPipelineStage stage, double value) {
        if (onProgress) onProgress(stage, value);
    };
    QString ownFolder;
    QStringList written;
    // Microphone segments go in first, which decides ties in the sort below.
    QList<MeetingTranscriptSegment> all = micSegments;
    std::exception_ptr failure;
    try {
        QString folder;
        // ownFolder stays empty when the caller gives a folder, so the cleanup leaves that folder
        // alone.
        if (temporaryFolder) {
            folder = *temporaryFolder;
        } else {
            ownFolder = makePrivateFolder();
            if (ownFolder.isEmpty()) throw StateError(u"не удалось создать временную папку"_s);
            folder = ownFolder;
        }
        const QString id = QString::number(runId);
        const QString wholePath = folder + u"/meeting_system_"_s + id + u".wav"_s;

        self->log(u"диаризация системного канала"_s);
        report(MeetingPipelineStage::diarizing, 0.0);
        // No diarizer and no turns found end the same way: the list is empty and the channel is
        // decoded whole, without speaker ids.
        QList<SpeakerSegment> turns;
        if (self->diarization_) {
            auto diarizing = self->diarization_->diarize(systemSamples, 16000);
            turns = co_await diarizing;
        }
        report(MeetingPipelineStage::diarizing, 1.0);
        self->log(u"диаризация: "_s + QString::number(turns.size()) + u" сегментов спикеров"_s);

        if (!turns.isEmpty()) {
            const QList<SpeakerSegment> blocks =
                DiarizationTurnMerger::merge(turns, [self](const QString& line) { self->log(line); });
            self->log(u"diarize: %1 исходных турнов → %2 блоков для decode"_s.arg(turns.size()).arg(blocks.size()));
            QList<AudioFileSource> sources;
            const qsizetype count = systemSamples.size();
            for (qsizetype n = 0; n < blocks.size(); ++n) {
                // first is the lower bound for end, so the slice length is never negative. A block
                // of 1000-2500 ms covers samples 16000 to 40000; with 30000 samples in the channel
                // it ends at 30000 and holds 14000.
                const qsizetype first = clampSample(blocks[n].startMs, 0, count);
                const qsizetype end = clampSample(blocks[n].endMs, first, count);
                const QString path = folder + u"/meeting_system_block_"_s + id + u'_' + QString::number(n) +
                                     u".wav"_s;
                // Noted before the write, so a failure in it or in a later block still gets this
                // file wiped.
                written << path;
                writeMonoWav(path, systemSamples.mid(first, end - first));
                sources.append(AudioFileSource{path});
            }
            self->log(u"декод системного канала: %1 блоков (per-block)"_s.arg(blocks.size()));
            const double blockCount = double(blocks.size());
            auto blockJobs = self->files_->runSlicesWithLiveEngineReleased(
                [report, blockCount](int index, FileTranscriptionPhase, double value) {
                    // One scale over all blocks: half of the second of four is (1 + 0.5) / 4 =
                    // 0.375.
                    report(MeetingPipelineStage::decodingSystem, (index + value) / blockCount);
                },
                sources);
            const QList<FileTranscriptionResult> results = co_await blockJobs;
            // Results are matched to blocks by position; a block without a result or with only
            // blank text adds no segment.
            for (qsizetype n = 0; n < blocks.size(); ++n) {
                const SpeakerSegment& block = blocks[n];
                self->log(u"system-блок %1/%2: speakerId=%3, %4-%5мс, decode готов"_s
                              .arg(n + 1)
                              .arg(blocks.size())
                              .arg(block.speaker)
                              .arg(block.startMs)
                              .arg(block.endMs));
                if (n >= results.size()) continue;
                const QString text = results[n].segments.join(u' ').trimmed();
                if (text.isEmpty()) continue;
                MeetingTranscriptSegment s;
                // Times and speaker come from the block, and the pieces of its result become one
                // text, so their own starts are not used.
                s.startMs = block.startMs;
                s.endMs = block.endMs;
                s.text = text;
                s.isMic = false;
                s.speakerIds = {block.speaker};
                all.append(s);
            }
        } else {
            written << wholePath;
            writeMonoWav(wholePath, systemSamples);
            self->log(u"декод системного канала: "_s + wholePath);
            auto wholeJob = self->files_->runWithLiveEngineReleased(
                [report](FileTranscriptionPhase, double value) { report(MeetingPipelineStage::decodingSystem, value); },
                FileTranscriptionRequest{wholePath, std::nullopt, false});
            const FileTranscriptionResult result = co_await wholeJob;
            for (const auto& s : segmentsOf(result, durationMs, false)) {
                if (!s.text.trimmed().isEmpty()) all.append(s);
            }
        }
        // A stable sort keeps the order of insertion for equal starts: a microphone and a system
        // segment both at 5000 ms stay microphone first.
        std::stable_sort(all.begin(), all.end(),
                         [](const MeetingTranscriptSegment& a, const MeetingTranscriptSegment& b) { return a.startMs < b.startMs; });
    } catch (...) {
        failure = std::current_exception();
    }
    // A direct caller gets the diarizer released here by default, also after a failure; a full run
    // passes false and does it itself.
    if (releaseDiarizer && self->diarization_) self->diarization_->release();
    auto wipingSystem = wipeAll(written);
    co_await wipingSystem;
    if (!ownFolder.isEmpty()) QDir(ownFolder).removeRecursively();
    if (failure) std::rethrow_exception(failure);
    co_return all;
}

}  // namespace varnel

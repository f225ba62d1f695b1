/*
 * Turns one media file into text: it probes the file, has it decoded to 16 kHz 16-bit samples,
 * cuts these into pieces of up to 30 seconds, leaves out the silent ones and feeds the rest to the
 * engine's stream. The steps are coroutines that share one Run. The engine answers by signal, not
 * by return value, so only one piece is in flight at a time and the slot pairs each answer with
 * it. startStream() must come before the first piece and endStream() after the last, also when a
 * piece fails. The cancel flag and the detector's maximum belong to the service, so it handles one
 * run at a time.
 */
#include "meetings/FileTranscriptionService.h"

#include "audio/AudioChunk.h"
#include "core/Async.h"
#include "core/startup/CoTask.h"
#include "meetings/FfmpegRunner.h"
#include "meetings/FileTranscriptionErrors.h"
#include "meetings/FinalResultSlot.h"
#include "meetings/SupportedMediaFormat.h"
#include "meetings/WindowTextMerger.h"
#include "stt/SttEngine.h"
#include "stt/SttEngineRegistry.h"
#include "stt/VadSession.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace varnel {

namespace {

constexpr qsizetype kPcmRate = 16000;
// 30 × 16000 = 480000 samples, the longest piece the engine is given.
constexpr qsizetype kPcmPieceSamples = 30 * kPcmRate;
// One second, 16000 samples, shared by neighbouring windows so that a word cut at the end of one
// is heard whole in the next.
constexpr qsizetype kPcmWindowOverlap = kPcmRate;

QString secondsText(double v) { return QString::number(v, 'f', 1); }
QString isFinalText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

// One chunk or window of the plan.
struct PcmPiece {
    int index = 0;
    // The range is half open: start is included, end is not, so end - start is the length.
    qsizetype start = 0;  // samples
    qsizetype end = 0;
    qint64 offsetUs = 0;
    bool isLast = false;
    bool skipped = false;
    // The detector's highest speech probability in the piece. Without a detector it stays 1.0, and
    // the piece goes to the engine as certain speech.
    double maximum = 1.0;
};

// Pieces without overlap; the last may be shorter. For n = 1000000 they are 0–480000,
// 480000–960000 and 960000–1000000, at offsets of 0, 30 and 60 seconds. No samples give an empty
// plan.
QList<PcmPiece> pcmChunkPlan(qsizetype n) {
    QList<PcmPiece> plan;
    for (qsizetype start = 0; start < n; start += kPcmPieceSamples) {
        const qsizetype end = std::min(start + kPcmPieceSamples, n);
        plan << PcmPiece{int(plan.size()), start, end, qint64(plan.size()) * 30'000'000, end >= n};
    }
    return plan;
}

// Windows that step back one second before each new start. For n = 1000000 they are 0–480000,
// 464000–944000 and 928000–1000000, at offsets of 0, 29 and 58 seconds.
QList<PcmPiece> pcmWindowPlan(qsizetype n) {
    QList<PcmPiece> plan;
    if (n <= 0) return plan;
    for (qsizetype start = 0;;) {
        const qsizetype end = std::min(start + kPcmPieceSamples, n);
        plan << PcmPiece{int(plan.size()), start, end, qint64(start) * 1'000'000 / kPcmRate, end >= n};
        // Must come before the step back: once end has reached n, the next start would be n -
        // 16000 each time and the loop would not finish.
        if (end >= n) break;
        start = std::max<qsizetype>(end - kPcmWindowOverlap, 0);
    }
    return plan;
}

// Scales to -1.0 up to just under 1.0: -32768 gives -1.0 and 16384 gives 0.5. The piece must lie
// within the buffer, which the plans ensure by capping end at n.
QList<float> pcmFloats(const QByteArray& pcm, const PcmPiece& piece) {
    const auto* s = reinterpret_cast<const qint16*>(pcm.constData());
    QList<float> out(piece.end - piece.start);
    for (qsizetype i = piece.start; i < piece.end; ++i) out[i - piece.start] = float(s[i]) / 32768.0f;
    return out;
}

// Overwrites the bytes but keeps the size. data() detaches a shared QByteArray, so the audio
// itself is zeroed only while this is its sole holder.
void wipePcm(QByteArray& pcm) {
    if (pcm.isEmpty()) return;
    std::memset(pcm.data(), 0, size_t(pcm.size()));
}

}  // namespace

QString AudioFileSource::fileName() const {
    // Takes the later of the two separators, so both path styles work on either platform:
    // "C:\a\b.mp3" is cut at 4 and gives "b.mp3". With no separator both searches give -1 and the
    // path is the name.
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return cut < 0 ? path : path.mid(cut + 1);
}

FileTranscriptionService::FileTranscriptionService(std::shared_ptr<FfmpegRunner> runner, LogSink log,
                                                   std::shared_ptr<VadSession> vad)
    : FileTranscriptionService(std::move(runner), std::move(log), std::move(vad), Limits()) {}

FileTranscriptionService::FileTranscriptionService(std::shared_ptr<FfmpegRunner> runner, LogSink log,
                                                   std::shared_ptr<VadSession> vad, Limits limits)
    : runner_(std::move(runner)),
      log_(std::move(log)),
      vad_(std::move(vad)),
      limits_(limits),
      cores_(std::max(1, QThread::idealThreadCount())),
      backend_(BackendSelection::forBackend(GpuBackend::cpu, 0)) {
    // The detector reports frame by frame; only the highest probability is kept.
    // transcribePieces() sets it to 0 before it feeds a piece and reads it afterwards.
    if (vad_) {
        vad_->onFrame = [this](const VadFrameResult& frame) {
            if (frame.probability > chunkMaximum_) chunkMaximum_ = frame.probability;
        };
    }
}

FileTranscriptionService::~FileTranscriptionService() {
    // The callback captures this, and the shared detector may outlive the service.
    if (vad_) vad_->onFrame = nullptr;
}

void FileTranscriptionService::log(const QString& line) const {
    if (log_) log_(line);
}

void FileTranscriptionService::cancel() {
    // Set before the runner is told, so that the flag already holds when the decoder stops. A
    // piece already with the engine is not interrupted: the run stops at the next
    // checkCancelled().
    cancelled_ = true;
    runner_->cancel();
}

// The state of one transcription.
struct FileTranscriptionService::Run {
    // transcribeFile() fills these fields by position, so a change in their order must be made
    // there too. The service and the engine are not owned and must outlive the run.
    FileTranscriptionService* self;
    SttEngine* engine;
    Progress onProgress;
    FinalResultSlot slot;
    // The context object of the signal connections; deleting it disconnects them all.
    std::unique_ptr<QObject> listener;
    QByteArray pcm;

    void checkCancelled() const {
        if (self->cancelled_) throw FileTranscriptionCancelled();
    }

    void progress(double value) {
        value = std::clamp(value, 0.0, 1.0);
        // The percentage is cut, not rounded: 0.489 is logged as 48%.
        self->log(QStringLiteral("[FileTranscription] transcribing: ") + QString::number(int(value * 100)) + u'%');
        if (onProgress) onProgress(FileTranscriptionPhase::transcribing, value);
    }

    // The handlers capture this Run, so the listener must be gone before the Run is.
    void listen() {
        listener = std::make_unique<QObject>();
        QObject::connect(engine, &SttEngine::finalResults, listener.get(), [this](const FinalResult& result) {
            const QString text = result.text.trimmed();
            // Read before deliver(), so that the logged number is that of this segment, counted
            // from 0.
            const int n = slot.delivered();
            // An empty text is delivered as well: it is the answer to a piece without words, and
            // without it the wait would last until its time-out.
            if (slot.deliver(text)) {
                // The length only: recognised speech stays out of the log.
                self->log(QStringLiteral("[FileTranscription] сегмент ") + QString::number(n) + QStringLiteral(" → ") +
                          (text.isEmpty() ? QStringLiteral("(пусто)") : QString::number(text.size()) + QStringLiteral(" символов")));
            } else {
                self->log(QStringLiteral("[FileTranscription] WARN: extra FinalResult после ") + QString::number(n) +
                          QStringLiteral(" (нет pending slot'а, dropped=") + QString::number(slot.extraFinalsDropped()) +
                          QStringLiteral(") — игнорирую"));
            }
        });
        QObject::connect(engine, &SttEngine::resultsClosed, listener.get(), [this] {
            streamError(std::make_exception_ptr(StateError(QStringLiteral("the engine closed its results"))));
        });
    }

    // Passes an engine failure to the slot, where decodePiece() waits, instead of throwing it
    // inside a signal handler.
    void streamError(std::exception_ptr error) {
        self->log(QStringLiteral("[FileTranscription] WARN: finalResults onError: ") + describeException(error));
        slot.fail(error);
    }

    void stopListening() {
        // Disconnects first, so that no late result can reach the slot after its release. A second
        // call is harmless for the listener, and transcribeFile() does make one after
        // transcribe().
        listener.reset();
        slot.release();
    }

    // Pushes one piece and waits for its final text.
    static CoResult<QString> decodePiece(Run* run, QList<float> samples, QString label, bool isLast, double maximum,
                                         qint64 offsetUs) {
        // The samples and the label are taken by value, because a coroutine can outlive the
        // caller's temporaries while it is suspended.
        AudioChunk chunk;
        // Taken before the move, which leaves samples empty.
        const auto n = samples.size();
        chunk.samples = std::move(samples);
        // One frame per 160 samples: a full piece gives 480000 / 160 = 3000. The lower bound of 1
        // keeps a tail of under 160 samples from counting as no frames.
        chunk.frameCount = int(std::max<qsizetype>(n / 160, 1));
        chunk.timestamp = std::chrono::microseconds(offsetUs);
        chunk.vadConfidence = maximum;
        chunk.isFinal = isLast;
        chunk.hasGap = false;
        chunk.source = CaptureSource::file;
        const int gap = run->self->limits_.finalGapMs;
        // Keeps a minimum distance after the last final: with a gap of 300 ms and a final 100 ms
        // ago it waits 200 ms. The pause comes before arm(), so a surplus final arriving during it
        // is not taken for this piece's answer. The first piece has no earlier final and does not
        // wait.
        if (const auto since = run->slot.sinceLastFinalMs(); since && *since < gap) {
            QFuture<void> pause = delayMs(int(gap - *since));
            co_await pause;
        }
        // Armed before the push, as the engine may answer before pushAudio() or endSegment() has
        // returned.
        std::shared_ptr<FinalResultSlot::Wait> wait = run->slot.arm();
        run->self->log(QStringLiteral("[FileTranscription] ") + label + QStringLiteral(": ") + QString::number(n) +
                       QStringLiteral(" семплов (") + secondsText(double(n) / kPcmRate) + QStringLiteral("с), isFinal=") +
                       isFinalText(isLast));
        run->engine->pushAudio(chunk);
        // Lets go of the samples here, so that this coroutine does not hold them through the wait.
        chunk = AudioChunk();
        try {
            QFuture<void> segment = run->engine->endSegment();
            co_await segment;
        } catch (...) {
            // Not rethrown: the failure goes to the slot, and the wait below settles the piece for
            // this case as for a closed stream.
            run->streamError(std::current_exception());
        }
        try {
            QFuture<void> arrived = withTimeout(wait->done.future(), run->self->limits_.finalWaitMs);
            co_await arrived;
        } catch (const TimeoutError&) {
            run->self->log(QStringLiteral("[FileTranscription] WARN: таймаут ожидания результата для ") + label);
            // A time-out costs only this piece: its empty text adds no segment and the run goes
            // on. The slot is released so that it no longer waits for this answer. Other failures
            // leave through the co_await and end the run.
            run->slot.release();
            co_return QString();
        }
        co_return wait->text;
    }

    // The planning pass (the detector over every piece), then the decode
    // pass over the pieces that are not skipped.
    static CoResult<FileTranscriptionResult> transcribePieces(Run* run, bool windows) {
        FileTranscriptionService* self = run->self;
        // Two bytes per sample; an odd last byte is left out.
        const qsizetype n = run->pcm.size() / 2;
        QList<PcmPiece> plan = windows ? pcmWindowPlan(n) : pcmChunkPlan(n);
        if (windows)
            self->log(QStringLiteral("[FileTranscription] Whisper long-form: ") + QString::number(plan.size()) +
                      QStringLiteral(" окон, 30с window, 1с overlap"));
        for (PcmPiece& piece : plan) {
            run->checkCancelled();
            if (!self->vad_) continue;
            const QList<float> samples = pcmFloats(run->pcm, piece);
            // Reset for each piece, or a loud piece would keep all later ones from being skipped.
            self->chunkMaximum_ = 0;
            self->vad_->feed(samples);
            piece.maximum = self->chunkMaximum_;
            // One frame at or above the threshold is enough to keep the whole piece, so a short
            // word in 30 seconds of silence is still decoded.
            piece.skipped = piece.maximum < kSpeechThreshold;
            if (!piece.skipped) continue;
            const qsizetype length = piece.end - piece.start;
            ++self->skippedCount_;
            self->skippedSeconds_ += std::llround(double(length) / kPcmRate);
            self->log((windows ? QStringLiteral("[FileTranscriptionService.vadTrim] пропущено тихое окно offset=")
                               : QStringLiteral("[FileTranscriptionService.vadTrim] пропущен тихий сегмент offset=")) +
                      QString::number(piece.offsetUs / 1000) + QStringLiteral("ms duration=") +
                      secondsText(double(length) / kPcmRate) + QStringLiteral("с prob=") +
                      QString::number(piece.maximum, 'f', 3));
        }
        FileTranscriptionResult result;
        WindowTextMerger merger;
        for (const PcmPiece& piece : plan) {
            run->checkCancelled();
            if (!piece.skipped) {
                const QString label = (windows ? QStringLiteral("whisper-window ") : QStringLiteral("чанк ")) +
                                      QString::number(piece.index);
                // Converted again instead of being kept from the planning pass, so that only one
                // piece, at most 480000 floats or 1.92 MB, is held at a time and not the whole
                // file.
                QFuture<QString> decoded =
                    decodePiece(run, pcmFloats(run->pcm, piece), label, piece.isLast, piece.maximum, piece.offsetUs);
                QString text = co_await decoded;
                // Neighbouring windows share a second of audio, so their texts may repeat words;
                // the merger sees the windows in order.
                if (windows) text = merger.merge(text);
                // Text and start are added together or not at all, which keeps the two lists the
                // same length. Skipped, timed-out and wordless pieces leave no entry.
                if (!text.isEmpty()) {
                    result.segments << text;
                    result.segmentStartsMs << piece.offsetUs / 1000;
                }
            }
            // Skipped pieces count too, so progress follows the position in the file: with 1000000
            // samples the first chunk gives 0.48 and the last one 1.0.
            run->progress(n == 0 ? 1.0 : double(piece.end) / double(n));
        }
        co_return result;
    }

    // endStream within its limit; a time-out is logged and passed over.
    static CoTask endStream(Run* run) {
        try {
            QFuture<void> ended = withTimeout(run->engine->endStream(), run->self->limits_.endStreamWaitMs);
            co_await ended;
        } catch (const TimeoutError&) {
            run->self->log(QStringLiteral("[FileTranscription] WARN: таймаут endStream()"));
        }
    }

    static CoResult<FileTranscriptionResult> transcribe(Run* run, Request request) {
        FileTranscriptionService* self = run->self;
        const QString path = request.source.path;
        const QString fileName = request.source.fileName();
        // The service can be used for several files, and a cancel of an earlier one must not stop
        // this one.
        self->cancelled_ = false;
        self->log(QStringLiteral("[FileTranscription] начало транскрипции \"") + fileName + u'"');
        const auto [concurrency, reason] = self->backend_.fileTranscriptionConcurrency(self->cores_);
        self->log(QStringLiteral("[FileTranscriptionService.concurrency] N=") + QString::number(concurrency) +
                  QStringLiteral(" reason=") + reason);
        const QFileInfo info(path);
        // The checks that need no process come before the probe.
        if (!info.exists()) throw StateError(QStringLiteral("Файл не найден: ") + path);
        if (!SupportedMediaFormat::fromPath(path)) throw UnsupportedMediaFormatException(path);
        QFuture<MediaProbeResult> probing = self->runner_->probe(path);
        const MediaProbeResult probe = co_await probing;
        // Asked before the length, so a long file with several tracks fails first for the track
        // and, once that is chosen, for the confirmation.
        if (probe.audioTracks.size() > 1 && !request.audioTrackIndex)
            throw MultipleAudioTracksException(probe.audioTracks);
        if (!request.durationConfirmed && probe.durationSeconds && *probe.durationSeconds > kMaxUnconfirmedSeconds)
            throw DurationWarningException(*probe.durationSeconds);
        // A sole track needs no choice, so an index given for it is dropped and the result reports
        // none.
        const std::optional<int> trackIndex =
            probe.audioTracks.size() == 1 ? std::nullopt : request.audioTrackIndex;

        FileMediaMetadata metadata;
        metadata.sizeBytes = info.size();
        QString source = QStringLiteral("unknown");
        if (probe.durationSeconds) {
            metadata.durationSeconds = probe.durationSeconds;
            source = QStringLiteral("ffprobe");
        } else if (probe.bitRate && *probe.bitRate > 0) {
            // Bytes × 8 / bits per second: 2400000 bytes at 128000 give 150 seconds. The test
            // above rules out a division by zero. The estimate is for the log and onMetadata; the
            // decoder gets only a probed duration.
            metadata.durationSeconds = double(info.size()) * 8 / double(*probe.bitRate);
            metadata.durationIsEstimated = true;
            source = QStringLiteral("bitrate-estimate");
        }
        self->log(QStringLiteral("[FileTranscriptionService.metadata] duration=") +
                  (metadata.durationSeconds ? secondsText(*metadata.durationSeconds) : QStringLiteral("unknown")) +
                  QStringLiteral(" source=") + source + QStringLiteral(" sizeBytes=") + QString::number(info.size()));
        if (request.onMetadata) request.onMetadata(metadata);

        // A cancel during the probe stops the run before the decoder starts.
        run->checkCancelled();
        // Copied so that the decoder's callback holds its own function and does not reach into the
        // Run.
        Progress onProgress = run->onProgress;
        QFuture<QByteArray> decoding = self->runner_->decodeToBuffer(path, trackIndex, probe.durationSeconds, [onProgress](double v) {
            if (onProgress) onProgress(FileTranscriptionPhase::extracting, v);
        });
        try {
            // Waits through a QFuture<void>, which carries no value, so the bytes stay in decoding
            // until takeResult() moves them out. The decoder's own cancel exception is translated,
            // so callers see a single type for a cancelled run.
            co_await QFuture<void>(decoding);
        } catch (const FfmpegCancelledException&) {
            throw FileTranscriptionCancelled();
        }
        // Taken out of the future, so this is the one copy to wipe.
        run->pcm = decoding.takeResult();
        run->checkCancelled();

        // Connected before the stream starts, so that no result or closing is missed. The cancel
        // check above comes earlier still, while there is no stream to end.
        run->listen();
        run->engine->startStream();
        self->log(QStringLiteral("[FileTranscription] STT stream запущен"));
        const qint64 seconds = std::llround(double(run->pcm.size()) / 2 / kPcmRate);
        self->log(QStringLiteral("[FileTranscription] PCM буфер: ") + QString::number(run->pcm.size() / 1024) +
                  QStringLiteral(" КБ, ~") + QString::number(seconds) + QStringLiteral("с аудио"));
        // An engine type the registry does not know gets plain chunks.
        const bool windows = SttEngineRegistry::isWhisperFamily(run->engine->engineType()).value_or(false);
        // The failure is stored and handled after the try block, because C++ does not allow
        // co_await inside a catch handler.
        std::exception_ptr failure;
        bool ended = false;
        FileTranscriptionResult result;
        try {
            QFuture<FileTranscriptionResult> pieces = transcribePieces(run, windows);
            result = co_await pieces;
            QFuture<void> ending = endStream(run);
            co_await ending;
            ended = true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Stops listening before the stream is ended, so that finals flushed by endStream() do
            // not reach an abandoned run.
            run->stopListening();
            if (!ended) {
                try {
                    QFuture<void> ending = endStream(run);
                    // An error while closing is swallowed, so that the caller gets the failure
                    // that ended the run.
                    co_await ending;
                } catch (...) {
                }
            }
            std::rethrow_exception(failure);
        }
        result.text = result.segments.join(u' ').trimmed();
        self->log(QStringLiteral("[FileTranscription] завершено: ") + QString::number(result.segments.size()) +
                  QStringLiteral(" сегментов, ") + QString::number(result.text.size()) + QStringLiteral(" символов") +
                  (run->slot.extraFinalsDropped() > 0
                       ? QStringLiteral(", extraFinalsDropped=") + QString::number(run->slot.extraFinalsDropped())
                       : QString()));
        if (self->vad_)
            self->log(QStringLiteral("[FileTranscriptionService.vadTrim] итого: пропущено ") +
                      QString::number(self->skippedCount_) + QStringLiteral(" сегментов (~") +
                      QString::number(self->skippedSeconds_) + QStringLiteral("с) как тишина из ") +
                      QString::number(seconds) + QStringLiteral("с общей длительности"));
        // Measured from the decoded samples, not from the probe: 2000000 bytes are 1000000
        // samples, 62.5 seconds, rounded to 63.
        result.durationSeconds = int(std::llround(double(run->pcm.size() / 2) / kPcmRate));
        result.filePath = path;
        result.fileName = fileName;
        result.sourceKind = probe.hasVideo ? MediaKind::video : MediaKind::audio;
        result.audioTrackIndex = trackIndex;
        run->stopListening();
        co_return result;
    }
};

QFuture<FileTranscriptionResult> FileTranscriptionService::transcribeFile(SttEngine& engine, Progress onProgress,
                                                                         Request request) {
    // The coroutine gets a bare pointer; the continuation below holds the shared one and so keeps
    // the Run alive until the work is done.
    auto run = std::make_shared<Run>(Run{this, &engine, std::move(onProgress), {}, {}, {}});
    QFuture<FileTranscriptionResult> done = Run::transcribe(run.get(), std::move(request));
    // The run ends here on every path: the PCM is wiped before the caller sees the outcome.
    return done.then(QtFuture::Launch::Sync, [run](QFuture<FileTranscriptionResult> f) {
        run->stopListening();
        wipePcm(run->pcm);
        if (run->self->onPcmReleased) run->self->onPcmReleased(run->pcm);
        return finishedFutureResult(f);
    });
}

}  // namespace varnel

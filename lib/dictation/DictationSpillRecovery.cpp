/*
 * Turns left-over spill files into history records, one file at a time on the main loop. run
 * starts the coroutine runAll, which reads a file, waits until the orchestrator is idle, borrows
 * its recogniser through decode and picks an outcome from what was heard. A file is wiped only
 * once its content is stored as a record, or when it turns out to hold no audio or no words; on
 * the other paths it stays on disk for the next start. The transcribing flag, set on the
 * orchestrator around decode, keeps a new dictation off the recogniser meanwhile.
 */
#include "dictation/DictationSpillRecovery.h"

#include "audio/AudioChunk.h"
#include "audio/AudioRecorderService.h"
#include "audio/SecureWipe.h"
#include "core/AtomicFile.h"
#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/startup/CoTask.h"
#include "core/UncaughtErrors.h"
#include "dictation/DictationSpill.h"
#include "dictation/DictationTextFormatter.h"
#include "dictation/RecordingStreamController.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "platform/NotificationPort.h"
#include "storage/HistoryService.h"
#include "storage/TranscriptionRecord.h"
#include "stt/FinalResult.h"
#include "stt/SttEngine.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <algorithm>

namespace varnel {

namespace {
constexpr int kRecoveryPreviewChars = 80;
}  // namespace

DictationSpillRecovery::DictationSpillRecovery(DictationSpillRecoveryParts parts) : parts_(std::move(parts)) {}

void DictationSpillRecovery::print(const QString& line) { AppLog::debugPrint(QStringLiteral("[spill-recovery] ") + line); }

QString DictationSpillRecovery::recoveredNotice(const QString& text, bool russian) {
    // The ellipsis is added only when something was cut: a text of 80 characters is shown whole,
    // one of 81 as its first 80 and the ellipsis.
    QString shown = text.left(kRecoveryPreviewChars);
    if (shown.size() < text.size()) shown += QChar(0x2026);
    return russian ? QStringLiteral("Прерванная диктовка восстановлена и сохранена в истории: «") + shown + QStringLiteral("»")
                   : QStringLiteral("An interrupted dictation was recovered and saved in the history: “") + shown +
                         QStringLiteral("”");
}

QString DictationSpillRecovery::failedNotice(bool russian) {
    return russian ? QStringLiteral("Прерванную диктовку не удалось распознать. Её аудио сохранено, попытка повторится при следующем запуске.")
                   : QStringLiteral("An interrupted dictation could not be recognised. Its audio is kept and will be tried again at the next start.");
}

void DictationSpillRecovery::notifyUser(const QString& message) {
    if (!parts_.notifications) return;
    // The notice is not waited for, so a slow one does not hold up the next file. The catch covers
    // a show that throws before it returns its future; the callers settle the fate of the spill
    // first, so a lost notice changes nothing else.
    try {
        UncaughtErrors::detach(parts_.notifications->show(message, QStringLiteral("Varnel")));
    } catch (...) {
        print(QStringLiteral("notification failed: ") + currentErrorText());
    }
}

QString DictationSpillRecovery::unrecognisedNotice(bool russian) {
    return russian ? QStringLiteral("Прерванную диктовку так и не удалось распознать. Её аудио сохранено в истории как запись.")
                   : QStringLiteral("An interrupted dictation could not be recognised. Its audio is kept in the history as a recording.");
}

// A count that is missing or does not parse reads as 0, and a negative one is raised to 0: "2"
// gives 2, "abc" and "-1" give 0.
int DictationSpillRecovery::failedAttempts(const QString& spillPath) {
    QFile f(spillPath + QStringLiteral(".tries"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return std::max(0, QString::fromLatin1(f.read(16)).trimmed().toInt());
}

// Writes the total the caller worked out, not an increment. A failed write is only logged: the run
// goes on and the spill stays.
void DictationSpillRecovery::countFailure(const QString& spillPath, int attempts) {
    QString error;
    if (!AtomicFile::write(spillPath + QStringLiteral(".tries"), QByteArray::number(attempts), 0600, &error)) {
        print(QFileInfo(spillPath).fileName() + QStringLiteral(": the failed attempt could not be counted: ") + error);
    }
}

// The coroutine goes on using parts_ after its awaits, so this object has to live until the
// returned future has finished.
QFuture<int> DictationSpillRecovery::run() { return runAll().future(); }

// Stores the audio first and the record second, because the record has to name the recording's
// path. The parameters are taken by value: they live in the coroutine's frame and stay valid
// across the awaits. The spill itself is left to the caller, which wipes it only on true.
CoResult<bool> DictationSpillRecovery::saveWithAudio(TranscriptionRecord record, QList<float> samples, QString name) {
    if (parts_.recorder) {
        try {
            QFuture<std::optional<QString>> kept = parts_.recorder->keepSamples(samples);
            record.audioPath = co_await kept;
        } catch (...) {
            print(name + QStringLiteral(": its audio could not be stored as a recording: ") + currentErrorText());
        }
    }
    // Without a recording the spill is all there is of the audio.
    if (!record.audioPath) co_return false;
    // A handler cannot contain co_await, so the outcome goes into this flag and the clean-up that
    // has to wait comes after the try.
    bool saved = false;
    try {
        QFuture<qint64> insert = parts_.history->insert(record);
        const qint64 id = co_await insert;
        saved = true;
        print(name + QStringLiteral(": saved as record ") + QString::number(id) + QStringLiteral(" with its audio (") +
              *record.sourceFileName + QStringLiteral(") — wiped"));
    } catch (...) {
        print(name + QStringLiteral(": the record could not be saved, kept: ") + currentErrorText());
    }
    if (!saved) {
        // The spill stays; its recording would only be a copy no record names.
        QFuture<bool> dropped = SecureWipe::wipeFile(*record.audioPath);
        co_await dropped;
    }
    co_return saved;
}

CoResult<int> DictationSpillRecovery::runAll() {
    const QString folder = parts_.spill->folderPath();
    // The file of a dictation that is open right now is passed as the one to skip: it is still
    // being written.
    const QStringList files = DictationSpill::leftOvers(folder, parts_.spill->currentPath());
    if (files.isEmpty()) co_return 0;
    print(QString::number(files.size()) + QStringLiteral(" left-over dictation(s) to recover"));
    // Asked once per run, so that all its notices come in the same language.
    const bool russian = parts_.russian && parts_.russian();
    int recovered = 0;
    for (const QString& path : files) {
        const QString name = QFileInfo(path).fileName();
        // The count goes together with its spill. Used only where nothing more is wanted from the
        // file.
        auto wipeSpill = [path]() -> QFuture<bool> {
            QFile::remove(path + QStringLiteral(".tries"));
            return SecureWipe::wipeFile(path);
        };
        DictationSpill::Contents contents;
        try {
            contents = DictationSpill::read(path, parts_.encryption);
        } catch (...) {
            // Kept: another key (a master password not yet entered) may open it.
            print(name + QStringLiteral(": not readable, kept: ") + currentErrorText());
            // No failed attempt is counted: the limit is for audio that was read but not
            // recognised, so this file is tried again at the next start however often that
            // happens.
            continue;
        }
        if (contents.samples.isEmpty()) {
            print(name + QStringLiteral(": no audio — wiped"));
            QFuture<bool> wiped = wipeSpill();
            co_await wiped;
            continue;
        }
        // A dictation runs: the recogniser is its own until it ends.
        for (int tries = 0; parts_.orchestrator->isRecording() || parts_.orchestrator->isProcessing() ||
                            parts_.orchestrator->isTranscribing() || parts_.orchestrator->startInFlight();
             ++tries) {
            if (tries >= parts_.busyRetries) {
                print(QStringLiteral("the recogniser stayed busy — the rest waits for the next start"));
                co_return recovered;
            }
            QFuture<void> pause = delayMs(parts_.busyRetryMs);
            co_await pause;
        }
        TranscriptionRecord record;
        record.mode = QStringLiteral("dictation");
        record.createdAt = LocalDateTime::fromDateTime(contents.startedAt);
        // Whole seconds, rounded down: 46400 samples at 16000 Hz are 2.9 s and give 2.
        record.durationSeconds = contents.samples.size() / DictationSpill::kSampleRate;
        record.sourceKind = TranscriptionSourceKind::live;
        record.sourceFileName = name;

        const int failedBefore = failedAttempts(path);
        print(name + QStringLiteral(": decoding ") + QString::number(contents.samples.size() * 1000 / DictationSpill::kSampleRate) +
              QStringLiteral(" ms of audio") + (contents.truncated ? QStringLiteral(" (its last frame was torn)") : QString()) +
              (failedBefore > 0 ? QStringLiteral(", attempt ") + QString::number(failedBefore + 1) + QStringLiteral(" of ") +
                                      QString::number(kMaxDecodeAttempts)
                                : QString()));
        Heard heard;
        bool decoded = false;
        // No co_await lies between the busy check and this line, so no dictation can start on the
        // main loop in the gap. Putting an await in between would break that.
        parts_.orchestrator->setTranscribing(true);
        try {
            QFuture<Heard> decoding = decode(contents.chunks).future();
            heard = co_await decoding;
            decoded = true;
        } catch (...) {
            print(name + QStringLiteral(": decode failed: ") + currentErrorText());
        }
        // Reached on both outcomes, since the handler above swallows the error. From here a
        // dictation may start during the awaits below, which is why the busy check is repeated for
        // each file.
        parts_.orchestrator->setTranscribing(false);
        if (!decoded) {
            // With a limit of 3, the first failure (0 before, 1 now) and the second (2 now) keep
            // the spill; the third (3 now) is no longer below the limit and goes on to the
            // recording.
            const int failed = failedBefore + 1;
            if (failed < kMaxDecodeAttempts) {
                countFailure(path, failed);
                print(name + QStringLiteral(": kept for the next start (") + QString::number(failed) + QStringLiteral(" of ") +
                      QString::number(kMaxDecodeAttempts) + QStringLiteral(" attempts failed)"));
                notifyUser(failedNotice(russian));
                continue;
            }
            // It fails every time: the audio goes into the history instead.
            record.text = QString();
            record.sourceFileName = TranscriptionRecord::unrecognisedSource(name);
            print(name + QStringLiteral(": ") + QString::number(failed) +
                  QStringLiteral(" attempts failed — kept as a recording that could not be recognised"));
            QFuture<bool> saving = saveWithAudio(record, contents.samples, name).future();
            if (!(co_await saving)) {
                // The spill still holds the audio, so it stays. The next start decodes it once
                // more and, if that fails too, tries this saving again.
                countFailure(path, failed);
                notifyUser(failedNotice(russian));
                continue;
            }
            // Not added to recovered, which counts records that hold words.
            QFuture<bool> wiped = wipeSpill();
            co_await wiped;
            notifyUser(unrecognisedNotice(russian));
            continue;
        }
        const QString text = DictationTextFormatter::format(heard.text);
        if (text.trimmed().isEmpty()) {
            // Only a decode that ran to its end gets here, so two empty texts mean that nothing
            // was heard, not that the recogniser broke; that is why the file may go.
            if (heard.refusedText.trimmed().isEmpty()) {
                print(name + QStringLiteral(": no words — wiped"));
                QFuture<bool> wiped = wipeSpill();
                co_await wiped;
                continue;
            }
            // Speech the output guard refused: kept for the user to read.
            record.text = heard.refusedText.trimmed();
            record.sourceFileName = TranscriptionRecord::guardRefusedSource(heard.refusalReason);
            print(name + QStringLiteral(": the output guard refused its words (") + heard.refusalReason + u')');
            QFuture<bool> saving = saveWithAudio(record, contents.samples, name).future();
            if (!(co_await saving)) continue;
            ++recovered;
            QFuture<bool> wiped = wipeSpill();
            co_await wiped;
            notifyUser(recoveredNotice(record.text, russian));
            continue;
        }
        record.text = text;
        // The record comes first and the wipe second: a kill between the two leaves a spill that
        // is decoded again, instead of losing the words. Unlike the other two outcomes that are
        // saved, this record is inserted without audio. A failed insert is not counted as an
        // attempt, because the decode itself worked.
        try {
            QFuture<qint64> insert = parts_.history->insert(record);
            const qint64 id = co_await insert;
            print(name + QStringLiteral(": saved as record ") + QString::number(id) + QStringLiteral(" (") +
                  QString::number(text.size()) + QStringLiteral(" chars) — wiped"));
        } catch (...) {
            print(name + QStringLiteral(": the record could not be saved, kept: ") + currentErrorText());
            notifyUser(failedNotice(russian));
            continue;
        }
        ++recovered;
        QFuture<bool> wiped = wipeSpill();
        co_await wiped;
        notifyUser(recoveredNotice(text, russian));
    }
    co_return recovered;
}

// Replays the chunks as if they were a live stream and gathers the final results, which arrive by
// signal and not as a return value.
CoResult<DictationSpillRecovery::Heard> DictationSpillRecovery::decode(QList<AudioChunk> chunks) {
    // The shared pointer keeps this engine alive across the await, even if the orchestrator
    // changes to another one.
    std::shared_ptr<SttEngine> engine = parts_.orchestrator->currentEngine();
    if (!engine) throw StateError(QStringLiteral("[spill-recovery] no recogniser is attached"));
    auto heard = std::make_shared<Heard>();
    auto texts = std::make_shared<QStringList>();
    auto refused = std::make_shared<QStringList>();
    // Lives as long as this coroutine, so the connection ends with it, on a return and on a throw
    // alike, and results of a later dictation do not end up in these lists.
    QObject context;
    QObject::connect(engine.get(), &SttEngine::finalResults, &context, [texts, refused, heard](const FinalResult& r) {
        if (!r.text.trimmed().isEmpty()) *texts << r.text.trimmed();
        // A result counts as refused only when it brings no text. The refused texts are collected,
        // but the reason is overwritten, so after several refusals the last one stands.
        if (r.text.trimmed().isEmpty() && !r.refusedText.trimmed().isEmpty()) {
            *refused << r.refusedText.trimmed();
            heard->refusalReason = r.refusalReason;
        }
    });
    // Started only after the connection is made, so that no early result is missed.
    engine->startStream();
    qint64 samples = 0;
    for (const AudioChunk& chunk : chunks) {
        engine->pushAudio(chunk);
        samples += chunk.samples.size();
    }
    // The chunks are pushed without pacing, so the whole file may still be waiting when the stream
    // is ended; the limit therefore grows with the audio. 160000 samples are 10000 ms, which with
    // the default 60000 gives 70000 ms.
    const int limitMs = parts_.decodeLimitMs + static_cast<int>(samples * 1000 / DictationSpill::kSampleRate);
    try {
        QFuture<void> ended = withTimeout(engine->endStream(), limitMs);
        co_await ended;
    } catch (...) {
        // The next dictation starts on a clean stream.
        UncaughtErrors::detach(engine->cancelStream());
        // Sends the failure on to runAll. Results gathered so far are dropped, so a partly decoded
        // file is not saved as if it were complete.
        throw;
    }
    heard->text = texts->join(u' ');
    heard->refusedText = refused->join(u' ');
    co_return *heard;
}

}  // namespace varnel

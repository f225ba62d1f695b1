#include "dictation/DictationSpillRecovery.h"

#include "audio/AudioChunk.h"
#include "audio/SecureWipe.h"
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

#include <QFileInfo>
#include <QObject>

namespace varnel {

namespace {
constexpr int kRecoveryPreviewChars = 80;
}  // namespace

DictationSpillRecovery::DictationSpillRecovery(DictationSpillRecoveryParts parts) : parts_(std::move(parts)) {}

void DictationSpillRecovery::print(const QString& line) { AppLog::debugPrint(QStringLiteral("[spill-recovery] ") + line); }

QString DictationSpillRecovery::recoveredNotice(const QString& text, bool russian) {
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
    try {
        UncaughtErrors::detach(parts_.notifications->show(message, QStringLiteral("Varnel")));
    } catch (...) {
        print(QStringLiteral("notification failed: ") + currentErrorText());
    }
}

QFuture<int> DictationSpillRecovery::run() { return runAll().future(); }

CoResult<int> DictationSpillRecovery::runAll() {
    const QString folder = parts_.spill->folderPath();
    const QStringList files = DictationSpill::leftOvers(folder, parts_.spill->currentPath());
    if (files.isEmpty()) co_return 0;
    print(QString::number(files.size()) + QStringLiteral(" left-over dictation(s) to recover"));
    const bool russian = parts_.russian && parts_.russian();
    int recovered = 0;
    for (const QString& path : files) {
        const QString name = QFileInfo(path).fileName();
        DictationSpill::Contents contents;
        try {
            contents = DictationSpill::read(path, parts_.encryption);
        } catch (...) {
            // Kept: another key (a master password not yet entered) may open it.
            print(name + QStringLiteral(": not readable, kept: ") + currentErrorText());
            continue;
        }
        if (contents.samples.isEmpty()) {
            print(name + QStringLiteral(": no audio — wiped"));
            QFuture<bool> wiped = SecureWipe::wipeFile(path);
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
        print(name + QStringLiteral(": decoding ") + QString::number(contents.samples.size() * 1000 / DictationSpill::kSampleRate) +
              QStringLiteral(" ms of audio") + (contents.truncated ? QStringLiteral(" (its last frame was torn)") : QString()));
        QString text;
        bool decoded = false;
        parts_.orchestrator->setTranscribing(true);
        try {
            QFuture<QString> decoding = decode(contents.chunks).future();
            text = co_await decoding;
            decoded = true;
        } catch (...) {
            print(name + QStringLiteral(": decode failed, kept: ") + currentErrorText());
        }
        parts_.orchestrator->setTranscribing(false);
        if (!decoded) {
            notifyUser(failedNotice(russian));
            continue;
        }
        text = DictationTextFormatter::format(text);
        if (text.trimmed().isEmpty()) {
            print(name + QStringLiteral(": no words — wiped"));
            QFuture<bool> wiped = SecureWipe::wipeFile(path);
            co_await wiped;
            continue;
        }
        TranscriptionRecord record;
        record.text = text;
        record.mode = QStringLiteral("dictation");
        record.createdAt = LocalDateTime::fromDateTime(contents.startedAt);
        record.durationSeconds = contents.samples.size() / DictationSpill::kSampleRate;
        record.sourceKind = TranscriptionSourceKind::live;
        record.sourceFileName = name;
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
        QFuture<bool> wiped = SecureWipe::wipeFile(path);
        co_await wiped;
        notifyUser(recoveredNotice(text, russian));
    }
    co_return recovered;
}

CoResult<QString> DictationSpillRecovery::decode(QList<AudioChunk> chunks) {
    std::shared_ptr<SttEngine> engine = parts_.orchestrator->currentEngine();
    if (!engine) throw StateError(QStringLiteral("[spill-recovery] no recogniser is attached"));
    auto texts = std::make_shared<QStringList>();
    QObject context;
    QObject::connect(engine.get(), &SttEngine::finalResults, &context, [texts](const FinalResult& r) {
        if (!r.text.trimmed().isEmpty()) *texts << r.text.trimmed();
    });
    engine->startStream();
    qint64 samples = 0;
    for (const AudioChunk& chunk : chunks) {
        engine->pushAudio(chunk);
        samples += chunk.samples.size();
    }
    const int limitMs = parts_.decodeLimitMs + static_cast<int>(samples * 1000 / DictationSpill::kSampleRate);
    bool ok = false;
    try {
        QFuture<void> ended = withTimeout(engine->endStream(), limitMs);
        co_await ended;
        ok = true;
    } catch (...) {
        // The next dictation starts on a clean stream.
        UncaughtErrors::detach(engine->cancelStream());
        throw;
    }
    (void)ok;
    co_return texts->join(u' ');
}

}  // namespace varnel

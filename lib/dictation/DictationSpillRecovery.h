#pragma once

#include "audio/AudioChunk.h"
#include "core/startup/CoTask.h"
#include "storage/TranscriptionRecord.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class AudioRecorderService;
class DictationSpill;
class EncryptionService;
class HistoryService;
class NotificationPort;
class TranscriptionOrchestrator;

// What DictationSpillRecovery works with. The notifications and the
// language are optional (no notice; English).
struct DictationSpillRecoveryParts {
    std::shared_ptr<TranscriptionOrchestrator> orchestrator;
    std::shared_ptr<HistoryService> history;
    std::shared_ptr<EncryptionService> encryption;
    std::shared_ptr<DictationSpill> spill;
    std::shared_ptr<NotificationPort> notifications;
    // Stores the audio of a file kept as a recording (no recording without
    // it: the record has no audio).
    std::shared_ptr<AudioRecorderService> recorder;
    std::function<bool()> russian;
    // The longest wait for the recogniser's end of stream, on top of the
    // audio's own length.
    int decodeLimitMs = 60000;
    // While a dictation runs the recovery waits, checking this often, at
    // most busyRetries times.
    int busyRetryMs = 5000;
    int busyRetries = 120;
};

// Brings back the dictations a crash, a kill or a failing recogniser left
// as spill files: once the recogniser is ready, each left-over file is
// decoded with it (new dictations are refused meanwhile, as during a file
// transcription), its text saved as a history record marked as recovered
// (a live record whose source file name is the spill file's name), the
// file wiped and the user told. A file whose decode fails stays, with a
// notice, for the next start, up to kMaxDecodeAttempts failures (counted in
// "<file>.tries" beside it); then its audio is kept as a recording with a
// record that says it could not be recognised. Words the output guard
// refused over speech are saved as a refused record with the audio. A file
// with no words and no speech in it is wiped. Main loop only. Lines
// "[spill-recovery] …".
class DictationSpillRecovery {
public:
    explicit DictationSpillRecovery(DictationSpillRecoveryParts parts);

    static constexpr int kMaxDecodeAttempts = 3;

    // The number of records recovered. Never fails.
    QFuture<int> run();

    // The texts of the notices.
    static QString recoveredNotice(const QString& text, bool russian);
    static QString failedNotice(bool russian);
    static QString unrecognisedNotice(bool russian);

    // The failed decodes counted for a spill file (0 without a count).
    static int failedAttempts(const QString& spillPath);

private:
    struct Heard {
        QString text;  // empty: no words
        // What the output guard refused over speech, and why.
        QString refusedText;
        QString refusalReason;
    };
    CoResult<int> runAll();
    // What the recogniser made of these samples; fails when it does.
    CoResult<Heard> decode(QList<AudioChunk> chunks);
    // Saves a record with the file's audio as a recording of its own; true
    // once it is in the history.
    CoResult<bool> saveWithAudio(TranscriptionRecord record, QList<float> samples, QString name);
    static void countFailure(const QString& spillPath, int attempts);
    void notifyUser(const QString& message);
    static void print(const QString& line);

    DictationSpillRecoveryParts parts_;
};

}  // namespace varnel

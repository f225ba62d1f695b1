#pragma once

#include "audio/AudioChunk.h"
#include "core/startup/CoTask.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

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
// notice, for the next start; one with no words in it is wiped. Main loop
// only. Lines "[spill-recovery] …".
class DictationSpillRecovery {
public:
    explicit DictationSpillRecovery(DictationSpillRecoveryParts parts);

    // The number of records recovered. Never fails.
    QFuture<int> run();

    // The texts of the notices.
    static QString recoveredNotice(const QString& text, bool russian);
    static QString failedNotice(bool russian);

private:
    CoResult<int> runAll();
    // The recognised text of these samples (empty: no words); fails when
    // the recogniser does.
    CoResult<QString> decode(QList<AudioChunk> chunks);
    void notifyUser(const QString& message);
    static void print(const QString& line);

    DictationSpillRecoveryParts parts_;
};

}  // namespace varnel

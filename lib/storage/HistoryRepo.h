#pragma once

#include "core/Json.h"
#include "core/enums/Enums.h"
#include "core/startup/CoTask.h"
#include "storage/HistoryDatabase.h"
#include "storage/ReEncryptStats.h"
#include "storage/TranscriptionRecord.h"

#include <QByteArray>
#include <QFuture>
#include <QList>

#include <functional>
#include <memory>

namespace varnel {

class AppPathsPort;
class EncryptionService;
class SecurityAuditLog;
class SqlConnection;

// The only reader and writer of the transcriptions table. With a key loaded
// the five protected values are stored sealed and the row is stamped
// encrypted = 1; a record whose values do not all seal is stored plain as a
// whole at 0 (the next start's migration seals it). Updates follow the row's
// own stamp. Deleting a record wipes its recording first; a recording that
// was not wiped keeps its record (and its audio_path), so nothing is left
// orphaned on disk.
//
// Lines "[HistoryRepo] …" go to AppLog with the tag "security"; "[db] …"
// are console lines. One instance per process.
class HistoryRepo : public std::enable_shared_from_this<HistoryRepo> {
public:
    static constexpr int kPageSize = 30;
    using AudioWiper = std::function<QFuture<bool>(const QString& path)>;

    explicit HistoryRepo(std::shared_ptr<AppPathsPort> paths);

    void setEncryption(std::shared_ptr<EncryptionService> encryption);
    void setAuditLog(std::shared_ptr<SecurityAuditLog> audit) { audit_ = std::move(audit); }
    // SecureWipe::wipeFile unless replaced.
    void setAudioWiper(AudioWiper wiper) { wiper_ = std::move(wiper); }
    bool isKeyLoaded() const;

    QFuture<qint64> insert(const TranscriptionRecord& record);
    QFuture<void> updateText(qint64 id, const QString& text);
    QFuture<void> updateProcessedText(qint64 id, const QString& text);
    QFuture<void> renameSpeaker(qint64 id, int speaker, const QString& name);
    QFuture<void> setPinned(qint64 id, bool pinned);
    // What became of the dictation's paste (kept plain: it is no user text).
    QFuture<void> setPasteOutcome(qint64 id, PasteOutcome outcome);
    QFuture<QList<TranscriptionRecord>> page(int offset);
    QFuture<QList<TranscriptionRecord>> search(const QString& query, int offset);
    QFuture<QList<TranscriptionRecord>> searchAll(const QString& query);
    QFuture<QList<TranscriptionRecord>> all();
    QFuture<int> deleteById(qint64 id);
    QFuture<int> deleteAll();
    QFuture<int> cleanupByRetentionPolicy(AudioRetentionPolicy policy, int days);
    QFuture<void> migratePlaintextToEncrypted();
    QFuture<ReEncryptStats> reEncryptAll(QByteArray newKey, QByteArray oldKey);

    // Schema steps, run by the open on the database's thread.
    static void createTranscriptionsTable(SqlConnection& db);
    static void migrate(SqlConnection& db, int oldVersion, int newVersion, const QString& prefix = QStringLiteral("[db]"));
    static void ensureSchema(SqlConnection& db, const QString& prefix = QStringLiteral("[db]"));
    static void addColumnIfMissing(SqlConnection& db, const QString& table, const QString& definition);

    static QString tableName() { return QStringLiteral("transcriptions"); }

private:
    CoResult<QList<TranscriptionRecord>> decodeRows(SqlRows rows);
    CoTask updateProtected(qint64 id, QString column, QString text, QString logLine, QString consoleLine);
    // Wipes each path; gives whether all were wiped (a thrown error counts as not wiped).
    CoResult<bool> wipeAll(QStringList paths);
    void audit(AuditEventType type, const OrderedJson& details);

    HistoryDatabase database_;
    std::shared_ptr<EncryptionService> encryption_;
    std::shared_ptr<SecurityAuditLog> audit_;
    AudioWiper wiper_;
};

}  // namespace varnel

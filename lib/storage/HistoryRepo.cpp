/*
 * Keeps transcription records in SQLite, sealing their texts when a key is loaded and wiping their
 * audio files when they go. Every database operation is a coroutine that first awaits
 * database_.get(), so the first one opens the file and brings its schema up to date. The encrypted
 * column states for each row whether its texts are sealed, and reads and edits follow that stamp.
 * Where audio is involved, the file is wiped before the row or its audio_path is given up. The
 * coroutines hold the repo through shared_from_this(), so it has to be owned by a shared_ptr.
 */
#include "storage/HistoryRepo.h"

#include "audio/SecureWipe.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "storage/ColumnMap.h"
#include "storage/SqlConnection.h"
#include "storage/SqliteError.h"
#include "storage/TermRepo.h"
#include "storage/security/EncryptionService.h"
#include "storage/security/SecurityAuditLog.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>

namespace varnel {

namespace {
const QString kHistoryTable = QStringLiteral("transcriptions");
const QString kById = QStringLiteral("id = ?");
// created_at is a TEXT column, so this compares strings. Newest first holds as long as all rows
// store the date in the same ISO form.
const QString kOrder = QStringLiteral(" ORDER BY created_at DESC");

// Names the 64-bit type outright, so an id is not narrowed on its way into a bound parameter.
QVariant idArg(qint64 id) { return QVariant::fromValue<qlonglong>(id); }

// A save that meets a lock is tried again for up to ten minutes.
constexpr int kFirstSaveRetryDelayMs = 1000;
// The delay doubles up to this cap: 1, 2, 4, 8 and 16 seconds, then 30 each time, since 32 would
// exceed it.
constexpr int kMaxSaveRetryDelayMs = 30000;
// 600000 ms. The window is checked after a failed try, so an attempt already under way is not cut
// short.
constexpr qint64 kSaveRetryWindowMs = 10 * 60 * 1000;

// SQLite puts the primary code in the low byte of an extended one. SQLITE_BUSY_SNAPSHOT, for
// example, is 517, and 517 & 0xff is 5, which is SQLITE_BUSY.
bool historyFileLocked(const SqliteError& e) {
    const int primary = e.code() & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// The one list of columns behind both the create step and the repair in ensureSchema. An entry has
// to begin with the column name and a space, because addColumnIfMissing takes the first word as
// the name. A new entry must be nullable or carry a default, as SQLite refuses to add a NOT NULL
// column without one. The repair skips the first two entries by position, so id and text must stay
// in front.
const QStringList& transcriptionColumns() {
    static const QStringList columns{
        QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT"),
        QStringLiteral("text TEXT NOT NULL"),
        QStringLiteral("processed_text TEXT"),
        QStringLiteral("mode TEXT NOT NULL DEFAULT 'dictation'"),
        QStringLiteral("created_at TEXT NOT NULL"),
        QStringLiteral("duration_seconds INTEGER NOT NULL"),
        QStringLiteral("encrypted INTEGER NOT NULL DEFAULT 0"),
        QStringLiteral("raw_before_rescore TEXT"),
        QStringLiteral("rescoring_latency_ms INTEGER"),
        QStringLiteral("source_kind TEXT NOT NULL DEFAULT 'live'"),
        QStringLiteral("source_file_name TEXT"),
        QStringLiteral("audio_track_index INTEGER"),
        QStringLiteral("audio_path TEXT"),
        QStringLiteral("pinned INTEGER NOT NULL DEFAULT 0"),
        QStringLiteral("source_file_path TEXT"),
        QStringLiteral("speaker_segments TEXT"),
        QStringLiteral("summary TEXT"),
        QStringLiteral("had_self_correction INTEGER NOT NULL DEFAULT 0"),
        // Added on open to any file that lacks it (older readers ignore it).
        QStringLiteral("paste_outcome TEXT"),
    };
    return columns;
}

}  // namespace

HistoryRepo::HistoryRepo(std::shared_ptr<AppPathsPort> paths)
    : database_(std::move(paths), QStringLiteral("[db]")), wiper_([](const QString& path) { return SecureWipe::wipeFile(path); }) {}

// Rows already stored are not touched here; those saved in plain text stay so until
// migratePlaintextToEncrypted runs.
void HistoryRepo::setEncryption(std::shared_ptr<EncryptionService> encryption) {
    encryption_ = std::move(encryption);
    logSecurity(QStringLiteral("[HistoryRepo] Шифрование установлено"));
}

// Asked anew by the operations and not remembered, because a service may be set while its key is
// not loaded.
bool HistoryRepo::isKeyLoaded() const { return encryption_ && encryption_->hasKey(); }

// Without an audit log the event is dropped and the operation goes on as usual.
void HistoryRepo::audit(AuditEventType type, const OrderedJson& details) {
    if (audit_) audit_->log(type, AuditSeverity::info, details);
}

// ---- schema ----

void HistoryRepo::createTranscriptionsTable(SqlConnection& db) {
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS transcriptions (") + transcriptionColumns().join(QStringLiteral(", ")) +
               QStringLiteral(")"));
    // The term table lives in the same file, so a new database gets both tables in one step.
    TermRepo::createTermTable(db);
}

void HistoryRepo::addColumnIfMissing(SqlConnection& db, const QString& table, const QString& definition) {
    // The first word of the definition: "mode TEXT NOT NULL DEFAULT 'dictation'" gives "mode".
    const QString column = definition.section(QLatin1Char(' '), 0, 0);
    // SQLite has no IF NOT EXISTS for ADD COLUMN and fails on a duplicate, so the present columns
    // are read first. This is what lets migrate and ensureSchema run over the same file. The table
    // name is joined into the statement because identifiers cannot be bound, so it must come from
    // constants.
    for (const ColumnMap& row : db.query(QStringLiteral("PRAGMA table_info(") + table + QStringLiteral(")"))) {
        if (row.value(QStringLiteral("name")).toString() == column) return;
    }
    db.execute(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ADD COLUMN ") + definition);
}

// Runs, in ascending order, the steps whose target lies above the file's version. A file at
// version 3 opened at 11 skips targets 2 and 3 and runs 4 to 11. Columns that already exist are
// passed over, so a step repeated on a partly upgraded file does no harm.
void HistoryRepo::migrate(SqlConnection& db, int oldVersion, int newVersion, const QString& prefix) {
    // needsNew makes a step also check that the version being opened reaches its target; steps
    // without it look at the old version alone.
    struct Step {
        int target;
        bool needsNew;
        QStringList columns;
        QString message;
    };
    const QList<Step> steps{
        {2, false, {QStringLiteral("processed_text TEXT"), QStringLiteral("mode TEXT NOT NULL DEFAULT 'dictation'")},
         QStringLiteral(" Миграция v1→v2: добавлены processed_text, mode")},
        {3, false, {}, QStringLiteral(" Миграция v2→v3: создана таблица term_replacements")},
        {4, false, {QStringLiteral("encrypted INTEGER NOT NULL DEFAULT 0")}, QStringLiteral(" Миграция v3→v4: добавлен флаг encrypted")},
        {5, true, {QStringLiteral("raw_before_rescore TEXT"), QStringLiteral("rescoring_latency_ms INTEGER")},
         QStringLiteral(" Миграция v4→v5: добавлены raw_before_rescore, rescoring_latency_ms")},
        {6, true,
         {QStringLiteral("source_kind TEXT NOT NULL DEFAULT 'live'"), QStringLiteral("source_file_name TEXT"),
          QStringLiteral("audio_track_index INTEGER")},
         QStringLiteral(" Миграция v5→v6: добавлены source_kind, source_file_name, audio_track_index (видео-транскрибация)")},
        {7, true, {QStringLiteral("audio_path TEXT"), QStringLiteral("pinned INTEGER NOT NULL DEFAULT 0")},
         QStringLiteral(" Миграция v6→v7: добавлены audio_path, pinned (запись аудио диктовки)")},
        {8, true, {QStringLiteral("source_file_path TEXT")}, QStringLiteral(" Миграция v7→v8: добавлен source_file_path (playback File Transcription)")},
        {9, true, {QStringLiteral("speaker_segments TEXT")},
         QStringLiteral(" Миграция v8→v9: добавлен speaker_segments (диаризация «Встречи», Тикет 02)")},
        {10, true, {QStringLiteral("summary TEXT")}, QStringLiteral(" Миграция v9→v10: добавлен summary (саммари «Встречи», Тикет 03)")},
        {11, true, {QStringLiteral("had_self_correction INTEGER NOT NULL DEFAULT 0")},
         QStringLiteral(" Миграция v10→v11: добавлен had_self_correction (ADR 0005, Self-Correction/Restart dedup)")},
    };
    for (const Step& step : steps) {
        if (oldVersion >= step.target || (step.needsNew && newVersion < step.target)) continue;
        // Step 3 adds a table and no columns. It has to precede step 4, which alters that table.
        if (step.target == 3) TermRepo::createTermTable(db);
        for (const QString& column : step.columns) addColumnIfMissing(db, kHistoryTable, column);
        // Terms carry their own stamp, so the flag is added to both tables in the same step.
        if (step.target == 4) addColumnIfMissing(db, TermRepo::tableName(), QStringLiteral("encrypted INTEGER NOT NULL DEFAULT 0"));
        AppLog::debugPrint(prefix + step.message);
    }
}

// Runs on every open and goes by the columns actually present, not by the version number, so a
// file whose number is current but which lacks a column is repaired too.
void HistoryRepo::ensureSchema(SqlConnection& db, const QString& prefix) {
    TermRepo::createTermTable(db);
    // For a table that does not exist, table_info returns no rows and raises no error.
    if (db.query(QStringLiteral("PRAGMA table_info(transcriptions)")).isEmpty()) {
        createTranscriptionsTable(db);
        // A table made just now already has the current shape, so the version is stamped directly
        // and the column checks are skipped.
        db.setUserVersion(HistoryDatabase::kVersion);
        return;
    }
    // Every column after the first two that the create step writes.
    for (const QString& definition : transcriptionColumns().mid(2)) {
        // Both are NOT NULL without a default, which SQLite cannot add to an existing table, so
        // the repair leaves them out.
        if (definition.startsWith(QLatin1String("created_at ")) || definition.startsWith(QLatin1String("duration_seconds "))) continue;
        addColumnIfMissing(db, kHistoryTable, definition);
    }
    addColumnIfMissing(db, TermRepo::tableName(), QStringLiteral("encrypted INTEGER NOT NULL DEFAULT 0"));
    // The number is only ever raised: a file marked 12 by a newer version keeps its 12.
    if (db.userVersion() < HistoryDatabase::kVersion) {
        db.setUserVersion(HistoryDatabase::kVersion);
        AppLog::debugPrint(prefix + QStringLiteral(" schema user_version обновлена до v") + QString::number(HistoryDatabase::kVersion));
    }
}

// ---- rows ----

CoResult<QList<TranscriptionRecord>> HistoryRepo::decodeRows(SqlRows rows) {
    // Keeps the repo, and with it encryption_, alive while the coroutine is suspended in a
    // decryption.
    auto self = shared_from_this();
    QList<TranscriptionRecord> out;
    out.reserve(rows.size());
    // Asked once, so all rows of one result are decoded under the same answer.
    const bool keyed = isKeyLoaded();
    for (const ColumnMap& row : rows) {
        // Both conditions are needed: a plain row must not go through decryption, and a sealed one
        // cannot without a key. Rows are decoded one after another, so the order of the query is
        // kept.
        if (keyed && stampedEncrypted(row)) {
            out.append(co_await TranscriptionRecord::fromEncryptedRow(row, encryption_));
        } else {
            out.append(TranscriptionRecord::fromMap(row));
        }
    }
    co_return out;
}

QFuture<qint64> HistoryRepo::insert(const TranscriptionRecord& record) {
    // The lambda captures nothing and takes the repo and the record as parameters. Parameters are
    // copied into the coroutine frame, while captures would stay in the closure, a temporary that
    // is gone once this statement ends and the coroutine may still be suspended. The other
    // operations in this class that use a lambda follow the same pattern.
    return [](std::shared_ptr<HistoryRepo> self, TranscriptionRecord record) -> CoResult<qint64> {
        auto db = co_await self->database_.get();
        ColumnMap map;
        int encrypted = 0;
        const int textLen = static_cast<int>(record.text.size());
        if (self->isKeyLoaded()) {
            const auto sealed = co_await TranscriptionRecord::toEncryptedMap(record, self->encryption_);
            // One stamp covers the whole row, so sealing is all or nothing. If a single field
            // fails, the record is stored plain with a 0, which migratePlaintextToEncrypted will
            // find later, so the dictation is not lost.
            if (sealed.allSealed) {
                map = sealed.map;
                encrypted = 1;
                logSecurity(QStringLiteral("[HistoryRepo] save: шифрование text=") + QString::number(textLen) + QStringLiteral(" символов"));
            } else {
                map = record.toMap();
                logSecurity(QStringLiteral("[HistoryRepo] save: шифрование не удалось — запись сохранена без шифрования (encrypted=0)"));
            }
        } else {
            map = record.toMap();
        }
        // Set after the branches, so the stamp matches the path taken whatever value the map
        // already held for this column.
        map.set(QStringLiteral("encrypted"), encrypted);
        // Another program holding the file's lock (a sqlite3 shell, a backup)
        // past the connection's busy timeout does not cost the dictation: the
        // insert, one statement, is tried again once the lock may be gone.
        qint64 id = 0;
        int retryDelayMs = kFirstSaveRetryDelayMs;
        // Has no end condition: the loop is left by the break after a successful insert or by the
        // rethrow below.
        for (qint64 waitedMs = 0;;) {
            // Carries the lock error out of the handler, because C++ does not allow co_await
            // inside a catch block and the delay has to be awaited.
            std::optional<SqliteError> busy;
            try {
                id = co_await db->insert(kHistoryTable, map);
            } catch (const SqliteError& e) {
                // Errors other than a lock cannot be cured by waiting and go straight to the
                // caller, as does a lock that outlasts the window.
                if (!historyFileLocked(e) || waitedMs >= kSaveRetryWindowMs) throw;
                busy = e;
            }
            if (!busy) break;
            AppLog::log(QStringLiteral("[HistoryRepo] WARN the history file is locked by another program; the dictation is saved once it is free (next try in ") +
                            QString::number(retryDelayMs) + QStringLiteral("ms)"),
                        QStringLiteral("db"), busy->message(), QString(), kLogWarn);
            co_await delayMs(retryDelayMs);
            // Counts the pause and also the busy timeout that SQLite itself may spend before
            // reporting the lock. Counting pauses alone would let the loop run well past the ten
            // minutes. The first five pauses add up to 31 seconds.
            waitedMs += retryDelayMs + SqlConnection::kBusyTimeoutMs;
            retryDelayMs = std::min(retryDelayMs * 2, kMaxSaveRetryDelayMs);
        }
        AppLog::debugPrint(QStringLiteral("[db] Сохранено id=") + QString::number(id) + QStringLiteral(", текст: ") + QString::number(textLen) +
              QStringLiteral(" символов"));
        // The audit entry holds the id, the stamp and the length, but none of the text.
        OrderedJson details = OrderedJson::object();
        details["event"] = "historyInsert";
        details["id"] = id;
        details["encrypted"] = encrypted == 1;
        details["textLen"] = textLen;
        self->audit(AuditEventType::custom, details);
        co_return id;
    }(shared_from_this(), record);
}

// The common path of updateText and updateProcessedText. Whether the new text is sealed depends on
// the row's stamp and not on the key: a plain row stays plain even with a key loaded, because
// sealing one column under a stamp of 0 would make it unreadable. The column name ends up in the
// statement and must be a constant.
CoTask HistoryRepo::updateProtected(qint64 id, QString column, QString text, QString logLine, QString consoleLine) {
    auto self = shared_from_this();
    auto db = co_await database_.get();
    const QVariantList byId{idArg(id)};
    const SqlRows rows = co_await db->query(QStringLiteral("SELECT encrypted FROM transcriptions WHERE id = ? LIMIT 1"), byId);
    // An id that does not exist counts as plain; the update at the end then simply matches no row.
    const bool sealedRow = !rows.isEmpty() && stampedEncrypted(rows.first());
    QString value = text;
    if (sealedRow) {
        // Plain text must not go into a row stamped as sealed, since a later read would try to
        // decrypt it. Throwing here leaves the stored value as it was.
        if (!isKeyLoaded()) {
            throw StateError(QStringLiteral("id=") + QString::number(id) +
                             QStringLiteral(" is stored encrypted and no key is loaded; the stored ") + column + QStringLiteral(" is kept"));
        }
        // An empty result means the encryption failed. It is checked before anything is written,
        // so the old text survives.
        const std::optional<QString> sealed = co_await encryption_->encrypt(text);
        if (!sealed) {
            throw VarnelError(QStringLiteral("encryption failed for id=") + QString::number(id) + QStringLiteral("; the stored ") +
                              column + QStringLiteral(" is kept"));
        }
        value = *sealed;
        logSecurity(logLine);
    }
    // The stamp read above is part of the condition, so a row sealed in
    // between is not given plain text.
    const ColumnMap values{{column, value}};
    const QVariantList args{idArg(id), sealedRow ? 1 : 0};
    co_await db->update(kHistoryTable, values, QStringLiteral("id = ? AND encrypted = ?"), args);
    AppLog::debugPrint(consoleLine);
}

// Only this column changes; a processed text keeps its value, and exports go on preferring it over
// the text.
QFuture<void> HistoryRepo::updateText(qint64 id, const QString& text) {
    const QString n = QString::number(id);
    return updateProtected(id, QStringLiteral("text"), text, QStringLiteral("[HistoryRepo] updateText: шифрование id=") + n,
                           QStringLiteral("[db] Обновлён text для id=") + n + QStringLiteral(" (Phase 2)"));
}

QFuture<void> HistoryRepo::updateProcessedText(qint64 id, const QString& text) {
    const QString n = QString::number(id);
    return updateProtected(id, QStringLiteral("processed_text"), text,
                           QStringLiteral("[HistoryRepo] updateProcessedText: шифрование id=") + n,
                           QStringLiteral("[db] Обновлён processedText для id=") + n);
}

// Rewrites the transcript and the text column together, because the text is the plain rendering of
// that transcript and would otherwise still show the old label.
QFuture<void> HistoryRepo::renameSpeaker(qint64 id, int speaker, const QString& name) {
    return [](std::shared_ptr<HistoryRepo> self, qint64 id, int speaker, QString name) -> CoTask {
        auto db = co_await self->database_.get();
        const QString n = QString::number(id);
        const QVariantList byId{idArg(id)};
        const SqlRows rows = co_await db->query(QStringLiteral("SELECT * FROM transcriptions WHERE id = ? LIMIT 1"), byId);
        // A missing row, like a row without a transcript below, is no error: it is logged and the
        // future finishes normally.
        if (rows.isEmpty()) {
            AppLog::debugPrint(QStringLiteral("[db] updateSpeakerLabel: id=") + n + QStringLiteral(" не найден"));
            co_return;
        }
        const QList<TranscriptionRecord> records = co_await self->decodeRows(rows);
        if (!records.first().meetingTranscript) {
            AppLog::debugPrint(QStringLiteral("[db] updateSpeakerLabel: id=") + n + QStringLiteral(" без speakerSegments"));
            co_return;
        }
        const MeetingTranscript transcript = records.first().meetingTranscript->withSpeakerLabel(speaker, name);
        QString plain = transcript.toPlainText();
        QString json = transcript.toJson();
        // Taken from the raw row, which still has the stamp as it was stored; the record beside it
        // holds the decoded texts.
        const bool sealedRow = stampedEncrypted(rows.first());
        if (sealedRow) {
            if (!self->isKeyLoaded()) {
                throw StateError(QStringLiteral("id=") + n + QStringLiteral(" is stored encrypted and no key is loaded; the transcript is kept"));
            }
            // Both values are sealed before either is written, so a failure in the second one
            // cannot leave the row half changed.
            const auto sealedPlain = co_await self->encryption_->encrypt(plain);
            const auto sealedJson = co_await self->encryption_->encrypt(json);
            if (!sealedPlain || !sealedJson) {
                throw VarnelError(QStringLiteral("encryption failed for id=") + n + QStringLiteral("; the transcript is kept"));
            }
            plain = *sealedPlain;
            json = *sealedJson;
        }
        // One UPDATE carries both columns, so a reader does not see a new transcript next to an
        // old text.
        const ColumnMap values{{QStringLiteral("speaker_segments"), json}, {QStringLiteral("text"), plain}};
        // The same guard as in updateProtected: the row must still have the stamp that the values
        // were prepared for.
        const QVariantList args{idArg(id), sealedRow ? 1 : 0};
        co_await db->update(kHistoryTable, values, QStringLiteral("id = ? AND encrypted = ?"), args);
        // The name is the user's text: the log gets its length only.
        AppLog::debugPrint(QStringLiteral("[db] updateSpeakerLabel: id=") + n + QStringLiteral(" speaker=") + QString::number(speaker) +
              QStringLiteral(" → (") + QString::number(name.size()) + QStringLiteral(" символов)"));
    }(shared_from_this(), id, speaker, name);
}

// Pinning exempts the recording from cleanupByRetentionPolicy, which selects only rows with pinned
// = 0. It does not hold back deleteById or deleteAll.
QFuture<void> HistoryRepo::setPinned(qint64 id, bool pinned) {
    return [](std::shared_ptr<HistoryRepo> self, qint64 id, bool pinned) -> CoTask {
        auto db = co_await self->database_.get();
        const ColumnMap values{{QStringLiteral("pinned"), pinned ? 1 : 0}};
        const QVariantList byId{idArg(id)};
        co_await db->update(kHistoryTable, values, kById, byId);
    }(shared_from_this(), id, pinned);
}

// The outcome is written in the clear whatever the row's stamp says, so this works on sealed rows
// without a key.
QFuture<void> HistoryRepo::setPasteOutcome(qint64 id, PasteOutcome outcome) {
    return [](std::shared_ptr<HistoryRepo> self, qint64 id, PasteOutcome outcome) -> CoTask {
        auto db = co_await self->database_.get();
        const ColumnMap values{{QStringLiteral("paste_outcome"), enumId(outcome)}};
        const QVariantList byId{idArg(id)};
        co_await db->update(kHistoryTable, values, kById, byId);
        AppLog::debugPrint(QStringLiteral("[db] paste_outcome id=") + QString::number(id) + QStringLiteral(" → ") + enumId(outcome));
    }(shared_from_this(), id, outcome);
}

// The offset counts records and not pages, so the second page starts at kPageSize. Past the last
// record the result is an empty list.
QFuture<QList<TranscriptionRecord>> HistoryRepo::page(int offset) {
    return [](std::shared_ptr<HistoryRepo> self, int offset) -> CoResult<QList<TranscriptionRecord>> {
        auto db = co_await self->database_.get();
        const QVariantList args{kPageSize, offset};
        const SqlRows rows = co_await db->query(QStringLiteral("SELECT * FROM transcriptions") + kOrder + QStringLiteral(" LIMIT ? OFFSET ?"), args);
        co_return co_await self->decodeRows(rows);
    }(shared_from_this(), offset);
}

QFuture<QList<TranscriptionRecord>> HistoryRepo::searchAll(const QString& query) {
    return [](std::shared_ptr<HistoryRepo> self, QString query) -> CoResult<QList<TranscriptionRecord>> {
        auto db = co_await self->database_.get();
        // Without a key SQLite does the matching. With one it cannot, because a sealed column
        // holds ciphertext, so all rows are loaded, decoded and compared in memory, at a cost that
        // grows with the whole history.
        if (!self->isKeyLoaded()) {
            // The query text is bound as a parameter and not joined into the statement, so quotes
            // in it cannot break the SQL.
            const QString pattern = QLatin1Char('%') + query + QLatin1Char('%');
            const QVariantList args{pattern, pattern};
            const SqlRows rows =
                co_await db->query(QStringLiteral("SELECT * FROM transcriptions WHERE text LIKE ? OR processed_text LIKE ?") + kOrder, args);
            co_return co_await self->decodeRows(rows);
        }
        const SqlRows rows = co_await db->query(QStringLiteral("SELECT * FROM transcriptions") + kOrder);
        const QList<TranscriptionRecord> records = co_await self->decodeRows(rows);
        // Both sides are lowered by Qt, which folds Cyrillic letters as well as Latin ones. An
        // empty query matches every record.
        const QString needle = query.toLower();
        QList<TranscriptionRecord> out;
        for (const auto& r : records) {
            // The processed text is optional and must be checked before use. A match in either
            // text is enough, and the record is added once even if both match.
            if (r.text.toLower().contains(needle) || (r.processedText && r.processedText->toLower().contains(needle))) out.append(r);
        }
        co_return out;
    }(shared_from_this(), query);
}

QFuture<QList<TranscriptionRecord>> HistoryRepo::search(const QString& query, int offset) {
    return [](std::shared_ptr<HistoryRepo> self, QString query, int offset) -> CoResult<QList<TranscriptionRecord>> {
        // With a key the page has to be cut after decoding and filtering. A LIMIT in the statement
        // would count rows before it is known which of them match. Each page therefore repeats the
        // full search.
        if (self->isKeyLoaded()) {
            const QList<TranscriptionRecord> matches = co_await self->searchAll(query);
            // Both ends are clamped to the number of matches. With 45 matches and a page size of
            // 20, offset 40 gives the range 40 to 45 and five records, while offset 60 gives 45 to
            // 45 and an empty list.
            const int from = std::clamp(offset, 0, static_cast<int>(matches.size()));
            const int to = std::clamp(offset + kPageSize, 0, static_cast<int>(matches.size()));
            co_return matches.mid(from, to - from);
        }
        auto db = co_await self->database_.get();
        const QString pattern = QLatin1Char('%') + query + QLatin1Char('%');
        // The order follows the placeholders: the pattern for each of the two columns, then the
        // limit, then the offset.
        const QVariantList args{pattern, pattern, kPageSize, offset};
        const SqlRows rows = co_await db->query(QStringLiteral("SELECT * FROM transcriptions WHERE text LIKE ? OR processed_text LIKE ?") +
                                                    kOrder + QStringLiteral(" LIMIT ? OFFSET ?"),
                                                args);
        QList<TranscriptionRecord> out;
        for (const ColumnMap& row : rows) out.append(TranscriptionRecord::fromMap(row));
        co_return out;
    }(shared_from_this(), query, offset);
}

// Loads and decodes the whole table at once, newest first; page() is the bounded alternative.
QFuture<QList<TranscriptionRecord>> HistoryRepo::all() {
    return [](std::shared_ptr<HistoryRepo> self) -> CoResult<QList<TranscriptionRecord>> {
        auto db = co_await self->database_.get();
        const SqlRows rows = co_await db->query(QStringLiteral("SELECT * FROM transcriptions") + kOrder);
        co_return co_await self->decodeRows(rows);
    }(shared_from_this());
}

// ---- deletion and retention ----

CoResult<bool> HistoryRepo::wipeAll(QStringList paths) {
    auto self = shared_from_this();
    // Starts out true, so an empty list counts as success. That is what lets deleteById remove a
    // record that has no recording.
    bool wiped = true;
    for (const QString& path : paths) {
        try {
            // A refusal and an exception count the same, and the loop goes on after either, so one
            // stubborn file does not keep the others from being wiped.
            if (!co_await wiper_(path)) wiped = false;
        } catch (const std::exception& e) {
            logSecurity(QStringLiteral("[HistoryRepo] wipe ошибка для ") + path + QStringLiteral(": ") + errorText(e));
            wiped = false;
        }
    }
    co_return wiped;
}

// Wipes the recording first and removes the row after. The other way round, a failed wipe would
// leave a file on the disk with no row to say where it is.
QFuture<int> HistoryRepo::deleteById(qint64 id) {
    return [](std::shared_ptr<HistoryRepo> self, qint64 id) -> CoResult<int> {
        auto db = co_await self->database_.get();
        const QVariantList byId{idArg(id)};
        // An unknown id gives no rows and so nothing to wipe; the removal then reports 0, and that
        // count is audited too.
        const SqlRows rows = co_await db->query(QStringLiteral("SELECT audio_path FROM transcriptions WHERE id = ?"), byId);
        QStringList paths;
        for (const ColumnMap& row : rows) {
            if (!row.isNull(QStringLiteral("audio_path"))) paths << row.value(QStringLiteral("audio_path")).toString();
        }
        if (!co_await self->wipeAll(paths)) {
            logSecurity(QStringLiteral("[HistoryRepo] deleteById: запись id=") + QString::number(id) +
                        QStringLiteral(" оставлена — аудио не стёрто"));
            throw VarnelError(QStringLiteral("recording of id=") + QString::number(id) +
                              QStringLiteral(" was not wiped; the record is kept"));
        }
        const int count = co_await db->remove(kHistoryTable, kById, byId);
        OrderedJson details = OrderedJson::object();
        details["id"] = id;
        details["count"] = count;
        self->audit(AuditEventType::historyDelete, details);
        co_return count;
    }(shared_from_this(), id);
}

QFuture<int> HistoryRepo::deleteAll() {
    return [](std::shared_ptr<HistoryRepo> self) -> CoResult<int> {
        auto db = co_await self->database_.get();
        // The rows of this moment are the ones to delete: a dictation saved
        // while the wipes below run (the main loop turns between them) keeps
        // its row and its audio.
        const SqlRows rows = co_await db->query(QStringLiteral("SELECT id, audio_path FROM transcriptions"));
        // Filled only with ids whose audio is wiped or who never had any, so the delete below
        // cannot drop a row that still points to a file.
        QVariantList doomed;
        QStringList keptNames;
        for (const ColumnMap& row : rows) {
            if (!row.isNull(QStringLiteral("audio_path"))) {
                // One path per call ties a failed wipe to its own record; a single call for all
                // paths would report a failure without saying which.
                const QStringList paths{row.value(QStringLiteral("audio_path")).toString()};
                if (!co_await self->wipeAll(paths)) {
                    keptNames << row.value(QStringLiteral("id")).toString();
                    continue;
                }
            }
            doomed << row.value(QStringLiteral("id"));
        }
        // The job is built outside the co_await (GCC 12 destroys a closure
        // temporary of a co_await expression twice).
        auto job = [doomed](SqlConnection& c) {
            // The slices share one transaction, so the rows go together or not at all.
            return c.transaction([&] {
                // In slices, well below SQLite's limit of bound parameters.
                constexpr int kSlice = 500;
                int removed = 0;
                // 1200 ids are removed in slices of 500, 500 and 200, as mid() shortens the last
                // one by itself. With no ids the loop does not run and the count is 0.
                for (qsizetype at = 0; at < doomed.size(); at += kSlice) {
                    const QVariantList slice = doomed.mid(at, kSlice);
                    QStringList marks;
                    // One placeholder per id, so three ids give "id IN (?, ?, ?)" and the values
                    // themselves are bound.
                    for (qsizetype i = 0; i < slice.size(); ++i) marks << QStringLiteral("?");
                    removed += c.remove(kHistoryTable, QStringLiteral("id IN (") + marks.join(QStringLiteral(", ")) + QStringLiteral(")"),
                                        slice);
                }
                return removed;
            });
        };
        QFuture<int> removal = db->run(std::move(job));
        const int count = co_await removal;
        OrderedJson details = OrderedJson::object();
        details["count"] = count;
        // Written before the check below, so the rows that did go are on record even when the call
        // ends in an exception.
        self->audit(AuditEventType::historyDeleteAll, details);
        // A failure here does not mean that nothing happened: the other rows are already gone.
        // Callers have to reload the list after an error too.
        if (!keptNames.isEmpty()) {
            logSecurity(QStringLiteral("[HistoryRepo] deleteAll: оставлены записи id=") + keptNames.join(QStringLiteral(", ")) +
                        QStringLiteral(" — аудио не стёрто"));
            throw VarnelError(QStringLiteral("recordings of id=") + keptNames.join(QStringLiteral(", ")) +
                              QStringLiteral(" were not wiped; those records are kept (") + QString::number(count) +
                              QStringLiteral(" others deleted)"));
        }
        co_return count;
    }(shared_from_this());
}

// Removes recordings and not records: the file is wiped and audio_path set to NULL, while the
// texts stay. Returns the number of recordings removed.
QFuture<int> HistoryRepo::cleanupByRetentionPolicy(AudioRetentionPolicy policy, int days) {
    // Returns before the database is touched, so this policy does not cause the file to be opened.
    if (policy == AudioRetentionPolicy::keep) return readyFuture(0);
    return [](std::shared_ptr<HistoryRepo> self, AudioRetentionPolicy policy, int days) -> CoResult<int> {
        auto db = co_await self->database_.get();
        // Audio whose words never made it into text (the output guard
        // refused them, or they could not be recognised) is not "after
        // transcription": only its age removes it.
        QString sql = QStringLiteral("SELECT id, audio_path, created_at FROM transcriptions WHERE audio_path IS NOT NULL AND pinned = 0");
        // Filled in step with the SQL: the condition below adds three placeholders and three
        // values, and without it both have none.
        QVariantList args;
        if (policy == AudioRetentionPolicy::deleteAfterTranscription) {
            // IFNULL is needed because a NULL file name would make LIKE, and then the whole NOT,
            // yield NULL. SQL treats that as no match, so ordinary live dictations without a file
            // name would drop out and keep their audio for good.
            sql += QStringLiteral(" AND NOT (source_kind = ? AND (IFNULL(source_file_name, '') LIKE ? OR IFNULL(source_file_name, '') LIKE ?))");
            args << enumName(TranscriptionSourceKind::live) << TranscriptionRecord::guardRefusedSource(QString()) + u'%'
                 << TranscriptionRecord::unrecognisedSource(QString()) + u'%';
        }
        const SqlRows rows = co_await db->query(sql, args);
        // 86400000000 is one day in microseconds, so 7 days reach back 604800000000. The days are
        // widened to 64 bits before the product, which would not fit in an int.
        const qint64 cutoff = LocalDateTime::now().toMicrosSinceEpoch() - static_cast<qint64>(days) * 86400000000LL;
        int cleaned = 0;
        for (const ColumnMap& row : rows) {
            const QString id = row.value(QStringLiteral("id")).toString();
            if (policy == AudioRetentionPolicy::deleteAfterDays) {
                const auto created = LocalDateTime::fromIso(row.value(QStringLiteral("created_at")).toString());
                // A date that cannot be read keeps the recording, since its age is unknown. A
                // recording exactly at the cutoff is wiped, as only later ones are skipped.
                if (!created || created->toMicrosSinceEpoch() > cutoff) continue;
            }
            // The try block is inside the loop, so an error with one record is logged and the rest
            // are still handled.
            try {
                const QString path = row.value(QStringLiteral("audio_path")).toString();
                if (!co_await self->wiper_(path)) {
                    // The path stays, so the next start tries again.
                    logSecurity(QStringLiteral("[HistoryRepo] cleanupByRetentionPolicy: аудио id=") + id +
                                QStringLiteral(" не стёрто — audio_path оставлен до следующего запуска"));
                    continue;
                }
                // A null QVariant is stored as SQL NULL, which takes the row out of this method's
                // query from now on.
                const ColumnMap values{{QStringLiteral("audio_path"), QVariant()}};
                const QVariantList byId{row.value(QStringLiteral("id"))};
                co_await db->update(kHistoryTable, values, kById, byId);
                // Reached only when the wipe and the update both succeeded, so the count leaves
                // out recordings that were merely attempted.
                ++cleaned;
            } catch (const std::exception& e) {
                logSecurity(QStringLiteral("[HistoryRepo] cleanupByRetentionPolicy: ошибка для id=") + id + QStringLiteral(": ") + errorText(e));
            }
        }
        // A run that removed nothing leaves no audit entry.
        if (cleaned > 0) {
            OrderedJson details = OrderedJson::object();
            details["event"] = "audioRetentionCleanup";
            details["cleaned"] = cleaned;
            self->audit(AuditEventType::custom, details);
        }
        co_return cleaned;
    }(shared_from_this(), policy, days);
}

// ---- encryption ----

QFuture<void> HistoryRepo::migratePlaintextToEncrypted() {
    // Without a key there is nothing to seal with, and the call finishes as a success.
    if (!isKeyLoaded()) return readyFuture();
    return [](std::shared_ptr<HistoryRepo> self) -> CoTask {
        auto db = co_await self->database_.get();
        const SqlRows rows = co_await db->query(QStringLiteral("SELECT * FROM transcriptions WHERE encrypted = 0"));
        if (rows.isEmpty()) {
            logSecurity(QStringLiteral("[HistoryRepo] Миграция: нет plaintext-записей"));
            co_return;
        }
        logSecurity(QStringLiteral("[HistoryRepo] Миграция: ") + QString::number(rows.size()) + QStringLiteral(" plaintext-записей → encrypted"));
        int sealedRows = 0;
        for (const ColumnMap& row : rows) {
            ColumnMap update;
            bool allSealed = true;
            for (const QString& column : TranscriptionRecord::protectedColumns()) {
                const QVariant value = row.value(column);
                // NULL stays NULL: the column is left out of the update, so an absent text does
                // not turn into a sealed empty one.
                if (value.isNull()) continue;
                const auto sealed = co_await self->encryption_->encrypt(value.toString());
                // One column that cannot be sealed gives up the whole row, because the stamp
                // speaks for all protected columns at once. Values sealed so far are in the local
                // map and are discarded.
                if (!sealed) {
                    allSealed = false;
                    break;
                }
                update.set(column, *sealed);
            }
            if (!allSealed) {
                // Left plain at 0: the next start tries again.
                logSecurity(QStringLiteral("[HistoryRepo] Миграция: id=") + row.value(QStringLiteral("id")).toString() +
                            QStringLiteral(" не зашифрована — остаётся encrypted=0"));
                continue;
            }
            // The stamp travels in the same UPDATE as the sealed texts. Split in two, an
            // interruption between them would leave ciphertext marked as plain, or the reverse.
            update.set(QStringLiteral("encrypted"), 1);
            const QVariantList byId{row.value(QStringLiteral("id"))};
            // The condition on the stamp keeps a row that was sealed in the meantime from being
            // sealed a second time. Rows are updated one by one, so a run cut short leaves a valid
            // mix and the next run takes up the remaining zeros.
            co_await db->update(kHistoryTable, update, QStringLiteral("id = ? AND encrypted = 0"), byId);
            ++sealedRows;
        }
        logSecurity(QStringLiteral("[HistoryRepo] Миграция завершена: ") + QString::number(sealedRows) + QStringLiteral(" записей зашифровано"));
    }(shared_from_this());
}

QFuture<ReEncryptStats> HistoryRepo::reEncryptAll(QByteArray newKey, QByteArray oldKey) {
    // Only the service itself is required, not a key loaded in it, because both keys come in as
    // arguments.
    if (!encryption_) {
        return failedFuture<ReEncryptStats>(
            std::make_exception_ptr(StateError(QStringLiteral("reEncryptAll requires _encryption to be set via setEncryption()"))));
    }
    return [](std::shared_ptr<HistoryRepo> self, QByteArray newKey, QByteArray oldKey) -> CoResult<ReEncryptStats> {
        auto db = co_await self->database_.get();
        const SqlRows rows = co_await db->query(QStringLiteral("SELECT * FROM transcriptions WHERE encrypted = 1"));
        logSecurity(QStringLiteral("[HistoryRepo] reEncryptAll: ") + QString::number(rows.size()) + QStringLiteral(" encrypted-записей"));
        auto enc = self->encryption_;
        ReEncryptStats stats;
        // New values are gathered in memory and written at the end, so an encryption failure
        // halfway throws while the table is still untouched.
        QList<QPair<QVariant, ColumnMap>> updates;
        for (const ColumnMap& row : rows) {
            const QVariant id = row.value(QStringLiteral("id"));
            // The text column decides whether the old key opens the row. If it does not, the row
            // is counted as skipped and stays exactly as stored.
            const auto text = co_await enc->decryptWithKey(row.value(QStringLiteral("text")).toString(), oldKey);
            if (!text) {
                ++stats.skipped;
                logSecurity(QStringLiteral("[HistoryRepo] reEncryptAll: row id=") + id.toString() + QStringLiteral(" — decrypt failed, skip"));
                continue;
            }
            ColumnMap update;
            const auto sealedText = co_await enc->encryptWithKey(*text, newKey);
            // Handled more strictly than a failed decryption: it ends the whole run, and since
            // nothing is written yet, all rows remain under the old key.
            if (!sealedText) throw VarnelError(QStringLiteral("reEncryptAll: encryption with the new key failed for id=") + id.toString());
            update.set(QStringLiteral("text"), *sealedText);
            // mid(1) leaves out the first protected column, which this code takes to be the text
            // handled above.
            for (const QString& column : TranscriptionRecord::protectedColumns().mid(1)) {
                const QVariant stored = row.value(column);
                // NULL is kept as NULL, and an empty processed_text becomes NULL as well; neither
                // is passed to the decryption.
                if (stored.isNull() || (column == QLatin1String("processed_text") && stored.toString().isEmpty())) {
                    update.set(column, QVariant());
                    continue;
                }
                const auto plain = co_await enc->decryptWithKey(stored.toString(), oldKey);
                if (!plain) {
                    update.set(column, stored);
                    continue;
                }
                const auto sealed = co_await enc->encryptWithKey(*plain, newKey);
                if (!sealed) throw VarnelError(QStringLiteral("reEncryptAll: encryption with the new key failed for id=") + id.toString());
                update.set(column, *sealed);
            }
            updates.append({id, update});
            // Counts prepared rows. With ten sealed rows of which two do not open, the result is
            // migrated 8 and skipped 2, and the caller gets it only if the write below succeeds.
            ++stats.migrated;
        }
        // Every row changes in one transaction: a failure or a killed
        // process leaves all rows under the old key.
        // The job is built outside the co_await: GCC 12 destroys a closure
        // temporary of a co_await expression twice.
        auto job = [updates](SqlConnection& c) {
            c.transaction([&] {
                for (const auto& u : updates) c.update(kHistoryTable, u.second, kById, {u.first});
            });
        };
        QFuture<void> written = db->run(std::move(job));
        co_await written;
        logSecurity(QStringLiteral("[HistoryRepo] reEncryptAll: migrated=") + QString::number(stats.migrated) + QStringLiteral(", skipped=") +
                    QString::number(stats.skipped));
        // Built after the write has been awaited, so the audit log does not report a key change
        // that was rolled back. It holds counts and no key material.
        OrderedJson details = OrderedJson::object();
        details["event"] = "historyReEncrypt";
        details["migrated"] = stats.migrated;
        details["skipped"] = stats.skipped;
        self->audit(AuditEventType::custom, details);
        co_return stats;
    }(shared_from_this(), std::move(newKey), std::move(oldKey));
}

}  // namespace varnel

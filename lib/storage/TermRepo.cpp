/*
 * Keeps term pairs in one SQLite table and seals them when a key is loaded. The database
 * operations run as coroutines that hold the repository by shared_ptr, wait for the connection and
 * then run their SQL, so the repository must itself be owned by a shared_ptr. The encrypted column
 * links them: add writes it with the texts, all reads it to choose decryption,
 * migratePlaintextToEncrypted seals rows left at 0, and reEncryptAll moves rows at 1 to a new key.
 * The encryption service and the audit log arrive through setters and may be absent.
 */
#include "storage/TermRepo.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "storage/ColumnMap.h"
#include "storage/SqlConnection.h"
#include "storage/security/EncryptionService.h"
#include "storage/security/SecurityAuditLog.h"

namespace varnel {

namespace {
const QString kTermTable = QStringLiteral("term_replacements");
}  // namespace

TermRepo::TermRepo(std::shared_ptr<AppPathsPort> paths) : database_(std::move(paths), QStringLiteral("[term_repo]")) {}

void TermRepo::setEncryption(std::shared_ptr<EncryptionService> encryption) {
    encryption_ = std::move(encryption);
    logSecurity(QStringLiteral("[TermRepo] Шифрование установлено"));
}

bool TermRepo::isEncryptionReady() const { return encryption_ && encryption_->hasKey(); }

// Without an audit log the entry is dropped and the calling operation still succeeds.
void TermRepo::audit(const OrderedJson& details) {
    if (audit_) audit_->log(AuditEventType::custom, AuditSeverity::info, details);
}

// Can be repeated, as IF NOT EXISTS leaves an existing table as it is. NOCASE makes UNIQUE treat
// "API" and "api" as one pattern, but SQLite folds only ASCII letters, so "Код" and "код" are two
// patterns.
void TermRepo::createTermTable(SqlConnection& db) {
    db.execute(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS term_replacements (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "pattern TEXT NOT NULL UNIQUE COLLATE NOCASE, replacement TEXT NOT NULL, "
        "created_at TEXT NOT NULL DEFAULT (datetime('now')), encrypted INTEGER NOT NULL DEFAULT 0)"));
}

QFuture<QList<TermReplacement>> TermRepo::all() {
    // The repository is passed as a parameter and not captured: parameters are copied into the
    // coroutine frame, while the lambda object is a temporary that is gone once the call
    // expression ends. The other coroutines here follow the same rule.
    return [](std::shared_ptr<TermRepo> self) -> CoResult<QList<TermReplacement>> {
        auto db = co_await self->database_.get();
        const SqlRows rows = co_await db->query(QStringLiteral("SELECT * FROM term_replacements ORDER BY created_at DESC"));
        QList<TermReplacement> out;
        // Read once before the loop, so a key change during a co_await does not switch the
        // treatment between rows.
        const bool keyed = self->isEncryptionReady();
        // The row is taken by value because the decrypted texts are written into it before fromMap
        // reads it.
        for (ColumnMap row : rows) {
            if (keyed && stampedEncrypted(row)) {
                for (const QString& column : {QStringLiteral("pattern"), QStringLiteral("replacement")}) {
                    const auto plain = co_await self->encryption_->decrypt(row.value(column).toString());
                    // A value that does not decrypt keeps its stored text, so it does not stop the
                    // listing.
                    if (plain) row.set(column, *plain);
                }
            }
            // A malformed row throws here, which ends the whole call; no partial list is returned.
            out.append(TermReplacement::fromMap(row));
        }
        co_return out;
    }(shared_from_this());
}

QFuture<qint64> TermRepo::add(const QString& pattern, const QString& replacement) {
    // The texts come in by reference but are copied into the frame, since the caller's strings may
    // be gone after the first co_await.
    return [](std::shared_ptr<TermRepo> self, QString pattern, QString replacement) -> CoResult<qint64> {
        auto db = co_await self->database_.get();
        QString storedPattern = pattern;
        QString storedReplacement = replacement;
        int encrypted = 0;
        if (self->isEncryptionReady()) {
            const auto p = co_await self->encryption_->encrypt(pattern);
            const auto r = co_await self->encryption_->encrypt(replacement);
            // One flag covers both columns, so the pair is sealed whole or not at all. If the
            // pattern seals and the replacement does not, the sealed pattern is discarded and both
            // go in plain with encrypted = 0.
            if (p && r) {
                storedPattern = *p;
                storedReplacement = *r;
                encrypted = 1;
                logSecurity(QStringLiteral("[TermRepo] add: шифрование (") + QString::number(pattern.size()) + QStringLiteral(" символов)"));
            } else {
                logSecurity(QStringLiteral("[TermRepo] add: шифрование не удалось — термин сохранён без шифрования (encrypted=0)"));
            }
        }
        const ColumnMap values{{QStringLiteral("pattern"), storedPattern},
                               {QStringLiteral("replacement"), storedReplacement},
                               {QStringLiteral("created_at"), LocalDateTime::now().toIso()},
                               {QStringLiteral("encrypted"), encrypted}};
        // In SQLite, REPLACE deletes the row that holds the same stored pattern and inserts a new
        // one, so an id remembered from the old row no longer finds the term.
        const qint64 id = co_await db->insert(kTermTable, values, SqlConnection::Conflict::replace);
        // The terms are the user's text: ids and lengths only.
        AppLog::debugPrint(QStringLiteral("[term_repo] Добавлено: ") + QString::number(pattern.size()) + QStringLiteral(" → ") +
              QString::number(replacement.size()) + QStringLiteral(" символов (id=") + QString::number(id) + QStringLiteral(")"));
        OrderedJson details = OrderedJson::object();
        details["event"] = "termAdd";
        details["id"] = id;
        details["encrypted"] = encrypted == 1;
        self->audit(details);
        co_return id;
    }(shared_from_this(), pattern, replacement);
}

QFuture<void> TermRepo::remove(qint64 id) {
    return [](std::shared_ptr<TermRepo> self, qint64 id) -> CoTask {
        auto db = co_await self->database_.get();
        const QVariantList byId{QVariant::fromValue<qlonglong>(id)};
        // The count is not tested: removing an id that is not in the table finishes normally, and
        // the audit entry carries the count.
        const int count = co_await db->remove(kTermTable, QStringLiteral("id = ?"), byId);
        AppLog::debugPrint(QStringLiteral("[term_repo] Удалено id=") + QString::number(id));
        OrderedJson details = OrderedJson::object();
        details["event"] = "termRemove";
        details["id"] = id;
        details["count"] = count;
        self->audit(details);
    }(shared_from_this(), id);
}

QFuture<int> TermRepo::count() {
    return [](std::shared_ptr<TermRepo> self) -> CoResult<int> {
        auto db = co_await self->database_.get();
        // Sealed and plain rows count alike, so no key is needed.
        const SqlRows rows = co_await db->query(QStringLiteral("SELECT COUNT(*) as cnt FROM term_replacements"));
        co_return rows.isEmpty() ? 0 : rows.first().value(QStringLiteral("cnt")).toInt();
    }(shared_from_this());
}

// Without a key it returns a finished future and leaves the table alone. It can be run again:
// sealed rows no longer match encrypted = 0, and a row that failed is picked up by a later run.
QFuture<void> TermRepo::migratePlaintextToEncrypted() {
    if (!isEncryptionReady()) return readyFuture();
    return [](std::shared_ptr<TermRepo> self) -> CoTask {
        auto db = co_await self->database_.get();
        const SqlRows rows = co_await db->query(QStringLiteral("SELECT * FROM term_replacements WHERE encrypted = 0"));
        if (rows.isEmpty()) {
            logSecurity(QStringLiteral("[TermRepo] Миграция: нет plaintext-записей"));
            co_return;
        }
        logSecurity(QStringLiteral("[TermRepo] Миграция: ") + QString::number(rows.size()) + QStringLiteral(" plaintext-записей → encrypted"));
        int sealedRows = 0;
        for (const ColumnMap& row : rows) {
            const auto p = co_await self->encryption_->encrypt(row.value(QStringLiteral("pattern")).toString());
            const auto r = co_await self->encryption_->encrypt(row.value(QStringLiteral("replacement")).toString());
            if (!p || !r) {
                logSecurity(QStringLiteral("[TermRepo] Миграция: id=") + row.value(QStringLiteral("id")).toString() +
                            QStringLiteral(" не зашифрована — остаётся encrypted=0"));
                continue;
            }
            const ColumnMap values{{QStringLiteral("pattern"), *p}, {QStringLiteral("replacement"), *r}, {QStringLiteral("encrypted"), 1}};
            const QVariantList byId{row.value(QStringLiteral("id"))};
            // The rows were read before the encrypt calls suspended, so the flag is tested again
            // here; a row sealed in the meantime is not overwritten. Texts and flag change in one
            // UPDATE, so sealed text is not left stamped 0.
            co_await db->update(kTermTable, values, QStringLiteral("id = ? AND encrypted = 0"), byId);
            ++sealedRows;
        }
        logSecurity(QStringLiteral("[TermRepo] Миграция завершена: ") + QString::number(sealedRows) + QStringLiteral(" записей зашифровано"));
    }(shared_from_this());
}

// Works in two phases: every new value is prepared in memory first, then all are written together.
// With 5 sealed rows, one of them unreadable under oldKey, the result is migrated = 4 and skipped
// = 1. A missing service is reported through a failed future, not a direct throw.
QFuture<ReEncryptStats> TermRepo::reEncryptAll(QByteArray newKey, QByteArray oldKey) {
    if (!encryption_) {
        return failedFuture<ReEncryptStats>(
            std::make_exception_ptr(StateError(QStringLiteral("reEncryptAll requires _encryption to be set via setEncryption()"))));
    }
    return [](std::shared_ptr<TermRepo> self, QByteArray newKey, QByteArray oldKey) -> CoResult<ReEncryptStats> {
        auto db = co_await self->database_.get();
        const SqlRows rows = co_await db->query(QStringLiteral("SELECT * FROM term_replacements WHERE encrypted = 1"));
        logSecurity(QStringLiteral("[TermRepo] reEncryptAll: ") + QString::number(rows.size()) + QStringLiteral(" encrypted-записей"));
        // A local pointer keeps the same service for the whole run, even if setEncryption replaces
        // the member during a co_await.
        auto enc = self->encryption_;
        ReEncryptStats stats;
        QList<QPair<QVariant, ColumnMap>> updates;
        for (const ColumnMap& row : rows) {
            const auto p = co_await enc->decryptWithKey(row.value(QStringLiteral("pattern")).toString(), oldKey);
            const auto r = co_await enc->decryptWithKey(row.value(QStringLiteral("replacement")).toString(), oldKey);
            // A skipped row gets no update and keeps its stored text, so callers need
            // stats.skipped to learn that some rows did not move to the new key.
            if (!p || !r) {
                ++stats.skipped;
                continue;
            }
            const auto sp = co_await enc->encryptWithKey(*p, newKey);
            const auto sr = co_await enc->encryptWithKey(*r, newKey);
            // Throwing here, before the write phase, leaves the table untouched and still under
            // the old key.
            if (!sp || !sr) {
                throw VarnelError(QStringLiteral("reEncryptAll: encryption with the new key failed for term id=") +
                                  row.value(QStringLiteral("id")).toString());
            }
            // The encrypted column is left out because the selected rows already hold 1.
            updates.append({row.value(QStringLiteral("id")), ColumnMap{{QStringLiteral("pattern"), *sp}, {QStringLiteral("replacement"), *sr}}});
            ++stats.migrated;
        }
        // The job is built outside the co_await: GCC 12 destroys a closure
        // temporary of a co_await expression twice.
        auto job = [updates](SqlConnection& c) {
            // One transaction for all updates, so that the table does not end up with part of this
            // batch under each key.
            c.transaction([&] {
                for (const auto& u : updates) c.update(kTermTable, u.second, QStringLiteral("id = ?"), {u.first});
            });
        };
        QFuture<void> written = db->run(std::move(job));
        co_await written;
        // Reached only when the write has finished; if it throws, there is no summary line, no
        // audit entry and no stats.
        logSecurity(QStringLiteral("[TermRepo] reEncryptAll: migrated=") + QString::number(stats.migrated) + QStringLiteral(", skipped=") +
                    QString::number(stats.skipped));
        OrderedJson details = OrderedJson::object();
        details["event"] = "termReEncrypt";
        details["migrated"] = stats.migrated;
        details["skipped"] = stats.skipped;
        self->audit(details);
        co_return stats;
    }(shared_from_this(), std::move(newKey), std::move(oldKey));
}

}  // namespace varnel

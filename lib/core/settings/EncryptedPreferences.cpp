/*
 * Keeps a short list of sensitive settings encrypted inside an ordinary preferences store and
 * passes other keys straight through. A sensitive value can exist in two forms, sealed under the
 * suffixed key and plain under the bare key; reading prefers the sealed one. Writing, migration
 * and re-encryption all put the new form in place before deleting the other, so an interruption
 * leaves a duplicate and not a loss. Store and cipher calls are consumed synchronously, and
 * exceptions in the writing operations are returned as failed futures.
 */
#include "core/settings/EncryptedPreferences.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/TextCipher.h"

#include <exception>

namespace varnel {

namespace {

const QString kEncryptedPrefsLogTag = QStringLiteral("security");

void logEncryptedPrefs(const QString& text) { AppLog::log(QStringLiteral("[EncryptedPrefs] ") + text, kEncryptedPrefsLogTag); }

// The store and the cipher finish their futures before returning.
StateError writeFailed(const QString& op, const QString& key) {
    return StateError(QStringLiteral("[EncryptedPrefs] ") + op + QStringLiteral("(") + key +
                      QStringLiteral("): preferences write failed"));
}

}  // namespace

EncryptedPreferences::EncryptedPreferences(std::shared_ptr<PreferencesStore> store,
                                           std::shared_ptr<TextCipher> encryption)
    : store_(std::move(store)), encryption_(std::move(encryption)) {}

const QStringList& EncryptedPreferences::sensitiveKeys() {
    // Migration and re-encryption walk this list, so a key added here is picked up by both, and
    // its existing plaintext is sealed on the next migration.
    static const QStringList keys{QStringLiteral("llm_model_path"), QStringLiteral("llm_model_name"),
                                  QStringLiteral("onboarding_selected_llm_path"),
                                  // The desktop portal's restore token of the paste's remote desktop session.
                                  QStringLiteral("portal_restore_token")};
    return keys;
}

bool EncryptedPreferences::isSensitive(const QString& key) { return sensitiveKeys().contains(key); }

QFuture<std::optional<QString>> EncryptedPreferences::getString(const QString& key) {
    if (!isSensitive(key)) return readyFuture(store_->getString(key));
    // The sealed form wins when both exist, because a plaintext copy beside it may be a stale
    // leftover.
    if (auto sealed = store_->getString(encryptedKey(key))) {
        logEncryptedPrefs(QStringLiteral("getString(") + key + QStringLiteral("): расшифровка"));
        if (auto plain = finishedFutureResult(encryption_->decrypt(*sealed))) return readyFuture(std::optional<QString>(*plain));
        logEncryptedPrefs(QStringLiteral("getString(") + key + QStringLiteral("): ошибка расшифровки, fallback plaintext"));
    }
    // Reached when there is no sealed form or when it does not open; the result is empty if no
    // plaintext copy exists either.
    return readyFuture(store_->getString(key));
}

QFuture<bool> EncryptedPreferences::setString(const QString& key, const QString& value) {
    try {
        if (!isSensitive(key)) return store_->setString(key, value);
        logEncryptedPrefs(QStringLiteral("setString(") + key + QStringLiteral("): шифрование"));
        const auto sealed = finishedFutureResult(encryption_->encrypt(value));
        // An empty result means the value could not be encrypted. The setting is then stored in
        // plaintext, so the user's choice is kept, and a later migration can seal it.
        if (!sealed) {
            logEncryptedPrefs(QStringLiteral("setString(") + key + QStringLiteral("): шифрование недоступно, plaintext"));
            // The old sealed form is deleted only after this write succeeds. The returned flag
            // reports the write alone; a failed deletion is just logged.
            const bool ok = finishedFutureResult(store_->setString(key, value));
            // An older encrypted form would hide the new value on reading.
            if (ok && store_->contains(encryptedKey(key)) && !finishedFutureResult(store_->remove(encryptedKey(key)))) {
                logEncryptedPrefs(QStringLiteral("setString(") + key + QStringLiteral("): не удалось удалить старую encrypted-копию"));
            }
            return readyFuture(ok);
        }
        // The new encrypted form first: when it cannot be written the old value stays.
        if (!finishedFutureResult(store_->setString(encryptedKey(key), *sealed))) return readyFuture(false);
        // A plaintext copy that cannot be removed does not turn the result into false: the sealed
        // value is already written and is the one getString reads.
        if (store_->contains(key) && !finishedFutureResult(store_->remove(key))) {
            logEncryptedPrefs(QStringLiteral("setString(") + key +
                    QStringLiteral("): plaintext-копия не удалена, будет удалена при следующей миграции"));
        }
        return readyFuture(true);
    } catch (...) {
        return failedFuture<bool>(std::current_exception());
    }
}

QFuture<bool> EncryptedPreferences::remove(const QString& key) {
    try {
        // The result of this removal is not reported. If it throws, the bare key has not been
        // touched yet.
        if (isSensitive(key)) finishedFutureResult(store_->remove(encryptedKey(key)));
        return store_->remove(key);
    } catch (...) {
        return failedFuture<bool>(std::current_exception());
    }
}

QFuture<void> EncryptedPreferences::migratePlaintext() {
    // The flag is set only at the end of a full pass, so a pass that throws can be repeated. Keys
    // skipped inside a completed pass wait for the next instance.
    if (migrated_) return readyFuture();
    try {
        logEncryptedPrefs(QStringLiteral("Инициализация, миграция plaintext → encrypted"));
        for (const QString& key : sensitiveKeys()) {
            const auto plain = store_->getString(key);
            if (!plain) continue;  // absent, or a value of another type: left alone
            // With a sealed form present, the plaintext is never sealed over it, since the sealed
            // one is taken as newer. If it does not open, the plaintext stays, because getString
            // falls back to it.
            if (const auto sealed = store_->getString(encryptedKey(key))) {
                // A leftover of a write whose removal step failed: drop it once
                // the encrypted form is known to open.
                if (finishedFutureResult(encryption_->decrypt(*sealed)) && finishedFutureResult(store_->remove(key))) {
                    logEncryptedPrefs(QStringLiteral("Ключ ") + key + QStringLiteral(": удалена устаревшая plaintext-копия"));
                }
                continue;
            }
            logEncryptedPrefs(QStringLiteral("Миграция ключа: ") + key);
            const auto sealed = finishedFutureResult(encryption_->encrypt(*plain));
            // A failure at this step or the next leaves the plaintext readable and goes on with
            // the other keys.
            if (!sealed) continue;
            if (!finishedFutureResult(store_->setString(encryptedKey(key), *sealed))) continue;
            // If only the removal fails, both forms exist; the next migration finds the sealed one
            // and drops this copy.
            if (!finishedFutureResult(store_->remove(key))) continue;
            logEncryptedPrefs(QStringLiteral("Ключ ") + key + QStringLiteral(" мигрирован plaintext → encrypted"));
        }
        migrated_ = true;
        logEncryptedPrefs(QStringLiteral("Миграция завершена"));
        return readyFuture();
    } catch (...) {
        return failedFuture<void>(std::current_exception());
    }
}

// Works with the two given keys and not with whichever key is loaded. There is no rollback: when a
// store write throws midway, keys handled earlier are already under newKey. The counts cover only
// stored values: with four keys, one absent, one that oldKey cannot open and two moved, the result
// is migrated=2, skipped=1.
QFuture<ReEncryptPrefsStats> EncryptedPreferences::reEncryptAll(const QByteArray& newKey, const QByteArray& oldKey) {
    try {
        ReEncryptPrefsStats stats;
        logEncryptedPrefs(QStringLiteral("reEncryptAll: start (") + QString::number(sensitiveKeys().size()) +
                QStringLiteral(" keys)"));
        for (const QString& key : sensitiveKeys()) {
            const QString encKey = encryptedKey(key);
            const auto sealed = store_->getString(encKey);
            std::optional<QString> plain;
            if (sealed) {
                plain = finishedFutureResult(encryption_->decryptWithKey(*sealed, oldKey));
                // The stored form is left untouched, so a repeated run can pass over values that
                // an earlier, interrupted run has already moved to newKey.
                if (!plain) {
                    logEncryptedPrefs(QStringLiteral("reEncryptAll(") + key +
                            QStringLiteral("): decrypt oldKey failed — skip (возможно уже под newKey или corrupted)"));
                    ++stats.skipped;
                    continue;
                }
            } else {
                // No sealed form exists, so a value that was only in plaintext is sealed directly
                // under newKey.
                plain = store_->getString(key);
                if (!plain) continue;  // nothing stored
            }
            const auto resealed = finishedFutureResult(encryption_->encryptWithKey(*plain, newKey));
            // Failing to encrypt skips the key and keeps its old form, whereas a failing store
            // write below ends the whole run with an error.
            if (!resealed) {
                logEncryptedPrefs(QStringLiteral("reEncryptAll(") + key + QStringLiteral("): encrypt newKey failed"));
                ++stats.skipped;
                continue;
            }
            // The new form first; a plaintext copy goes only once it is written.
            if (!finishedFutureResult(store_->setString(encKey, *resealed))) throw writeFailed(QStringLiteral("reEncryptAll"), key);
            // Only needed when the value came from plaintext. A leftover copy beside a sealed form
            // is left for migratePlaintext.
            if (!sealed && !finishedFutureResult(store_->remove(key))) {
                logEncryptedPrefs(QStringLiteral("reEncryptAll(") + key +
                        QStringLiteral("): plaintext-копия не удалена, будет удалена при следующей миграции"));
            }
            ++stats.migrated;
        }
        // A finished run can still have skipped values, so the caller has to look at the counts as
        // well as at the success of the future.
        logEncryptedPrefs(QStringLiteral("reEncryptAll: done migrated=") + QString::number(stats.migrated) +
                QStringLiteral(" skipped=") + QString::number(stats.skipped));
        return readyFuture(stats);
    } catch (...) {
        return failedFuture<ReEncryptPrefsStats>(std::current_exception());
    }
}

}  // namespace varnel

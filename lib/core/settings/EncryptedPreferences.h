#pragma once

#include "core/settings/ReEncryptPrefsStats.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace varnel {

class TextCipher;
class PreferencesStore;

// The preferences store as seen by the settings: the sensitive keys
// ("llm_model_path", "llm_model_name" and the onboarding's chosen model,
// "onboarding_selected_llm_path", the portal's "portal_restore_token") are kept encrypted under
// "<key>_encrypted"; every other key passes through. A plaintext copy under
// the bare key exists only when it was written while no data key was loaded,
// or before the first migration.
//
// Writes put the new form in place before the old one is removed, so a
// failed write never loses the value. Log lines: tag "security", texts
// beginning "[EncryptedPrefs]". Main loop only; futures are finished on
// return.
class EncryptedPreferences {
public:
    EncryptedPreferences(std::shared_ptr<PreferencesStore> store, std::shared_ptr<TextCipher> encryption);

    static const QStringList& sensitiveKeys();
    static bool isSensitive(const QString& key);
    static QString encryptedKey(const QString& key) { return key + QStringLiteral("_encrypted"); }

    QFuture<std::optional<QString>> getString(const QString& key);
    // The store's result for the write that holds the new value.
    QFuture<bool> setString(const QString& key, const QString& value);
    // Removes both forms of a sensitive key; the result of the last removal.
    QFuture<bool> remove(const QString& key);
    // Once per instance: seals plaintext copies of the sensitive keys, and
    // drops a leftover plaintext copy whose encrypted form opens.
    QFuture<void> migratePlaintext();
    // Moves every sensitive value from oldKey to newKey. A store write that
    // fails raises (the caller must not switch keys then).
    QFuture<ReEncryptPrefsStats> reEncryptAll(const QByteArray& newKey, const QByteArray& oldKey);

    std::shared_ptr<PreferencesStore> store() const { return store_; }

private:
    std::shared_ptr<PreferencesStore> store_;
    std::shared_ptr<TextCipher> encryption_;
    bool migrated_ = false;
};

}  // namespace varnel

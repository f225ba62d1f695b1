#pragma once

#include "core/settings/TextCipher.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class KeyringPort;
class SecurityAuditLog;

// The one place where user text and recordings are enciphered: AES-256-GCM
// (12-byte nonce, 16-byte tag, no associated data) with the current data key,
// which is the machine key (init) or a key handed in from the master password
// (useExternalKey).
//
// Sealed form: nonce ‖ ciphertext ‖ tag. Text fields store it as Base64
// (standard alphabet, padded, no line breaks) of the UTF-8 bytes; recordings
// store the raw sealed bytes. The empty text/bytes stay empty. Failures give
// none; nothing here throws on bad data.
//
// The machine key lives in the keyring item "encryption_master_key" (Base64
// of the 32 bytes), else in "<keys>/.encryption_key". A damaged item or file is
// set aside before a new key is made, never overwritten.
//
// Main loop only. Every future except those of init and
// persistCurrentKeyToStorage (which wait on the keyring) is finished on
// return. Log lines: tag "security", texts beginning "[Encryption] ".
class EncryptionService : public TextCipher {
public:
    static constexpr int kKeyLength = 32;
    static constexpr int kNonceLength = 12;
    static constexpr int kTagLength = 16;
    static QString keyringAccount() { return QStringLiteral("encryption_master_key"); }

    // keysDir defaults to AppPaths::keysDir() (read on each call). audit may be
    // null (no audit events).
    EncryptionService(std::shared_ptr<KeyringPort> keyring, std::shared_ptr<SecurityAuditLog> audit,
                      QString keysDir = QString());
    ~EncryptionService() override;

    bool hasKey() const { return !key_.isEmpty(); }
    // The current key; throws StateError "EncryptionService not initialized".
    QByteArray requireKey() const;
    bool isExternalKey() const { return external_; }
    int decryptFailureCount() const { return failures_; }
    QString keyFilePath() const;

    // Loads (or makes) the machine key and writes the audit event
    // encryptionInit with its key source: "keyring", "file",
    // "file→keyring(migrated)" or "generated".
    QFuture<void> init();
    // A 32-byte key from the master password; another length fails with
    // ArgumentError "External key has wrong length: <n> (expected 32)" and
    // keeps the current key.
    QFuture<void> useExternalKey(const QByteArray& key);
    QFuture<void> clearKey();
    // Stores the current key as the machine key (keyring, else the key file)
    // and clears the external flag. Fails with StateError
    // "persistCurrentKeyToStorage: no key in memory" without a key, and with
    // the file error when neither place takes it.
    QFuture<void> persistCurrentKeyToStorage();
    // Stores the given 32-byte key as the machine key (keyring, else the key
    // file) without loading it; the next init loads it. Fails like
    // persistCurrentKeyToStorage, and with ArgumentError for another length.
    QFuture<void> storeMachineKey(const QByteArray& key);

    QFuture<std::optional<QString>> encrypt(const QString& text) override;
    QFuture<std::optional<QString>> decrypt(const QString& stored) override;
    QFuture<std::optional<QByteArray>> encryptBytes(const QByteArray& bytes);
    QFuture<std::optional<QByteArray>> decryptBytes(const QByteArray& sealed);
    // With an explicit key: no log lines, no failure count, no audit.
    QFuture<std::optional<QString>> encryptWithKey(const QString& text, const QByteArray& key) override;
    QFuture<std::optional<QString>> decryptWithKey(const QString& stored, const QByteArray& key) override;

    // Test hook: where nonces come from (must give 12 bytes).
    void setNonceSourceForTesting(std::function<QByteArray()> source) { nonceSource_ = std::move(source); }

private:
    struct OpenResult {
        std::optional<QByteArray> plain;
        QString error;
        QString errorType;
    };
    std::optional<QByteArray> seal(const QByteArray& key, const QByteArray& plain) const;
    static OpenResult open(const QByteArray& key, const QByteArray& sealed);
    void countFailure(const QString& what, const QString& error, const QString& errorType);
    void setKey(const QByteArray& key);
    void wipeKey();

    // init steps
    QFuture<void> initFromFile();
    QFuture<bool> loadKeyFile();
    QFuture<void> makeNewKey();
    void writeNewKeyFile(const QString& base64);
    QFuture<void> setAsideKeyringItem(const QString& damagedSecret);
    void setAsideKeyFile();
    QFuture<void> finishInit(const QString& keySource);
    QFuture<void> storeMachineKey(const QByteArray& key, const QString& lineName);

    std::shared_ptr<KeyringPort> keyring_;
    std::shared_ptr<SecurityAuditLog> audit_;
    QString keysDir_;
    QByteArray key_;
    bool external_ = false;
    int failures_ = 0;
    // A damaged keyring item or key file that could not be set aside is left
    // alone for the rest of the run.
    bool keyringItemPinned_ = false;
    bool keyFilePinned_ = false;
    std::function<QByteArray()> nonceSource_;
};

}  // namespace varnel

#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <optional>

namespace varnel {

// Seals and opens texts for the settings that are stored encrypted: under the
// current data key, or under a key given for a re-encryption. A text that
// cannot be sealed or opened gives none; nothing here throws on bad data.
// The futures are finished on return. The storage layer's EncryptionService
// implements it; the composition root hands it to the settings.
class TextCipher {
public:
    virtual ~TextCipher() = default;

    virtual QFuture<std::optional<QString>> encrypt(const QString& text) = 0;
    virtual QFuture<std::optional<QString>> decrypt(const QString& stored) = 0;
    virtual QFuture<std::optional<QString>> encryptWithKey(const QString& text, const QByteArray& key) = 0;
    virtual QFuture<std::optional<QString>> decryptWithKey(const QString& stored, const QByteArray& key) = 0;
};

}  // namespace varnel

/*
 * Seals and opens text and raw bytes with AES-256-GCM under one in-memory key, and finds, makes or
 * stores that key. The encrypt and decrypt methods without a key argument work on key_, so init or
 * useExternalKey must have finished first; the WithKey pair uses the same seal and open but
 * touches no state. init tries the keyring, then the key file, then a fresh key, and ends in
 * finishInit. When a damaged key cannot be set aside, a pinned flag carries that news to the later
 * write steps. Continuations capture a bare this, so the object must outlive its pending futures.
 */
#include "storage/security/EncryptionService.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "core/AtomicFile.h"
#include "platform/KeyringPort.h"
#include "storage/security/SecurityAuditLog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace varnel {

namespace {

const QString kEncryptionLogTag = QStringLiteral("security");

void logEncryption(const QString& message) { AppLog::log(QStringLiteral("[Encryption] ") + message, kEncryptionLogTag); }

// Takes the oldest entry from this thread's OpenSSL error queue and drops the rest, so that
// leftovers do not show up in a later, unrelated report. Code 0 means the queue was empty.
QString openSslError() {
    const unsigned long code = ERR_get_error();
    if (code == 0) return QStringLiteral("unknown OpenSSL error");
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    ERR_clear_error();
    return QString::fromUtf8(buf);
}

// Lets unique_ptr release the context on each return path of seal and open. EVP_CIPHER_CTX_free
// also erases the key material held in the context and accepts null.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The buffer may start uninitialized because it is either filled completely or abandoned by the
// throw. Callers never get partly random bytes to use as a key or nonce.
QByteArray randomBytes(int n) {
    QByteArray out(n, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n) != 1) {
        throw std::runtime_error("RAND_bytes failed: " + openSslError().toStdString());
    }
    return out;
}

// Strict standard Base64; none when the text is not Base64.
std::optional<QByteArray> decodeBase64(const QString& text) {
    // Without the abort flag Qt would skip characters outside the alphabet and still return bytes,
    // so damaged text could pass as a different value.
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::Base64Encoding |
                                                                       QByteArray::AbortOnBase64DecodingErrors);
    // The length test insists on padding: "QUI=" gives two bytes, while "QUI" is refused.
    if (!result || text.size() % 4 != 0) return std::nullopt;
    // Checked on the original text, because toLatin1 has already replaced characters it cannot
    // represent.
    for (QChar c : text) {
        if (c.unicode() > 0x7f) return std::nullopt;
    }
    return *result;
}

QString encodeBase64(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64(QByteArray::Base64Encoding)); }

// Strict UTF-8; none for a malformed sequence.
std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    // ConvertInitialBom keeps a leading U+FEFF as a character. By default the decoder drops it,
    // and text starting with one would come back shorter than it was sealed.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    // decode is lazy: the conversion runs when its result is assigned to a QString, so hasError
    // means something only after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

}  // namespace

EncryptionService::EncryptionService(std::shared_ptr<KeyringPort> keyring, std::shared_ptr<SecurityAuditLog> audit,
                                     QString keysDir)
    : keyring_(std::move(keyring)), audit_(std::move(audit)), keysDir_(std::move(keysDir)) {}

// Zeroes the key before its memory is freed; the QByteArray destructor alone would leave the bytes
// in the heap.
EncryptionService::~EncryptionService() { wipeKey(); }

QString EncryptionService::keyFilePath() const {
    return (keysDir_.isEmpty() ? AppPaths::keysDir() : keysDir_) + QStringLiteral("/.encryption_key");
}

// The returned array shares its buffer with key_ until one side detaches. wipeKey detaches before
// zeroing, so a copy obtained here keeps its bytes after clearKey.
QByteArray EncryptionService::requireKey() const {
    if (!hasKey()) throw StateError(QStringLiteral("EncryptionService not initialized"));
    return key_;
}

// Leaves external_ alone, so callers set that flag themselves next to this call.
void EncryptionService::setKey(const QByteArray& key) {
    wipeKey();
    key_ = key;
    // Gives key_ a buffer of its own, so the zeroing in wipeKey hits the memory that holds the
    // service's key and not a copy made at that moment.
    key_.detach();
}

void EncryptionService::wipeKey() {
    if (!key_.isEmpty()) {
        // data() would detach anyway; doing it first makes plain that arrays still sharing the
        // buffer are not zeroed.
        key_.detach();
        OPENSSL_cleanse(key_.data(), static_cast<size_t>(key_.size()));
    }
    // Emptiness is what hasKey tests, so from here on encrypt and decrypt answer none.
    key_.clear();
}

// ---------------------------------------------------------------- cipher

std::optional<QByteArray> EncryptionService::seal(const QByteArray& key, const QByteArray& plain) const {
    // OpenSSL gets a bare pointer and reads 32 bytes for this cipher, so a shorter key would be
    // read past its end. This is also the length check for encryptWithKey.
    if (key.size() != kKeyLength) return std::nullopt;
    // A fresh nonce per call is essential: GCM loses both secrecy and authenticity when a nonce
    // repeats under the same key. The same text therefore seals differently on each call.
    QByteArray nonce = nonceSource_ ? nonceSource_() : randomBytes(kNonceLength);
    // Guards against a test source of another length, since the offsets below assume 12 bytes.
    if (nonce.size() != kNonceLength) return std::nullopt;

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    auto* iv = reinterpret_cast<const unsigned char*>(nonce.constData());
    // Three steps in a fixed order: choose the cipher, set the nonce length, then hand over key
    // and nonce. The length has to be known before the nonce is read.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, k, iv) != 1) {
        return std::nullopt;
    }
    // Starts from the nonce and grows once to the final size. For 5 plain bytes that is 12 + 5 +
    // 16 = 33 bytes, or 44 characters once encoded as Base64.
    QByteArray out = nonce;
    out.resize(kNonceLength + plain.size() + kTagLength);
    auto* body = reinterpret_cast<unsigned char*>(out.data()) + kNonceLength;
    int len = 0;
    // An empty input skips the update and would give a 28-byte result of nonce and tag alone.
    if (!plain.isEmpty() &&
        EVP_EncryptUpdate(ctx.get(), body, &len, reinterpret_cast<const unsigned char*>(plain.constData()),
                          static_cast<int>(plain.size())) != 1) {
        return std::nullopt;
    }
    int tail = 0;
    // GCM does not pad, so this writes no bytes, but it completes the tag. Asking for the tag
    // before this call fails.
    if (EVP_EncryptFinal_ex(ctx.get(), body + len, &tail) != 1) return std::nullopt;
    // The ciphertext is as long as the plain text, so the tag goes right behind it at body +
    // plain.size().
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLength, body + plain.size()) != 1) {
        return std::nullopt;
    }
    return out;
}

// Reverses seal. On success plain is set; otherwise plain is none and error and errorType say why.
// Being static, it leaves the failure count to the callers.
EncryptionService::OpenResult EncryptionService::open(const QByteArray& key, const QByteArray& sealed) {
    OpenResult r;
    // A key of the wrong length is reported under the same error as a short value. The size check
    // also keeps bodyLen below from going negative.
    if (key.size() != kKeyLength || sealed.size() < kNonceLength + kTagLength) {
        r.error = QStringLiteral("sealed value too short");
        r.errorType = QStringLiteral("InvalidLength");
        return r;
    }
    // For a 33-byte value this gives 33 - 12 - 16 = 5; for the minimum of 28 it gives 0, and the
    // update step is skipped.
    const qsizetype bodyLen = sealed.size() - kNonceLength - kTagLength;
    auto* bytes = reinterpret_cast<const unsigned char*>(sealed.constData());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    QByteArray plain(bodyLen, Qt::Uninitialized);
    int len = 0;
    int tail = 0;
    // Copied out because the control call takes a non-const pointer, while sealed must stay
    // unchanged.
    QByteArray tag = sealed.right(kTagLength);
    // The && chain stops at the first failing step, including a null context. The tag must be set
    // before EVP_DecryptFinal_ex, since that call compares it and so decides whether the bytes are
    // genuine.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                           bytes) == 1 &&
        (bodyLen == 0 || EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                                           bytes + kNonceLength, static_cast<int>(bodyLen)) == 1) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLength, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) == 1;
    if (!ok) {
        ERR_clear_error();
        // EVP_DecryptUpdate has already written output by the time the tag is found wrong. Those
        // bytes are unauthenticated, so they are erased and never returned.
        OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
        r.error = QStringLiteral("authentication failed (wrong key or damaged value)");
        r.errorType = QStringLiteral("AuthenticationFailed");
        return r;
    }
    r.plain = plain;
    return r;
}

// Logs each failure but audits just the first of a run and then each tenth, so a batch of
// unreadable records does not flood the audit log. For 25 failures in a row the events come at
// counts 1, 10 and 20. A successful decrypt resets the count, which makes the next failure a first
// one again.
void EncryptionService::countFailure(const QString& what, const QString& error, const QString& errorType) {
    logEncryption(what + QStringLiteral(": ошибка расшифровки: ") + error);
    const bool first = failures_ == 0;
    ++failures_;
    if ((first || failures_ % 10 == 0) && audit_) {
        OrderedJson details = {{"event", "decryptFailure"}, {"count", failures_}, {"errorType", toStd(errorType)}};
        // The result is not waited for, so the decrypt future can still be finished on return.
        audit_->log(AuditEventType::custom, AuditSeverity::warning, details);
    }
}

QFuture<std::optional<QString>> EncryptionService::encrypt(const QString& text) {
    using R = std::optional<QString>;
    // Tested before the empty case: without a key even empty text gives none.
    if (!hasKey()) {
        logEncryption(QStringLiteral("encrypt: сервис не инициализирован"));
        return readyFuture(R());
    }
    // A present but empty string, which callers can tell apart from none, the sign of failure.
    if (text.isEmpty()) return readyFuture(R(QString()));
    // The log gets the length of the text, never the text itself.
    logEncryption(QStringLiteral("encrypt: ") + QString::number(text.size()) + QStringLiteral(" символов"));
    auto sealed = seal(key_, text.toUtf8());
    if (!sealed) return readyFuture(R());
    return readyFuture(R(encodeBase64(*sealed)));
}

QFuture<std::optional<QString>> EncryptionService::decrypt(const QString& stored) {
    using R = std::optional<QString>;
    if (!hasKey()) {
        logEncryption(QStringLiteral("decrypt: сервис не инициализирован"));
        return readyFuture(R());
    }
    if (stored.isEmpty()) return readyFuture(R(QString()));
    logEncryption(QStringLiteral("decrypt: ") + QString::number(stored.size()) + QStringLiteral(" символов base64"));
    auto bytes = decodeBase64(stored);
    if (!bytes) {
        countFailure(QStringLiteral("decrypt"), QStringLiteral("invalid Base64"), QStringLiteral("InvalidBase64"));
        return readyFuture(R());
    }
    // Shorter than nonce plus tag, so it cannot be a sealed value. It is logged but not passed to
    // countFailure, so neither the count nor the audit changes.
    if (bytes->size() < kNonceLength + kTagLength) {
        logEncryption(QStringLiteral("decrypt: данные слишком короткие (") + QString::number(bytes->size()) +
                QStringLiteral(" байт)"));
        return readyFuture(R());
    }
    OpenResult opened = open(key_, *bytes);
    if (!opened.plain) {
        countFailure(QStringLiteral("decrypt"), opened.error, opened.errorType);
        return readyFuture(R());
    }
    // A matching tag proves the bytes are unaltered, not that they are text. Sealed binary data
    // handed in as Base64 would fail here.
    auto text = decodeUtf8(*opened.plain);
    if (!text) {
        countFailure(QStringLiteral("decrypt"), QStringLiteral("malformed UTF-8"), QStringLiteral("InvalidUtf8"));
        return readyFuture(R());
    }
    // Reset only after the UTF-8 check too, so a value that opens but is not text still extends
    // the run of failures.
    failures_ = 0;
    return readyFuture(R(*text));
}

QFuture<std::optional<QByteArray>> EncryptionService::encryptBytes(const QByteArray& bytes) {
    using R = std::optional<QByteArray>;
    if (!hasKey()) {
        logEncryption(QStringLiteral("encryptBytes: сервис не инициализирован"));
        return readyFuture(R());
    }
    if (bytes.isEmpty()) return readyFuture(R(QByteArray()));
    logEncryption(QStringLiteral("encryptBytes: ") + QString::number(bytes.size()) + QStringLiteral(" байт"));
    // A none from seal passes straight through as the failure result.
    return readyFuture(seal(key_, bytes));
}

QFuture<std::optional<QByteArray>> EncryptionService::decryptBytes(const QByteArray& sealed) {
    using R = std::optional<QByteArray>;
    if (!hasKey()) {
        logEncryption(QStringLiteral("decryptBytes: сервис не инициализирован"));
        return readyFuture(R());
    }
    // The counterpart of encryptBytes leaving empty input empty; without it the length check below
    // would reject such a value.
    if (sealed.isEmpty()) return readyFuture(R(QByteArray()));
    if (sealed.size() < kNonceLength + kTagLength) {
        logEncryption(QStringLiteral("decryptBytes: данные слишком короткие (") + QString::number(sealed.size()) +
                QStringLiteral(" байт)"));
        return readyFuture(R());
    }
    OpenResult opened = open(key_, sealed);
    if (!opened.plain) {
        countFailure(QStringLiteral("decryptBytes"), opened.error, opened.errorType);
        return readyFuture(R());
    }
    failures_ = 0;
    return readyFuture(opened.plain);
}

// Empty text returns before the key is looked at, so a key of the wrong length shows up as none
// only for non-empty text.
QFuture<std::optional<QString>> EncryptionService::encryptWithKey(const QString& text, const QByteArray& key) {
    using R = std::optional<QString>;
    if (text.isEmpty()) return readyFuture(R(QString()));
    auto sealed = seal(key, text.toUtf8());
    if (!sealed) return readyFuture(R());
    return readyFuture(R(encodeBase64(*sealed)));
}

QFuture<std::optional<QString>> EncryptionService::decryptWithKey(const QString& stored, const QByteArray& key) {
    using R = std::optional<QString>;
    if (stored.isEmpty()) return readyFuture(R(QString()));
    auto bytes = decodeBase64(stored);
    // One silent none covers bad Base64 and short data; a wrong key or malformed UTF-8 ends the
    // same way below.
    if (!bytes || bytes->size() < kNonceLength + kTagLength) return readyFuture(R());
    OpenResult opened = open(key, *bytes);
    if (!opened.plain) return readyFuture(R());
    return readyFuture(decodeUtf8(*opened.plain));
}

// ---------------------------------------------------------------- key state

QFuture<void> EncryptionService::useExternalKey(const QByteArray& key) {
    logEncryption(QStringLiteral("Инициализация с внешним ключом"));
    // Rejected before any state changes, so the previous key and its external flag stay in force.
    if (key.size() != kKeyLength) {
        return failedFuture<void>(std::make_exception_ptr(
            ArgumentError(QStringLiteral("External key has wrong length: ") + QString::number(key.size()) +
                          QStringLiteral(" (expected 32)"))));
    }
    // The key is held in memory only; nothing is written to the keyring or the key file here.
    setKey(key);
    external_ = true;
    logEncryption(QStringLiteral("External key loaded"));
    if (audit_) {
        // Not awaited, unlike the event in finishInit, so this future is already finished on
        // return.
        audit_->log(AuditEventType::encryptionInit, AuditSeverity::info,
                    OrderedJson{{"keySource", "external(master-password)"}});
    }
    return readyFuture();
}

QFuture<void> EncryptionService::clearKey() {
    // Clearing twice is harmless, and the second call leaves no audit event.
    if (!hasKey()) return readyFuture();
    // Saved first because the flag is reset before the audit event reports it.
    const bool wasExternal = external_;
    logEncryption(QStringLiteral("clear: очистка ключа (external=") + (wasExternal ? QStringLiteral("true") : QStringLiteral("false")) +
            QStringLiteral(")"));
    // The stored machine key is untouched, so a later init can load it again.
    wipeKey();
    external_ = false;
    if (audit_) {
        audit_->log(AuditEventType::encryptionInit, AuditSeverity::info,
                    OrderedJson{{"action", "clear"}, {"wasExternal", wasExternal}});
    }
    return readyFuture();
}

// ---------------------------------------------------------------- machine key

namespace {

// Decodes a stored machine key: the Base64 text of exactly 32 bytes.
std::optional<QByteArray> decodeMachineKey(const QString& text, int* length = nullptr) {
    // Trimming lets a key file end in a newline, which the strict decoder would refuse.
    auto bytes = decodeBase64(text.trimmed());
    if (!bytes) return std::nullopt;
    // Filled in before the size check so that loadKeyFile can tell the cases apart: text that is
    // not Base64 leaves length as it was, while a 16-byte key gives none with length 16.
    if (length) *length = static_cast<int>(bytes->size());
    if (bytes->size() != EncryptionService::kKeyLength) return std::nullopt;
    return bytes;
}

// Turns a void future into one that always finishes, giving the failure text
// (empty on success).
QFuture<QString> settle(QFuture<void> f) {
    // A failure skips the first lambda and goes to the handlers. The std::exception handler must
    // come before the catch-all, which would otherwise take the failure and lose its text.
    return f.then(QtFuture::Launch::Sync, [] { return QString(); })
        .onFailed([](const std::exception& e) { return errorText(e); })
        .onFailed([] { return QStringLiteral("unknown error"); });
}

}  // namespace

QFuture<void> EncryptionService::init() {
    logEncryption(QStringLiteral("Инициализация..."));
    // Each init tries afresh; a pin left from an earlier call would keep diverting writes although
    // the obstacle may be gone.
    keyringItemPinned_ = false;
    keyFilePinned_ = false;
    // The continuations return futures themselves, so each level is flattened with unwrap. Without
    // it the outer future would finish before the inner work does.
    return keyring_->isAvailable()
        .then(QtFuture::Launch::Sync,
              [this](bool available) -> QFuture<void> {
                  if (!available) return initFromFile();
                  logEncryption(QStringLiteral("Keyring доступен, попытка чтения"));
                  // A missing item leads to the key file, but a read that fails is not handled
                  // here: init's future fails and no new key is made over one that may still
                  // exist.
                  return keyring_->read(keyringAccount())
                      .then(QtFuture::Launch::Sync,
                            [this](std::optional<QString> secret) -> QFuture<void> {
                                if (!secret) return initFromFile();
                                if (auto key = decodeMachineKey(*secret)) {
                                    setKey(*key);
                                    external_ = false;
                                    logEncryption(QStringLiteral("Ключ загружен из keyring"));
                                    return finishInit(QStringLiteral("keyring"));
                                }
                                logEncryption(QStringLiteral("Keyring-ключ повреждён, регенерация"));
                                // Must finish before initFromFile starts, because that step may
                                // write a file key or a new key into this same keyring item.
                                return setAsideKeyringItem(*secret)
                                    .then(QtFuture::Launch::Sync, [this] { return initFromFile(); })
                                    .unwrap();
                            })
                      .unwrap();
              })
        .unwrap();
}

QFuture<void> EncryptionService::setAsideKeyringItem(const QString& damagedSecret) {
    // The damaged text is copied to a side item first; only then may the
    // item itself be replaced.
    const QString side = keyringAccount() + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // settle turns a failed write into text, so the chain goes on to set the pin instead of ending
    // init with an error.
    return settle(keyring_->write(side, damagedSecret))
        .then(QtFuture::Launch::Sync, [this, side](const QString& error) {
            if (error.isEmpty()) {
                logEncryption(QStringLiteral("Повреждённый keyring-ключ сохранён как ") + side);
            } else {
                // Makes initFromFile skip the migration and makeNewKey use the file, so the single
                // copy of the damaged text survives.
                keyringItemPinned_ = true;
                logEncryption(QStringLiteral("Не удалось отложить повреждённый keyring-ключ: ") + error +
                        QStringLiteral(" — keyring не перезаписывается"));
            }
        });
}

// A successful move frees the path for writeNewKeyFile. On failure the pin makes that method
// refuse to write, and a key made next may live in memory alone.
void EncryptionService::setAsideKeyFile() {
    QString error;
    const QString aside = AtomicFile::moveAside(keyFilePath(), &error);
    if (aside.isEmpty()) {
        keyFilePinned_ = true;
        logEncryption(QStringLiteral("Не удалось отложить повреждённый файл ключа: ") + error +
                QStringLiteral(" — файл не перезаписывается"));
    } else {
        logEncryption(QStringLiteral("Повреждённый файл ключа отложен: ") + aside);
    }
}

QFuture<void> EncryptionService::initFromFile() {
    const QString path = keyFilePath();
    logEncryption(QStringLiteral("Файл ключа: ") + path);
    // Only a missing file leads straight to a new key; one that exists but cannot be used goes
    // through loadKeyFile, which sets it aside first.
    if (!QFileInfo::exists(path)) {
        return makeNewKey().then(QtFuture::Launch::Sync, [this] { return finishInit(QStringLiteral("generated")); }).unwrap();
    }
    return loadKeyFile()
        .then(QtFuture::Launch::Sync,
              [this](bool regenerated) -> QFuture<void> {
                  // A key made in place of a damaged file is a new key, not the file's.
                  if (regenerated) return finishInit(QStringLiteral("generated"));
                  // The file gave a good key, so it is copied into the keyring for the next init.
                  // The file itself stays where it is.
                  return keyring_->isAvailable()
                      .then(QtFuture::Launch::Sync,
                            [this](bool available) -> QFuture<void> {
                                if (!available || keyringItemPinned_) return finishInit(QStringLiteral("file"));
                                return settle(keyring_->write(keyringAccount(), encodeBase64(key_)))
                                    .then(QtFuture::Launch::Sync,
                                          [this](const QString& error) {
                                              // A failed copy is no reason to fail init: the key
                                              // is loaded and still in its file.
                                              if (!error.isEmpty()) return finishInit(QStringLiteral("file"));
                                              logEncryption(QStringLiteral("Ключ мигрирован в keyring"));
                                              return finishInit(QStringLiteral("file→keyring(migrated)"));
                                          })
                                    .unwrap();
                            })
                      .unwrap();
              })
        .unwrap();
}

// Gives false when the file's key was loaded and true when a new one took its place. Unreadable,
// non-Base64 and wrong-length files are all treated as damaged.
QFuture<bool> EncryptionService::loadKeyFile() {
    logEncryption(QStringLiteral("Загрузка ключа из файла"));
    QFile file(keyFilePath());
    QString error;
    // -1 means that no decoding succeeded. An empty file decodes to zero bytes, so it ends up with
    // length 0 in the wrong-length message, not in the "not Base64" one.
    int length = -1;
    std::optional<QByteArray> key;
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
    } else {
        const QString text = QString::fromUtf8(file.readAll());
        file.close();
        key = decodeMachineKey(text, &length);
        if (!key && length < 0) error = QStringLiteral("not Base64");
    }
    if (key) {
        setKey(*key);
        external_ = false;
        logEncryption(QStringLiteral("Ключ загружен"));
        return readyFuture(false);
    }
    if (!error.isEmpty()) {
        logEncryption(QStringLiteral("Ошибка загрузки ключа: ") + error + QStringLiteral(" — регенерация"));
    } else {
        logEncryption(QStringLiteral("Неверная длина ключа: ") + QString::number(length) + QStringLiteral(" (ожидается 32)"));
    }
    // Comes before makeNewKey, which may write to the same path; in the other order the new key
    // would be the one moved away.
    setAsideKeyFile();
    return makeNewKey().then(QtFuture::Launch::Sync, [] { return true; });
}

QFuture<void> EncryptionService::makeNewKey() {
    logEncryption(QStringLiteral("Генерация нового random ключа"));
    // In use at once, before it is stored. If neither place takes it, init still succeeds and the
    // key lasts until the process ends.
    setKey(randomBytes(kKeyLength));
    external_ = false;
    // Encoded now and captured by value, so what gets stored is this key even if key_ is replaced
    // while the keyring is answering.
    const QString text = encodeBase64(key_);
    return keyring_->isAvailable()
        .then(QtFuture::Launch::Sync,
              [this, text](bool available) -> QFuture<void> {
                  if (!available || keyringItemPinned_) {
                      writeNewKeyFile(text);
                      return readyFuture();
                  }
                  return settle(keyring_->write(keyringAccount(), text))
                      .then(QtFuture::Launch::Sync, [this, text](const QString& error) {
                          if (error.isEmpty()) {
                              logEncryption(QStringLiteral("Ключ сохранён в keyring"));
                              return;
                          }
                          logEncryption(QStringLiteral("Keyring write failed: ") + error + QStringLiteral(" (fallback на файл)"));
                          writeNewKeyFile(text);
                      });
              })
        .unwrap();
}

// Tries the checks in order and returns early only after a successful write; each other branch
// sets error and falls through to the log line. It does not throw, so init continues with the key
// in memory.
void EncryptionService::writeNewKeyFile(const QString& base64) {
    const QString path = keyFilePath();
    QString error;
    if (keyFilePinned_) {
        error = QStringLiteral("damaged key file left in place");
    } else if (!AppPaths::ensureDir(QFileInfo(path).absolutePath(), 0700)) {
        error = QStringLiteral("cannot create folder ") + QFileInfo(path).absolutePath();
    } else if (QFileInfo::exists(path) && !QFileInfo(path).isFile()) {
        error = QStringLiteral("not a file: ") + path;
    } else if (AtomicFile::write(path, base64.toLatin1(), 0600, &error)) {
        logEncryption(QStringLiteral("Ключ сохранён: ") + path + QStringLiteral(" (chmod 600)"));
        return;
    }
    // Values sealed with such a key cannot be opened after a restart.
    logEncryption(QStringLiteral("Ошибка сохранения ключа: ") + error +
            QStringLiteral(" (ключ в памяти, будет утерян при рестарте)"));
}

QFuture<void> EncryptionService::finishInit(const QString& keySource) {
    if (keySource != QStringLiteral("keyring")) logEncryption(QStringLiteral("Инициализация завершена"));
    if (audit_) {
        // Waits for the event, but settle discards a failed write, so trouble with the audit log
        // does not make init fail.
        return settle(audit_->log(AuditEventType::encryptionInit, AuditSeverity::info,
                                  OrderedJson{{"keySource", toStd(keySource)}}))
            .then(QtFuture::Launch::Sync, [](const QString&) {});
    }
    return readyFuture();
}

QFuture<void> EncryptionService::persistCurrentKeyToStorage() {
    if (!hasKey()) {
        return failedFuture<void>(
            std::make_exception_ptr(StateError(QStringLiteral("persistCurrentKeyToStorage: no key in memory"))));
    }
    // isExternalKey turns false at once, before the write below has finished.
    external_ = false;
    return storeMachineKey(key_, QStringLiteral("persistCurrentKey"));
}

QFuture<void> EncryptionService::storeMachineKey(const QByteArray& key) {
    // Checked here because the private overload does not check; persistCurrentKeyToStorage passes
    // key_, which setKey's callers fill with 32 bytes.
    if (key.size() != kKeyLength) {
        return failedFuture<void>(std::make_exception_ptr(
            ArgumentError(QStringLiteral("Machine key has wrong length: ") + QString::number(key.size()) +
                          QStringLiteral(" (expected 32)"))));
    }
    return storeMachineKey(key, QStringLiteral("storeMachineKey"));
}

QFuture<void> EncryptionService::storeMachineKey(const QByteArray& key, const QString& lineName) {
    // The continuations hold this text and not the reference to key, which may be gone by the time
    // the keyring answers.
    const QString text = encodeBase64(key);
    // none: the keyring is not available; empty: stored; else the failure.
    return keyring_->isAvailable()
        .then(QtFuture::Launch::Sync,
              [this, text](bool available) -> QFuture<std::optional<QString>> {
                  if (!available) return readyFuture(std::optional<QString>());
                  return settle(keyring_->write(keyringAccount(), text))
                      .then(QtFuture::Launch::Sync, [](const QString& e) { return std::optional<QString>(e); });
              })
        .unwrap()
        .then(QtFuture::Launch::Sync, [this, text, lineName](const std::optional<QString>& keyringError) {
            // Needs both tests: a missing value means that no keyring write was tried, while an
            // empty one means that it succeeded.
            if (keyringError && keyringError->isEmpty()) {
                logEncryption(lineName + QStringLiteral(": записан в keyring"));
                return;
            }
            if (keyringError) logEncryption(lineName + QStringLiteral(": keyring failed, fallback file: ") + *keyringError);
            const QString path = keyFilePath();
            QString error;
            if (!AppPaths::ensureDir(QFileInfo(path).absolutePath(), 0700)) {
                // Thrown inside a continuation, this reaches the caller as a failed future.
                // writeNewKeyFile only logs the same trouble, since init can go on without a
                // stored key.
                throw StateError(QStringLiteral("cannot create folder ") + QFileInfo(path).absolutePath());
            }
            if (!AtomicFile::write(path, text.toLatin1(), 0600, &error)) throw StateError(error);
            logEncryption(lineName + QStringLiteral(": записан в файл ") + path);
        });
}

}  // namespace varnel

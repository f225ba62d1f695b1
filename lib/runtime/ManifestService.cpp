#include "runtime/ManifestService.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "runtime/ManifestBase64.h"
#include "runtime/ManifestFormatException.h"
#include "runtime/ManifestNetworkError.h"
#include "runtime/ManifestSignatureError.h"
#include "runtime/ManifestTrustRegistry.h"
#include "runtime/RuntimeBuildValues.h"

#include <QCoreApplication>
#include <QCryptographicHash>

#include <openssl/err.h>
#include <openssl/evp.h>

namespace varnel {

namespace {

const QString kManifestLogTag = QStringLiteral("runtime");

void manifestLog(const QString& message) { AppLog::log(message, kManifestLogTag); }

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF);
// the message names the first fault and its byte offset.
bool strictUtf8Check(const QByteArray& bytes, QString* error) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    auto fail = [error](const char* what, qsizetype at) {
        *error = QString::fromLatin1(what) + QStringLiteral(" (at offset %1)").arg(at);
        return false;
    };
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        quint32 cp = 0;
        if (c >= 0xc2 && c <= 0xdf) {
            extra = 1;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            extra = 2;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            extra = 3;
            cp = c & 0x07;
        } else if (c == 0xc0 || c == 0xc1) {
            return fail("Overlong encoding", i);
        } else if (c >= 0x80 && c <= 0xbf) {
            return fail("Unexpected extension byte", i);
        } else {
            return fail("Invalid UTF-8 byte", i);
        }
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= n) return fail("Unfinished UTF-8 octet sequence", n);
            if ((p[i + k] & 0xc0) != 0x80) return fail("Missing extension byte", i + k);
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000)) return fail("Overlong encoding", i);
        if (cp >= 0xd800 && cp <= 0xdfff) return fail("Encoded surrogate", i);
        if (cp > 0x10ffff) return fail("Out of unicode range", i);
        i += extra + 1;
    }
    return true;
}

QString ed25519OpenSslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return QStringLiteral("unknown OpenSSL error");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

}  // namespace

ManifestService::ManifestService(ManifestHttpFetcher::Function fetcher, KeyProvider keys, SignatureCheck check,
                                 Digest digest)
    : fetcher_(std::move(fetcher)), keys_(std::move(keys)), check_(std::move(check)), digest_(std::move(digest)) {}

std::shared_ptr<ManifestService> ManifestService::createDefault() {
    return std::make_shared<ManifestService>(&ManifestHttpFetcher::get, &ManifestService::loadTrustedKeys,
                                             &ManifestService::verifyEd25519, &ManifestService::sha256Hex);
}

QFuture<VerifiedManifest> ManifestService::fetch(const QString& url, int timeoutMs) {
    const QString seconds = QString::number(timeoutMs / 1000);
    manifestLog(QStringLiteral("[ManifestService] fetch start url=") + url + QStringLiteral(", timeout=") + seconds +
            QStringLiteral("s"));
    QFuture<ManifestFetchResponse> exchange;
    try {
        exchange = fetcher_(url, timeoutMs);
    } catch (...) {
        exchange = failedFuture<ManifestFetchResponse>(std::current_exception());
    }
    // The service lives as long as its callers hold it; the continuation
    // keeps what it needs by value.
    const ManifestService self = *this;
    return exchange.then(QCoreApplication::instance(), [self, url, seconds](QFuture<ManifestFetchResponse> done) {
        ManifestFetchResponse response;
        try {
            response = done.result();
        } catch (const ManifestFetchTimeout& e) {
            throw ManifestNetworkError(
                QStringLiteral("timeout после ") + seconds + QStringLiteral("s при загрузке ") + url, std::nullopt,
                e.message());
        } catch (const std::exception& e) {
            const QString text = errorText(e);
            throw ManifestNetworkError(QStringLiteral("network error при загрузке ") + url + QStringLiteral(": ") + text,
                                       std::nullopt, text);
        }
        manifestLog(QStringLiteral("[ManifestService] fetch done status=") + QString::number(response.statusCode) +
                QStringLiteral(", bytes=") + QString::number(response.body.size()) + QStringLiteral(", content-type=") +
                response.contentType.value_or(QStringLiteral("-")));
        if (response.statusCode >= 200 && response.statusCode <= 299) {
            if (response.body.isEmpty()) throw ManifestNetworkError(QStringLiteral("пустой response body"));
            return self.verify(response.body);
        }
        throw ManifestNetworkError(QStringLiteral("HTTP ") + QString::number(response.statusCode) +
                                       QStringLiteral(" от ") + url,
                                   response.statusCode);
    });
}

VerifiedManifest ManifestService::verify(const QByteArray& body) const {
    manifestLog(QStringLiteral("[ManifestService] raw body sha256=") + digest_(body));
    QString utf8Error;
    if (!strictUtf8Check(body, &utf8Error)) throw ManifestFormatException(QStringLiteral("невалидный UTF-8: ") + utf8Error);
    RuntimeManifest manifest = RuntimeManifest::parse(body);
    manifestLog(QStringLiteral("[ManifestService] parsed: version=") + manifest.version + QStringLiteral(", schema=") +
            QString::number(manifest.schemaVersion) + QStringLiteral(", components=") +
            QString::number(manifest.components.size()));

    QString base64Error;
    const auto signature = ManifestBase64::decode(manifest.signature.toUtf8(), &base64Error);
    if (!signature) throw ManifestSignatureError(QStringLiteral("невалидный base64 в signature: ") + base64Error);
    if (signature->size() != 64) {
        throw ManifestSignatureError(QStringLiteral("Ed25519 signature должна быть 64 байта, получено ") +
                                     QString::number(signature->size()));
    }
    const QList<QByteArray> keys = keys_();
    if (keys.isEmpty()) throw ManifestSignatureError(QStringLiteral("нет доверенных manifest-ключей для платформы клиента"));
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (keys[i].size() != 32) {
            throw ManifestSignatureError(QStringLiteral("Ed25519 public key должен быть 32 байта, получено ") +
                                         QString::number(keys[i].size()) + QStringLiteral(" (ключ #") +
                                         QString::number(i) + QStringLiteral(")"));
        }
    }
    const QByteArray signedBytes = manifest.signedBytes();
    manifestLog(QStringLiteral("[ManifestService] verify: canonical=") + QString::number(signedBytes.size()) +
            QStringLiteral("B, sig=") + QString::number(signature->size()) + QStringLiteral("B, keys=") +
            QString::number(keys.size()));
    qsizetype matched = -1;
    for (qsizetype i = 0; i < keys.size() && matched < 0; ++i) {
        if (check_(signedBytes, *signature, keys[i])) matched = i;
    }
    if (matched < 0) {
        manifestLog(QStringLiteral("[ManifestService] Ed25519 verify FAILED — manifest отвергнут"));
        throw ManifestSignatureError(QStringLiteral(
            "Ed25519 подпись манифеста не прошла верификацию (возможно, manifest подменён или подписан неправильным ключом)"));
    }
    if (keys.size() > 1) {
        manifestLog(QStringLiteral("[ManifestService] manifest verify сошёлся на ключе #") + QString::number(matched) +
                QStringLiteral(" из ") + QString::number(keys.size()) + QStringLiteral(" (keyring [new,old])"));
    }
    manifestLog(QStringLiteral("[ManifestService] manifest verified ✓"));
    return VerifiedManifest{std::move(manifest), body};
}

QString ManifestService::pubkeyOverride() {
    if (qEnvironmentVariableIsSet("STT_MANIFEST_PUBKEY_OVERRIDE") && AppPaths::isDevelopmentBuild()) {
        return qEnvironmentVariable("STT_MANIFEST_PUBKEY_OVERRIDE");
    }
    return QString::fromUtf8(buildvalues::kManifestPubkeyOverride);
}

QList<QByteArray> ManifestService::loadTrustedKeys() {
    const QString override = pubkeyOverride();
    if (!override.isEmpty()) {
        QString error;
        const auto key = ManifestBase64::decode(override.toUtf8(), &error);
        if (!key) throw ManifestSignatureError(QStringLiteral("невалидный STT_MANIFEST_PUBKEY_OVERRIDE: ") + error);
        manifestLog(QStringLiteral("[ManifestService] manifest проверяется development override ключом "
                               "(STT_MANIFEST_PUBKEY_OVERRIDE), trust registry не используется"));
        return {*key};
    }
    ManifestTrustRegistry::ensureVerified();
    const auto ring = ManifestTrustRegistry::ring(ManifestTrustRegistry::platform());
    if (!ring || ring->isEmpty()) {
        throw StateError(QStringLiteral("No manifest trust keys for platform ") + ManifestTrustRegistry::platform() +
                         QStringLiteral("."));
    }
    return ManifestTrustRegistry::assembleKeys(*ring);
}

bool ManifestService::verifyEd25519(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey) {
    EVP_PKEY* key = nullptr;
    EVP_MD_CTX* ctx = nullptr;
    bool ok = false;
    QString failure;
    try {
        key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                          static_cast<size_t>(publicKey.size()));
        if (!key) {
            failure = QStringLiteral("invalid Ed25519 public key: ") + ed25519OpenSslError();
        } else if (!(ctx = EVP_MD_CTX_new()) || EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) != 1) {
            failure = QStringLiteral("Ed25519 verify init failed: ") + ed25519OpenSslError();
        } else {
            ok = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.constData()),
                                  static_cast<size_t>(signature.size()),
                                  reinterpret_cast<const unsigned char*>(message.constData()),
                                  static_cast<size_t>(message.size())) == 1;
            ERR_clear_error();  // a signature that does not verify leaves its reason queued
        }
    } catch (const std::exception& e) {
        failure = errorText(e);
        ok = false;
    }
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (!failure.isEmpty()) {
        AppLog::log(QStringLiteral("[ManifestService] Ed25519 verify exception: ") + failure, kManifestLogTag, failure);
        return false;
    }
    return ok;
}

QString ManifestService::sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}  // namespace varnel

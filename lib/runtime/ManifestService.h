#pragma once

#include "runtime/ManifestHttpFetcher.h"
#include "runtime/VerifiedManifest.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace varnel {

// Fetches a signed manifest (the runtime-components manifest or the model
// catalogue) and accepts it only when its Ed25519 signature over the
// canonical text verifies with one of the trusted keys. Stateless: caching
// the verified bytes is the caller's business. Lines go to AppLog with the
// tag "runtime".
class ManifestService {
public:
    using KeyProvider = std::function<QList<QByteArray>()>;
    using SignatureCheck =
        std::function<bool(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey)>;
    using Digest = std::function<QString(const QByteArray& bytes)>;

    static constexpr int kDefaultTimeoutMs = 30000;

    ManifestService(ManifestHttpFetcher::Function fetcher, KeyProvider keys, SignatureCheck check, Digest digest);
    // The service with the default collaborators: Qt's HTTP client, the
    // build's trusted keys, OpenSSL's Ed25519 and SHA-256.
    static std::shared_ptr<ManifestService> createDefault();

    // Downloads, parses and verifies. Fails with ManifestNetworkError,
    // ManifestSignatureError, ManifestFormatException (ManifestTypeError) or
    // the key provider's StateError.
    QFuture<VerifiedManifest> fetch(const QString& url, int timeoutMs = kDefaultTimeoutMs);
    // UTF-8, parse, signature. Throws ManifestSignatureError,
    // ManifestFormatException (ManifestTypeError) or the key provider's error.
    VerifiedManifest verify(const QByteArray& body) const;

    // The keys to try, in order: the development override key alone when one
    // is set, else the trust registry's linux-x64 ring, new key first.
    static QList<QByteArray> loadTrustedKeys();
    // The override key text: the build's STT_MANIFEST_PUBKEY_OVERRIDE, or in a
    // development build the environment variable of that name when set.
    static QString pubkeyOverride();
    // Standard Ed25519 verification; never throws (a failure inside is logged
    // and counts as false).
    static bool verifyEd25519(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey);
    static QString sha256Hex(const QByteArray& bytes);

private:
    ManifestHttpFetcher::Function fetcher_;
    KeyProvider keys_;
    SignatureCheck check_;
    Digest digest_;
};

}  // namespace varnel

#include "runtime/ManifestTrustRegistry.h"

#include "core/Errors.h"
#include "runtime/ManifestBase64.h"
#include "runtime/RuntimeBuildValues.h"

#include <atomic>
#include <mutex>

namespace varnel {

namespace {

std::mutex& trustRingMutex() {
    static std::mutex m;
    return m;
}

std::optional<QList<ManifestTrustRegistry::KeyPieces>>& trustRingForTesting() {
    static std::optional<QList<ManifestTrustRegistry::KeyPieces>> ring;
    return ring;
}

std::atomic<bool>& trustRingValidated() {
    static std::atomic<bool> flag{false};
    return flag;
}

QList<ManifestTrustRegistry::KeyPieces> builtInTrustRing() {
    QList<ManifestTrustRegistry::KeyPieces> ring;
    for (const auto& key : buildvalues::kLinuxTrustKeyPieces) {
        ManifestTrustRegistry::KeyPieces pieces;
        for (const char* piece : key) pieces << QString::fromLatin1(piece);
        ring << pieces;
    }
    return ring;
}

}  // namespace

std::optional<QList<ManifestTrustRegistry::KeyPieces>> ManifestTrustRegistry::ring(const QString& p) {
    if (p != platform()) return std::nullopt;
    std::lock_guard<std::mutex> lock(trustRingMutex());
    if (trustRingForTesting()) return *trustRingForTesting();
    return builtInTrustRing();
}

void ManifestTrustRegistry::ensureVerified() {
    if (trustRingValidated().load()) return;
    const auto keys = ring(platform());
    if (!keys || keys->isEmpty()) {
        throw StateError(QStringLiteral("Trust registry: manifest domain missing keys for ") + platform() +
                         QStringLiteral("."));
    }
    trustRingValidated().store(true);
}

QList<QByteArray> ManifestTrustRegistry::assembleKeys(const QList<KeyPieces>& ring) {
    QList<QByteArray> keys;
    for (qsizetype i = 0; i < ring.size(); ++i) {
        const QString text = ring[i].join(QString());
        QString error;
        const auto bytes = ManifestBase64::decode(text.toLatin1(), &error);
        if (!bytes) {
            throw StateError(QStringLiteral("Trust registry: manifest key #") + QString::number(i) +
                             QStringLiteral(" of ") + platform() + QStringLiteral(" is not base64: ") + error);
        }
        keys << *bytes;
    }
    return keys;
}

void ManifestTrustRegistry::setRingForTesting(std::optional<QList<KeyPieces>> ring) {
    std::lock_guard<std::mutex> lock(trustRingMutex());
    trustRingForTesting() = std::move(ring);
    trustRingValidated().store(false);
}

}  // namespace varnel

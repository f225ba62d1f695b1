#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace varnel {

// The Ed25519 public keys that may sign the maker's manifests, a ring per
// client platform, newest key first. This build serves "linux-x64" only; its
// ring comes from the build (VARNEL_MANIFEST_TRUST_KEYS), each key stored in
// pieces that are joined when the keys are needed.
class ManifestTrustRegistry {
public:
    // One key as its pieces of base64 text.
    using KeyPieces = QStringList;

    static QString platform() { return QStringLiteral("linux-x64"); }

    // Checks once per run that every platform this build serves has at least
    // one key entry; throws StateError "Trust registry: manifest domain
    // missing keys for <platform>." otherwise. Later calls return at once.
    static void ensureVerified();
    // The key entries of a platform (none for a platform this build does not serve).
    static std::optional<QList<KeyPieces>> ring(const QString& platform);
    // Joins each key's pieces and decodes the base64 text into key bytes,
    // in ring order. Throws StateError on a piece that does not decode.
    static QList<QByteArray> assembleKeys(const QList<KeyPieces>& ring);

    // Replaces the built-in ring (tests); none restores it. Clears the
    // validated flag.
    static void setRingForTesting(std::optional<QList<KeyPieces>> ring);
};

}  // namespace varnel

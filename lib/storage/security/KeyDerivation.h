#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <optional>

namespace varnel {

// What one derivation gives: the 32-byte key, the salt it used, the check
// hash SHA-256(key ‖ verification salt) and that verification salt.
struct DerivedMasterKey {
    QByteArray key;
    QByteArray salt;
    QByteArray verificationHash;
    QByteArray verificationSalt;
};

// The master key from a password: PBKDF2-HMAC-SHA-256, 600000 iterations
// (iterations()),
// 32 bytes, computed in a worker started for the one job so that the main
// loop keeps running. Log lines: tag "security", texts "[KeyDerivation] ".
class KeyDerivation {
public:
    static constexpr int kIterations = 600000;
    static constexpr int kKeyLength = 32;
    static constexpr int kSaltLength = 32;
    // The lowest count a stored configuration may name.
    static constexpr int kMinimumIterations = 10000;

    // The count every derivation uses and a new configuration records:
    // kIterations, unless a test program lowered it (to kMinimumIterations
    // at the least) for checks that derive many times and are about
    // something else than the cost. The program itself never changes it.
    static int iterations();
    static void setIterationsForTesting(int iterations);

    // A missing salt or verification salt is drawn from the system's secure
    // random source (each separately). The password's bytes, and every copy
    // of the key that travelled between the two sides, are wiped when the
    // derivation ends; only the returned value holds the key.
    static QFuture<DerivedMasterKey> deriveMasterKey(const QString& password,
                                                     std::optional<QByteArray> salt = std::nullopt,
                                                     std::optional<QByteArray> verificationSalt = std::nullopt);

    // n bytes from the secure random source; throws when it fails.
    static QByteArray randomBytes(int n);
    // SHA-256(key ‖ verificationSalt).
    static QByteArray checkHash(const QByteArray& key, const QByteArray& verificationSalt);
    // True when both have the same length and all bytes are equal; the
    // comparison runs over every byte.
    static bool sameBytes(const QByteArray& a, const QByteArray& b);
    // Overwrites the bytes in place (every holder of the shared buffer sees
    // zeros) and empties the value.
    static void wipe(QByteArray& secret);
    // A copy with a buffer of its own, so that wiping one leaves the other.
    static QByteArray copyOf(const QByteArray& bytes) { return QByteArray(bytes.constData(), bytes.size()); }
};

}  // namespace varnel

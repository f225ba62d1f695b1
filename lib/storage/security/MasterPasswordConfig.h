#pragma once

#include <QByteArray>
#include <QString>

namespace varnel {

// The stored master-password configuration, ".master_password.json": one
// JSON object without indentation, keys in the order "version",
// "iterations", "salt", "verification_salt", "verification_hash" (the three
// byte values as standard Base64). Holds no secret.
struct MasterPasswordConfig {
    int version = 1;
    qint64 iterations = 600000;
    QByteArray salt;
    QByteArray verificationSalt;
    QByteArray verificationHash;

    QByteArray toJson() const;
    // The checks in their order; throws VarnelError with the reason
    // ("config is not a map", "Unsupported config version: 2",
    // "Invalid iterations: 9999", "Missing base64 field: salt", …), and the
    // JSON parser's error for text that is not JSON.
    static MasterPasswordConfig parse(const QByteArray& bytes);
};

}  // namespace varnel

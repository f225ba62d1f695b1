#pragma once

#include <QByteArray>
#include <QList>

namespace varnel {

// Ed25519 verification against an ordered list of trusted public keys.
class SignatureKeyRing {
public:
    // The index of the first key that verifies the signature over the
    // message, or -1. Keys that are not exactly 32 bytes are skipped.
    static int verify(const QByteArray& message, const QByteArray& signature, const QList<QByteArray>& keys);
};

}  // namespace varnel

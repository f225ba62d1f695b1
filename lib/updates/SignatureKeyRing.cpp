/*
 * Tries the given keys in order and stops at the first match, so the result also tells which key
 * signed.
 */
#include "updates/SignatureKeyRing.h"

#include "runtime/ManifestService.h"

namespace varnel {

int SignatureKeyRing::verify(const QByteArray& message, const QByteArray& signature, const QList<QByteArray>& keys) {
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (keys[i].size() != 32) continue;
        if (ManifestService::verifyEd25519(message, signature, keys[i])) return int(i);
    }
    return -1;
}

}  // namespace varnel

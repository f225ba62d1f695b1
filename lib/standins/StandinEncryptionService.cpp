/*
 * Records the latest key choice, init for the machine key or useExternalKey for an outside one; a
 * later call replaces the earlier choice, and the key bytes are not kept.
 */
#include "standins/StandinEncryptionService.h"

#include "core/AppLog.h"
#include "core/Async.h"

namespace varnel {

QFuture<void> StandinEncryptionService::init() {
    initialized_ = true;
    external_ = false;
    AppLog::debugPrint(QStringLiteral("[standin] EncryptionService.init (machine key)"));
    return readyFuture();
}

QFuture<void> StandinEncryptionService::useExternalKey(const QByteArray&) {
    initialized_ = true;
    external_ = true;
    AppLog::debugPrint(QStringLiteral("[standin] EncryptionService.useExternalKey"));
    return readyFuture();
}

}  // namespace varnel

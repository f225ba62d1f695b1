/*
 * Derives the encryption status from the service on each call and keeps no copy, so a report tells
 * the state at that moment.
 */
#include "storage/security/SecurityStatus.h"

#include "storage/security/EncryptionService.h"
#include "storage/security/SecurityAuditLog.h"

namespace varnel {

SecurityStatus::SecurityStatus(std::shared_ptr<EncryptionService> encryption) : encryption_(std::move(encryption)) {}

// A null service counts as inactive.
bool SecurityStatus::isActive() const { return encryption_ && encryption_->hasKey(); }

QString SecurityStatus::toString() const {
    return isActive() ? QStringLiteral("Encryption: ACTIVE") : QStringLiteral("Encryption: INACTIVE");
}

void SecurityStatus::report() const { logSecurity(QStringLiteral("[SecurityStatus] ") + toString()); }

}  // namespace varnel

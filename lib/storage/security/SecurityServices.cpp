#include "storage/security/SecurityServices.h"

#include "core/AppLog.h"
#include "core/ServiceRows.h"
#include "core/settings/EncryptedPreferences.h"
#include "platform/AppPathsPort.h"
#include "platform/KeyringPort.h"
#include "standins/StandinMasterPasswordService.h"
#include "standins/StandinServices.h"
#include "storage/HistoryRepo.h"
#include "storage/TermRepo.h"
#include "storage/security/EncryptionService.h"
#include "storage/security/SecurityAuditLog.h"

namespace varnel {

void registerSecurityAuditLog(ServiceRows& rows, std::shared_ptr<AppPathsPort> paths) {
    rows.lazy<SecurityAuditLog>([paths] { return std::make_shared<SecurityAuditLog>(paths->appDataDir() + QStringLiteral("/logs")); });
    AppLog::debugPrint(QStringLiteral("[di] SecurityAuditLog зарегистрирован"));
}

void registerEncryptionServices(ServiceRows& rows) {
    rows.lazy<EncryptionService>([] {
        return std::make_shared<EncryptionService>(ServiceLocator::get<KeyringPort>(), ServiceLocator::get<SecurityAuditLog>());
    });
    AppLog::debugPrint(QStringLiteral("[di] EncryptionService зарегистрирован (DI paths + keyring + audit)"));
    rows.lazy<StandinMasterPasswordService>([] {
        ServiceLocator::get<SecurityAuditLog>();
        return std::make_shared<StandinMasterPasswordService>();
    }, QStringLiteral("MasterPasswordService"));
    AppLog::debugPrint(QStringLiteral("[di] MasterPasswordService зарегистрирован"));
}

void registerMasterPasswordMigration(ServiceRows& rows) {
    rows.standin<StandinMigrationMarker, AppPathsPort>(QStringLiteral("MigrationMarker"));
    AppLog::debugPrint(QStringLiteral("[di] MigrationMarker зарегистрирован"));
    rows.standin<StandinMasterPasswordMigrationService, StandinMasterPasswordService, EncryptionService, HistoryRepo,
                 TermRepo, EncryptedPreferences, StandinMigrationMarker, SecurityAuditLog>(
        QStringLiteral("MasterPasswordMigrationService"));
    AppLog::debugPrint(QStringLiteral("[di] MasterPasswordMigrationService зарегистрирован"));
}

}  // namespace varnel

/*
 * Hands ServiceRows the factories of the audit log, the encryption service, the master password
 * service and the migration with its marker. The factories read the app data directory from the
 * captured port and fetch their dependencies from ServiceLocator only when they run, so
 * registering a row looks nothing up. By their constructor arguments the services depend one way:
 * the audit log on none of the others, encryption and the master password on the audit log, the
 * migration on all of them.
 */
#include "storage/security/SecurityServices.h"

#include "core/AppLog.h"
#include "core/ServiceRows.h"
#include "core/settings/EncryptedPreferences.h"
#include "platform/AppPathsPort.h"
#include "platform/KeyringPort.h"
#include "storage/HistoryRepo.h"
#include "storage/TermRepo.h"
#include "storage/security/EncryptionService.h"
#include "storage/security/MasterPasswordMigrationService.h"
#include "storage/security/MasterPasswordService.h"
#include "storage/security/MigrationMarker.h"
#include "storage/security/SecurityAuditLog.h"

namespace varnel {

namespace {
// MasterPasswordService and MigrationMarker both get their directory from here, so they stay in
// the same place: app data in "/d" gives "/d/keys".
QString keysDirOf(const std::shared_ptr<AppPathsPort>& paths) { return paths->appDataDir() + QStringLiteral("/keys"); }
}  // namespace

void registerSecurityAuditLog(ServiceRows& rows, std::shared_ptr<AppPathsPort> paths) {
    // The directory is passed in, so the log's own default is not used.
    rows.lazy<SecurityAuditLog>([paths] { return std::make_shared<SecurityAuditLog>(paths->appDataDir() + QStringLiteral("/logs")); });
    AppLog::debugPrint(QStringLiteral("[di] SecurityAuditLog зарегистрирован"));
}

void registerEncryptionServices(ServiceRows& rows, std::shared_ptr<AppPathsPort> paths) {
    rows.lazy<EncryptionService>([] {
        return std::make_shared<EncryptionService>(ServiceLocator::get<KeyringPort>(), ServiceLocator::get<SecurityAuditLog>());
    });
    AppLog::debugPrint(QStringLiteral("[di] EncryptionService зарегистрирован (DI paths + keyring + audit)"));
    rows.lazy<MasterPasswordService>([paths] {
        return std::make_shared<MasterPasswordService>(ServiceLocator::get<SecurityAuditLog>(), keysDirOf(paths));
    });
    AppLog::debugPrint(QStringLiteral("[di] MasterPasswordService зарегистрирован"));
}

void registerMasterPasswordMigration(ServiceRows& rows, std::shared_ptr<AppPathsPort> paths) {
    rows.lazy<MigrationMarker>([paths] { return std::make_shared<MigrationMarker>(keysDirOf(paths)); });
    AppLog::debugPrint(QStringLiteral("[di] MigrationMarker зарегистрирован"));
    // The repos and EncryptedPreferences have no row here; ServiceLocator must be able to give
    // them when this factory runs.
    rows.lazy<MasterPasswordMigrationService>([] {
        return std::make_shared<MasterPasswordMigrationService>(
            ServiceLocator::get<MasterPasswordService>(), ServiceLocator::get<EncryptionService>(), ServiceLocator::get<HistoryRepo>(),
            ServiceLocator::get<TermRepo>(), ServiceLocator::get<EncryptedPreferences>(), ServiceLocator::get<MigrationMarker>(),
            ServiceLocator::get<SecurityAuditLog>());
    });
    AppLog::debugPrint(QStringLiteral("[di] MasterPasswordMigrationService зарегистрирован"));
}

}  // namespace varnel

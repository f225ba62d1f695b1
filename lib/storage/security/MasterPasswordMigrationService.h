#pragma once

#include "core/enums/Enums.h"
#include "core/startup/CoTask.h"
#include "storage/security/MigrationMarker.h"
#include "storage/security/SetupResult.h"
#include "storage/security/UnlockResult.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>

#include <memory>

namespace varnel {

class EncryptedPreferences;
class EncryptionService;
class HistoryRepo;
class MasterPasswordService;
class SecurityAuditLog;
class TermRepo;

// Switching the master password on, changing it and switching it off: each
// moves every stored encrypted value (sensitive settings, history records,
// terms) from the old data key to the new one under a marker that names the
// last finished stage, switches the data key, sweeps once more for values
// written under the old key meanwhile, and only then lets the configuration
// follow. Before any store is touched, what finds the new key again is on
// disk (the waiting configuration, or the new machine key), so an
// interrupted move can be finished by resume with the user's passwords.
//
// Main loop only. Log lines: tag "security", texts "[MasterPwdMigration] ".
class MasterPasswordMigrationService : public QObject,
                                       public std::enable_shared_from_this<MasterPasswordMigrationService> {
    Q_OBJECT
public:
    MasterPasswordMigrationService(std::shared_ptr<MasterPasswordService> masterPassword,
                                   std::shared_ptr<EncryptionService> encryption, std::shared_ptr<HistoryRepo> history,
                                   std::shared_ptr<TermRepo> terms, std::shared_ptr<EncryptedPreferences> prefs,
                                   std::shared_ptr<MigrationMarker> marker, std::shared_ptr<SecurityAuditLog> audit);

    // Raises StateError "EncryptionService must be initialized first" when
    // no data key is loaded.
    QFuture<SetupResult> enable(const QString& newPassword);
    QFuture<UnlockResult> changePassword(const QString& newPassword, const QString& currentPassword);
    QFuture<UnlockResult> disable(const QString& currentPassword);
    // Finishes the move a marker names, given its scenario's passwords (setup:
    // newPassword; change: both; disable: currentPassword): loads both keys,
    // moves what is still under the old key, switches and finishes as a
    // success. A wrong password gives wrongPassword and changes nothing.
    QFuture<UnlockResult> resume(const QString& newPassword, const QString& currentPassword);

    QFuture<MigrationCheckResult> checkStaleMarker();
    QFuture<void> acknowledgeCrash();
    MigrationFatalState fatalState() const { return fatal_; }

Q_SIGNALS:
    void changed();

private:
    struct Run {
        bool started = false;
        bool switched = false;
    };
    CoTask reEncryptStaged(QByteArray newKey, QByteArray oldKey);
    CoTask sweep(QByteArray newKey, QByteArray oldKey);
    CoTask switchTo(MigrationScenario scenario, QByteArray newKey);
    CoTask move(MigrationScenario scenario, QByteArray newKey, QByteArray oldKey, std::shared_ptr<Run> run);
    void flushPreferences();
    void setFatal(MigrationFatalState state);
    void failedWhile(const Run& run);
    CoTask reportFailure(QString scenarioName, QString result, bool fatal);
    void completeMove();
    CoTask abandonMove(const Run& run, QString scenarioName, QString result, bool discardUnstartedPending);

    std::shared_ptr<MasterPasswordService> masterPassword_;
    std::shared_ptr<EncryptionService> encryption_;
    std::shared_ptr<HistoryRepo> history_;
    std::shared_ptr<TermRepo> terms_;
    std::shared_ptr<EncryptedPreferences> prefs_;
    std::shared_ptr<MigrationMarker> marker_;
    std::shared_ptr<SecurityAuditLog> audit_;
    MigrationFatalState fatal_ = MigrationFatalState::none;
};

}  // namespace varnel

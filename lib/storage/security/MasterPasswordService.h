#pragma once

#include "core/Json.h"
#include "core/enums/Enums.h"
#include "storage/security/KeyDerivation.h"
#include "storage/security/MasterPasswordConfig.h"
#include "storage/security/SetupResult.h"
#include "storage/security/UnlockResult.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class SecurityAuditLog;

// The master password's state (disabled, locked, unlocked), its
// configuration file ".master_password.json" in the keys folder (salts and
// the check hash, never a key), the check of a password (unlock), and its
// setup, change and removal. The data itself is moved by the callbacks the
// migration service hands in; the configuration is written only after its
// callback has switched the data key, and a new configuration waits as
// ".master_password.pending.json" while the data moves, so that an
// interrupted move can find the new key again.
//
// The derived key lives in memory only. Main loop only. Log lines: tag
// "security", texts "[MasterPassword] ".
class MasterPasswordService : public QObject, public std::enable_shared_from_this<MasterPasswordService> {
    Q_OBJECT
public:
    using NewKeyCallback = std::function<QFuture<void>(QByteArray newKey)>;
    using KeyChangeCallback = std::function<QFuture<void>(QByteArray oldKey, QByteArray newKey)>;
    static constexpr int kMinPasswordLength = 8;

    // keysDir: empty means AppPaths::keysDir() (read on each call). audit may
    // be null (no audit events).
    explicit MasterPasswordService(std::shared_ptr<SecurityAuditLog> audit, QString keysDir = QString());
    ~MasterPasswordService() override;

    // Only the first call reads the configuration.
    QFuture<void> init();
    QFuture<UnlockResult> unlock(const QString& password);
    QFuture<SetupResult> setup(const QString& password, NewKeyCallback callback);
    QFuture<UnlockResult> changePassword(const QString& newPassword, const QString& currentPassword,
                                         KeyChangeCallback callback);
    QFuture<UnlockResult> disable(const QString& currentPassword, NewKeyCallback callback);

    MasterPasswordState state() const { return state_; }
    std::optional<QByteArray> derivedKey() const;
    int failedUnlockCount() const { return failedUnlocks_; }

    QString keysDir() const;
    QString configPath() const;
    QString pendingConfigPath() const;

    // For finishing an interrupted move. The key a password gives under the
    // configuration in force (pending = false) or the one waiting to be
    // written (pending = true): success with the key, wrongPassword, or error
    // (no such file, a damaged one). Counts and audits nothing.
    struct CheckedKey {
        UnlockResult result;
        QByteArray key;
    };
    QFuture<CheckedKey> keyFor(const QString& password, bool pending);
    // The end of an interrupted move once its data is under newKey: setup and
    // change put the waiting configuration in place (when it still waits)
    // and hold newKey, unlocked; disable removes the configuration. Raises
    // when the file cannot be renamed or deleted.
    void finishInterrupted(MigrationScenario scenario, const QByteArray& newKey);
    // Removes a waiting configuration that no move needs any more.
    void discardPending();

Q_SIGNALS:
    void changed();

private:
    void audit(AuditEventType type, AuditSeverity severity, const OrderedJson& details = OrderedJson());
    void writePending(const MasterPasswordConfig& config);
    void installPending();
    void setAsideDamagedConfig();
    void holdKey(const QByteArray& key);
    void dropKey();
    static MasterPasswordConfig configFrom(const DerivedMasterKey& derived);

    std::shared_ptr<SecurityAuditLog> audit_;
    QString keysDir_;
    MasterPasswordState state_ = MasterPasswordState::disabled;
    std::optional<MasterPasswordConfig> config_;
    QByteArray key_;
    int failedUnlocks_ = 0;
    bool initialized_ = false;
};

}  // namespace varnel

/*
 * Guards a data key behind a password: the password and stored salts give the key again, and the
 * configuration file holds what is needed to check it. init must run first, since it decides
 * between disabled and locked; unlock then derives the key and holds it in key_. setup,
 * changePassword and disable hand keys to a callback that moves the data, and touch the
 * configuration in force only after that callback's future has finished. New salts wait in the
 * pending file meanwhile, so keyFor and finishInterrupted can complete a move that was cut short.
 * In memory, config_, key_ and state_ change together, after the file.
 */
#include "storage/security/MasterPasswordService.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/TypeName.h"
#include "core/startup/CoTask.h"
#include "storage/security/SecurityAuditLog.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace varnel {

namespace {

void logMasterPassword(const QString& message, const QString& error = QString()) {
    AppLog::log(QStringLiteral("[MasterPassword] ") + message, QStringLiteral("security"), error);
}

QByteArray readConfigFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw VarnelError(file.errorString() + QStringLiteral(": ") + path);
    return file.readAll();
}

// A rename or a removal reaches the disk with its folder.
void syncKeysFolder(const QString& folder) {
    // O_DIRECTORY makes the open fail on anything but a folder. A failure here is passed over,
    // because the rename or removal has already taken effect and only its durability is at stake.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

MasterPasswordService::MasterPasswordService(std::shared_ptr<SecurityAuditLog> audit, QString keysDir)
    : audit_(std::move(audit)), keysDir_(std::move(keysDir)) {}

MasterPasswordService::~MasterPasswordService() { dropKey(); }

QString MasterPasswordService::keysDir() const { return keysDir_.isEmpty() ? AppPaths::keysDir() : keysDir_; }
QString MasterPasswordService::configPath() const { return keysDir() + QStringLiteral("/.master_password.json"); }
QString MasterPasswordService::pendingConfigPath() const { return keysDir() + QStringLiteral("/.master_password.pending.json"); }

// Hands out a copy made by copyOf, as a plain QByteArray copy would share its buffer with key_,
// which dropKey wipes later.
std::optional<QByteArray> MasterPasswordService::derivedKey() const {
    if (key_.isEmpty()) return std::nullopt;
    return KeyDerivation::copyOf(key_);
}

// The argument must not be key_ itself: the old key is wiped before the new one is copied.
void MasterPasswordService::holdKey(const QByteArray& key) {
    dropKey();
    key_ = KeyDerivation::copyOf(key);
}

void MasterPasswordService::dropKey() { KeyDerivation::wipe(key_); }

// The future from log can be dropped, since log finishes its writing before it returns and reports
// its own failures.
void MasterPasswordService::audit(AuditEventType type, AuditSeverity severity, const OrderedJson& details) {
    if (audit_) audit_->log(type, severity, details);
}

// Both salts and the hash must come from the same derivation, because unlock repeats it with these
// salts and compares the hashes. The key itself is left out, so it cannot reach the file through
// toJson.
MasterPasswordConfig MasterPasswordService::configFrom(const DerivedMasterKey& derived) {
    MasterPasswordConfig config;
    config.version = 1;
    config.iterations = KeyDerivation::iterations();
    config.salt = derived.salt;
    config.verificationSalt = derived.verificationSalt;
    config.verificationHash = derived.verificationHash;
    return config;
}

QFuture<void> MasterPasswordService::init() {
    if (initialized_) return readyFuture();
    // Set before the file is read, so a failed read is not tried again by a later call.
    initialized_ = true;
    logMasterPassword(QStringLiteral("Инициализация"));
    const QString path = configPath();
    if (!QFileInfo::exists(path)) {
        state_ = MasterPasswordState::disabled;
        logMasterPassword(QStringLiteral("Конфиг не найден — disabled"));
        return readyFuture();
    }
    try {
        // config_ is assigned only when both the read and the parse succeed. The state is then
        // locked, not unlocked, because the file has salts and a hash but no key.
        config_ = MasterPasswordConfig::parse(readConfigFile(path));
        state_ = MasterPasswordState::locked;
        logMasterPassword(QStringLiteral("Конфиг загружен, state=locked (iterations=") + QString::number(config_->iterations) + u')');
    } catch (const std::exception& e) {
        const QString error = errorText(e);
        logMasterPassword(QStringLiteral("Ошибка чтения конфига: ") + error + QStringLiteral(" — disabled"));
        // With no config_, unlock answers with an error, while the disabled state lets setup run
        // and move the damaged file out of the way.
        config_.reset();
        state_ = MasterPasswordState::disabled;
        // The file stays where it is until a new configuration needs its
        // place; then it is set aside, never overwritten.
        OrderedJson details = OrderedJson::object();
        details["event"] = "masterPasswordConfigDamaged";
        details["error"] = toStd(error);
        details["errorType"] = toStd(exceptionTypeName(e));
        audit(AuditEventType::custom, AuditSeverity::critical, details);
    }
    // Reached for a loaded and for a damaged file; when no file exists the method has returned
    // above without the signal.
    Q_EMIT changed();
    return readyFuture();
}

// Derives a key from the password and the stored salts and accepts it when the verification hash
// matches. changePassword and disable call this too, so their password checks are counted, audited
// and signalled in the same way. A wrong password or an exception leaves state_ and key_ as they
// were, so a service that is already unlocked stays unlocked.
QFuture<UnlockResult> MasterPasswordService::unlock(const QString& password) {
    if (!config_) return readyFuture(UnlockResult::error(QStringLiteral("config not loaded")));
    // The lambda captures nothing and takes all it needs by value: the lambda object is gone after
    // this statement, while parameters live in the coroutine frame across each co_await. The
    // shared_ptr keeps the service alive until the coroutine ends, so the service must be owned by
    // a shared_ptr.
    return [](std::shared_ptr<MasterPasswordService> self, QString password) -> CoResult<UnlockResult> {
        logMasterPassword(QStringLiteral("unlock: проверка пароля"));
        // Copied before the suspension, so the salts and the hash compared afterwards belong
        // together even if config_ is replaced in between.
        const MasterPasswordConfig config = *self->config_;
        QString error, errorType;
        try {
            DerivedMasterKey derived =
                co_await KeyDerivation::deriveMasterKey(password, config.salt, config.verificationSalt);
            const bool match = KeyDerivation::sameBytes(derived.verificationHash, config.verificationHash);
            if (match) {
                self->failedUnlocks_ = 0;
                self->holdKey(derived.key);
                // holdKey has taken its own copy, so this one is no longer needed.
                KeyDerivation::wipe(derived.key);
                self->state_ = MasterPasswordState::unlocked;
                logMasterPassword(QStringLiteral("unlock: success"));
                self->audit(AuditEventType::masterPasswordUnlock, AuditSeverity::info);
                Q_EMIT self->changed();
                co_return UnlockResult::success();
            }
            KeyDerivation::wipe(derived.key);
        } catch (const std::exception& e) {
            error = errorText(e);
            errorType = exceptionTypeName(e);
        }
        // errorType marks that an exception was caught. This path leaves failedUnlocks_ alone, as
        // the password was not found to be wrong.
        if (!errorType.isEmpty()) {
            logMasterPassword(QStringLiteral("unlock: исключение ") + error);
            OrderedJson details = OrderedJson::object();
            details["result"] = "corrupted";
            details["errorType"] = toStd(errorType);
            self->audit(AuditEventType::masterPasswordUnlockFailed, AuditSeverity::critical, details);
            co_return UnlockResult::error(error);
        }
        // Counts wrong passwords in a row: two wrong ones are audited as attempts 1 and 2, and a
        // success sets the count back to 0. The count is held in memory only.
        ++self->failedUnlocks_;
        logMasterPassword(QStringLiteral("unlock: неверный пароль (попытка #") + QString::number(self->failedUnlocks_) + u')');
        OrderedJson details = OrderedJson::object();
        details["attempt"] = self->failedUnlocks_;
        self->audit(AuditEventType::masterPasswordUnlockFailed, AuditSeverity::warning, details);
        co_return UnlockResult::wrongPassword();
    }(shared_from_this(), password);
}

// setup calls this while the state is disabled, so a file still found here is taken for one that
// init could not load. state_ also starts as disabled, which is why init has to come before setup.
void MasterPasswordService::setAsideDamagedConfig() {
    const QString path = configPath();
    if (!QFileInfo::exists(path)) return;
    QString error;
    const QString aside = AtomicFile::moveAside(path, &error);
    // Throwing stops setup before the pending file is written or the callback has run, so the data
    // has not been touched.
    if (aside.isEmpty()) throw VarnelError(QStringLiteral("cannot set the damaged configuration aside: ") + error);
    logMasterPassword(QStringLiteral("Повреждённый конфиг отложен: ") + aside);
    OrderedJson details = OrderedJson::object();
    details["event"] = "masterPasswordConfigSetAside";
    details["path"] = toStd(aside);
    audit(AuditEventType::custom, AuditSeverity::critical, details);
}

// Must succeed before a callback starts to move data: until installPending runs, this file is the
// only place on disk with the salts that lead back to the new key.
void MasterPasswordService::writePending(const MasterPasswordConfig& config) {
    if (!AppPaths::ensureDir(keysDir(), 0700)) throw VarnelError(QStringLiteral("cannot create folder ") + keysDir());
    QString error;
    if (!AtomicFile::write(pendingConfigPath(), config.toJson(), 0600, &error)) {
        throw VarnelError(QStringLiteral("cannot write the new configuration: ") + error);
    }
}

void MasterPasswordService::installPending() {
    const QByteArray from = QFile::encodeName(pendingConfigPath());
    const QByteArray to = QFile::encodeName(configPath());
    // Both paths lie in the same folder, so the rename replaces the old configuration in one step:
    // a reader finds the old file or the new one, not a mixture.
    if (::rename(from.constData(), to.constData()) != 0) {
        throw VarnelError(QStringLiteral("cannot write the configuration: ") + QString::fromLocal8Bit(std::strerror(errno)));
    }
    syncKeysFolder(keysDir());
}

// The failure paths of setup and changePassword do not call this. Some data may already be under
// the new key by then, and keyFor with pending = true needs the file to derive that key again.
void MasterPasswordService::discardPending() {
    if (QFileInfo::exists(pendingConfigPath()) && QFile::remove(pendingConfigPath())) syncKeysFolder(keysDir());
}

QFuture<SetupResult> MasterPasswordService::setup(const QString& password, NewKeyCallback callback) {
    if (state_ != MasterPasswordState::disabled) return readyFuture(SetupResult::alreadyEnabled());
    // size() counts UTF-16 units, not bytes: eight Cyrillic letters pass, seven are refused.
    if (password.size() < kMinPasswordLength) return readyFuture(SetupResult::weakPassword(QStringLiteral("Минимум 8 символов")));
    return [](std::shared_ptr<MasterPasswordService> self, QString password, NewKeyCallback callback) -> CoResult<SetupResult> {
        logMasterPassword(QStringLiteral("setup: деривация нового ключа"));
        QString error, errorType;
        try {
            // No salts are passed here, unlike in unlock; the ones to be stored come back in
            // derived.
            DerivedMasterKey derived = co_await KeyDerivation::deriveMasterKey(password);
            const MasterPasswordConfig config = configFrom(derived);
            // A damaged configuration holds the only copy of its salts.
            self->setAsideDamagedConfig();
            self->writePending(config);
            // The callback's future must not finish before all data is under the new key, because
            // the next step puts the new configuration in force. If it fails, config_, key_ and
            // state_ stay unchanged and the pending file stays on disk.
            QFuture<void> moved = callback(KeyDerivation::copyOf(derived.key));
            co_await moved;
            // The file goes first: when the rename throws, the state is still disabled and no key
            // is held.
            self->installPending();
            self->config_ = config;
            self->holdKey(derived.key);
            KeyDerivation::wipe(derived.key);
            self->state_ = MasterPasswordState::unlocked;
            logMasterPassword(QStringLiteral("setup: успешно, state=unlocked"));
            self->audit(AuditEventType::masterPasswordSetup, AuditSeverity::info);
            Q_EMIT self->changed();
            co_return SetupResult::success();
        } catch (const std::exception& e) {
            error = errorText(e);
            errorType = exceptionTypeName(e);
        }
        // Every exception from the block above ends here, from derivation to rename. The message
        // goes to the log and the result, while the audit event gets just the type.
        logMasterPassword(QStringLiteral("setup: ошибка ") + error);
        OrderedJson details = OrderedJson::object();
        details["result"] = "failed";
        details["errorType"] = toStd(errorType);
        self->audit(AuditEventType::masterPasswordSetup, AuditSeverity::warning, details);
        co_return SetupResult::error(error);
    }(shared_from_this(), password, std::move(callback));
}

QFuture<UnlockResult> MasterPasswordService::changePassword(const QString& newPassword, const QString& currentPassword,
                                                            KeyChangeCallback callback) {
    // Checked before the current password, so a new password that is too short costs no derivation
    // and adds no failed attempt.
    if (newPassword.size() < kMinPasswordLength) {
        return readyFuture(UnlockResult::error(QStringLiteral("weak password: Минимум 8 символов")));
    }
    return [](std::shared_ptr<MasterPasswordService> self, QString newPassword, QString currentPassword,
              KeyChangeCallback callback) -> CoResult<UnlockResult> {
        // The current password is checked even when the service is already unlocked. On success
        // this also holds the key again, which the next steps read from key_.
        const UnlockResult checked = co_await self->unlock(currentPassword);
        if (!checked.ok()) co_return checked;
        if (self->key_.isEmpty()) co_return UnlockResult::error(QStringLiteral("unlocked but no derivedKey"));
        QByteArray oldKey = KeyDerivation::copyOf(self->key_);
        logMasterPassword(QStringLiteral("changePassword: деривация нового ключа"));
        DerivedMasterKey derived = co_await KeyDerivation::deriveMasterKey(newPassword);
        const MasterPasswordConfig config = configFrom(derived);
        // Still outside the try: if the derivation or this write throws, no data has moved and the
        // old configuration remains in force.
        self->writePending(config);
        QString error, errorType;
        try {
            QFuture<void> moved = callback(oldKey, KeyDerivation::copyOf(derived.key));
            co_await moved;
        } catch (const std::exception& e) {
            error = errorText(e);
            errorType = exceptionTypeName(e);
        }
        // The callback received oldKey as a plain QByteArray that shares this buffer, so the wipe
        // waits until its future is over. It runs on success and on failure.
        KeyDerivation::wipe(oldKey);
        // On failure the service goes on with the old configuration and key and remains unlocked;
        // the pending file is kept. Returning the data to the old key is not done here.
        if (!errorType.isEmpty()) {
            KeyDerivation::wipe(derived.key);
            logMasterPassword(QStringLiteral("changePassword: re-encrypt failed → rollback: ") + error);
            OrderedJson details = OrderedJson::object();
            details["result"] = "rollback";
            details["errorType"] = toStd(errorType);
            self->audit(AuditEventType::masterPasswordChanged, AuditSeverity::critical, details);
            co_return UnlockResult::error(QStringLiteral("re-encrypt failed: ") + error);
        }
        // The data is under the new key from here on. If the rename throws, the pending file is
        // still there for finishInterrupted to install.
        self->installPending();
        self->config_ = config;
        self->holdKey(derived.key);
        KeyDerivation::wipe(derived.key);
        self->state_ = MasterPasswordState::unlocked;
        self->audit(AuditEventType::masterPasswordChanged, AuditSeverity::info);
        Q_EMIT self->changed();
        co_return UnlockResult::success();
    }(shared_from_this(), newPassword, currentPassword, std::move(callback));
}

QFuture<UnlockResult> MasterPasswordService::disable(const QString& currentPassword, NewKeyCallback callback) {
    return [](std::shared_ptr<MasterPasswordService> self, QString currentPassword, NewKeyCallback callback) -> CoResult<UnlockResult> {
        const UnlockResult checked = co_await self->unlock(currentPassword);
        if (!checked.ok()) co_return checked;
        if (self->key_.isEmpty()) co_return UnlockResult::error(QStringLiteral("unlocked but no derivedKey"));
        QString error, errorType;
        try {
            // Despite the callback type's name, the key passed here is the one in force, which the
            // callback needs to read the data it moves away from it.
            QFuture<void> moved = callback(KeyDerivation::copyOf(self->key_));
            co_await moved;
        } catch (const std::exception& e) {
            error = errorText(e);
            errorType = exceptionTypeName(e);
        }
        if (!errorType.isEmpty()) {
            logMasterPassword(QStringLiteral("disable: re-encrypt failed → rollback: ") + error);
            OrderedJson details = OrderedJson::object();
            details["result"] = "rollback";
            details["errorType"] = toStd(errorType);
            self->audit(AuditEventType::masterPasswordDisabled, AuditSeverity::critical, details);
            co_return UnlockResult::error(QStringLiteral("re-encrypt failed: ") + error);
        }
        logMasterPassword(QStringLiteral("disable: удаление конфига"));
        // Deleted only after the callback has finished, because these salts are needed to derive
        // the key for any data still under it. A file that is already gone counts as deleted.
        const QString path = self->configPath();
        if (QFileInfo::exists(path)) {
            if (!QFile::remove(path)) throw VarnelError(QStringLiteral("cannot delete the configuration: ") + path);
            syncKeysFolder(self->keysDir());
        }
        self->config_.reset();
        self->dropKey();
        self->state_ = MasterPasswordState::disabled;
        self->audit(AuditEventType::masterPasswordDisabled, AuditSeverity::info);
        Q_EMIT self->changed();
        co_return UnlockResult::success();
    }(shared_from_this(), currentPassword, std::move(callback));
}

// Reads the file afresh instead of using config_, so it also works while locked or before init. It
// changes neither state_, key_ nor the failure count.
QFuture<MasterPasswordService::CheckedKey> MasterPasswordService::keyFor(const QString& password, bool pending) {
    return [](std::shared_ptr<MasterPasswordService> self, QString password, bool pending) -> CoResult<CheckedKey> {
        MasterPasswordConfig config;
        QString error;
        try {
            config = MasterPasswordConfig::parse(readConfigFile(pending ? self->pendingConfigPath() : self->configPath()));
        } catch (const std::exception& e) {
            error = errorText(e);
        }
        if (!error.isEmpty()) co_return CheckedKey{UnlockResult::error(error), QByteArray()};
        DerivedMasterKey derived = co_await KeyDerivation::deriveMasterKey(password, config.salt, config.verificationSalt);
        if (!KeyDerivation::sameBytes(derived.verificationHash, config.verificationHash)) {
            KeyDerivation::wipe(derived.key);
            co_return CheckedKey{UnlockResult::wrongPassword(), QByteArray()};
        }
        // The key is not wiped on this path because the result carries it; wiping it becomes the
        // caller's duty.
        co_return CheckedKey{UnlockResult::success(), derived.key};
    }(shared_from_this(), password, pending);
}

// Runs without a password check of its own: the caller must already have the right key, for
// instance from keyFor. For disable, newKey is not used.
void MasterPasswordService::finishInterrupted(MigrationScenario scenario, const QByteArray& newKey) {
    if (scenario == MigrationScenario::disable) {
        const QString path = configPath();
        if (QFileInfo::exists(path)) {
            if (!QFile::remove(path)) throw VarnelError(QStringLiteral("cannot delete the configuration: ") + path);
            syncKeysFolder(keysDir());
        }
        config_.reset();
        dropKey();
        state_ = MasterPasswordState::disabled;
    } else {
        // The interruption may have come after the rename. Then no pending file exists, the new
        // configuration is already in place, and reading it below is enough.
        if (QFileInfo::exists(pendingConfigPath())) installPending();
        config_ = MasterPasswordConfig::parse(readConfigFile(configPath()));
        holdKey(newKey);
        state_ = MasterPasswordState::unlocked;
    }
    // Not reached when a step above throws, so listeners hear only of a finished change.
    Q_EMIT changed();
}

}  // namespace varnel

/*
 * Moves the stored encrypted values from one data key to another and keeps track of how far a move
 * got. The three password operations hand masterPassword_ a callback that opens the marker and
 * runs move(): a staged pass over the stores, the key switch, then a sweep. Their outcome goes to
 * completeMove() or abandonMove(), which read a Run shared with the callback. resume() has no
 * callback: it gets the keys itself from the marker's scenario and the configurations on disk,
 * then runs the same steps. checkStaleMarker() sorts out a marker left by an earlier run.
 */
#include "storage/security/MasterPasswordMigrationService.h"

#include "core/AppLog.h"
#include "core/AtomicFile.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "core/TypeName.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "storage/HistoryRepo.h"
#include "storage/TermRepo.h"
#include "storage/security/EncryptionService.h"
#include "storage/security/KeyDerivation.h"
#include "storage/security/MasterPasswordService.h"
#include "storage/security/SecurityAuditLog.h"

#include <QFileInfo>

namespace varnel {

namespace {

void logMigration(const QString& message, const QString& error = QString()) {
    AppLog::log(QStringLiteral("[MasterPwdMigration] ") + message, QStringLiteral("security"), error);
}

// With 12 migrated and 3 skipped the text is "(m=12,s=3)"; it follows the name of a store in the
// totals.
QString movedCounts(int migrated, int skipped) {
    return QStringLiteral("(m=") + QString::number(migrated) + QStringLiteral(",s=") + QString::number(skipped) + u')';
}

}  // namespace

// audit may be null, and every use tests it; the other pointers are used without a test and must
// be set. The service itself must be owned by a shared_ptr, because the operations call
// shared_from_this() to stay alive until they end.
MasterPasswordMigrationService::MasterPasswordMigrationService(
    std::shared_ptr<MasterPasswordService> masterPassword, std::shared_ptr<EncryptionService> encryption,
    std::shared_ptr<HistoryRepo> history, std::shared_ptr<TermRepo> terms, std::shared_ptr<EncryptedPreferences> prefs,
    std::shared_ptr<MigrationMarker> marker, std::shared_ptr<SecurityAuditLog> audit)
    : masterPassword_(std::move(masterPassword)),
      encryption_(std::move(encryption)),
      history_(std::move(history)),
      terms_(std::move(terms)),
      prefs_(std::move(prefs)),
      marker_(std::move(marker)),
      audit_(std::move(audit)) {}

void MasterPasswordMigrationService::setFatal(MigrationFatalState state) {
    // Setting the same state again emits nothing, so changed() stands for a real change. The field
    // is assigned before the signal, so a slot that asks fatalState() sees the new value.
    if (fatal_ == state) return;
    fatal_ = state;
    Q_EMIT changed();
}

void MasterPasswordMigrationService::failedWhile(const Run& run) {
    // A run that never started touched no store, so the fatal state stays as it was. Otherwise
    // switched decides: a failure in the staged pass or inside switchTo() gives
    // encryptionInconsistent, one in the sweep or later gives keySwitchedButConfigNotWritten.
    if (!run.started) return;
    setFatal(run.switched ? MigrationFatalState::keySwitchedButConfigNotWritten : MigrationFatalState::encryptionInconsistent);
}

// The preferences are written on a worker a moment later; a stage is
// recorded only once its values are on disk.
void MasterPasswordMigrationService::flushPreferences() {
    if (!prefs_->store()->flush()) throw VarnelError(QStringLiteral("the preferences could not be written"));
}

// The stores go one after the other, and a stage is recorded only after its store is finished. An
// exception therefore leaves the marker at the last completed store: if the history pass throws,
// it still says prefs. The keys are taken by value because the coroutine outlives the call that
// started it.
CoTask MasterPasswordMigrationService::reEncryptStaged(QByteArray newKey, QByteArray oldKey) {
    const ReEncryptPrefsStats p = co_await prefs_->reEncryptAll(newKey, oldKey);
    // A failed write throws here, before the stage is recorded and before history and terms are
    // touched.
    flushPreferences();
    marker_->updateStage(MigrationStage::prefs);
    const ReEncryptStats h = co_await history_->reEncryptAll(newKey, oldKey);
    marker_->updateStage(MigrationStage::history);
    const ReEncryptStats t = co_await terms_->reEncryptAll(newKey, oldKey);
    marker_->updateStage(MigrationStage::terms);
    logMigration(QStringLiteral("re-encrypt staged total: prefs") + movedCounts(p.migrated, p.skipped) + QStringLiteral(" history") +
                 movedCounts(h.migrated, h.skipped) + QStringLiteral(" term") + movedCounts(t.migrated, t.skipped));
}

// Nothing stops a dictation, a term or a setting from being saved while the
// data moves; it is sealed under the key current then. Once the new key is
// current, one more pass over each store moves what was written under the
// old key meanwhile (everything moved before does not open under it).
CoTask MasterPasswordMigrationService::sweep(QByteArray newKey, QByteArray oldKey) {
    const ReEncryptPrefsStats p = co_await prefs_->reEncryptAll(newKey, oldKey);
    // The sweep may have changed preferences again, so they have to reach the disk before move()
    // records encryptionSwitched.
    flushPreferences();
    const ReEncryptStats h = co_await history_->reEncryptAll(newKey, oldKey);
    const ReEncryptStats t = co_await terms_->reEncryptAll(newKey, oldKey);
    logMigration(QStringLiteral("sweep after the key switch: prefs") + movedCounts(p.migrated, p.skipped) + QStringLiteral(" history") +
                 movedCounts(h.migrated, h.skipped) + QStringLiteral(" term") + movedCounts(t.migrated, t.skipped));
}

// The order matters for a removal: the old key is cleared, the machine key becomes the current
// one, and only then is it persisted, since persistCurrentKeyToStorage() takes no key and works on
// the current one. Setup and change need no such step, as their new key comes from the password.
CoTask MasterPasswordMigrationService::switchTo(MigrationScenario scenario, QByteArray newKey) {
    if (scenario == MigrationScenario::disable) {
        co_await encryption_->clearKey();
        co_await encryption_->useExternalKey(newKey);
        co_await encryption_->persistCurrentKeyToStorage();
    } else {
        co_await encryption_->useExternalKey(newKey);
    }
}

CoTask MasterPasswordMigrationService::move(MigrationScenario scenario, QByteArray newKey, QByteArray oldKey,
                                            std::shared_ptr<Run> run) {
    // run is shared with the operation that started the move, so its flags can still be read there
    // after an exception has ended this coroutine.
    co_await reEncryptStaged(newKey, oldKey).future();
    co_await switchTo(scenario, newKey).future();
    // Set between the switch and the sweep, so that a failing sweep is reported as a failure after
    // the key switch.
    run->switched = true;
    co_await sweep(newKey, oldKey).future();
    // Recorded after the sweep and not right after the switch: a crash during the sweep leaves the
    // stage at terms, and the marker does not claim that the late values were moved.
    marker_->updateStage(MigrationStage::encryptionSwitched);
}

void MasterPasswordMigrationService::completeMove() {
    // Callers come here only once the password service has reported success or finishInterrupted()
    // has returned. From this stage on, checkStaleMarker() merely clears a leftover marker, so
    // recording it any earlier would hide an unfinished move.
    marker_->updateStage(MigrationStage::configWritten);
    marker_->updateStage(MigrationStage::done);
    marker_->complete();
    setFatal(MigrationFatalState::none);
}

// A move that did not finish: its stage is recorded, a pending configuration
// whose move never started is dropped when the operation wrote one, and the
// failure is reported.
CoTask MasterPasswordMigrationService::abandonMove(const Run& run, QString scenarioName, QString result,
                                                   bool discardUnstartedPending) {
    // This is a plain function that returns the task of reportFailure(). run is read before
    // anything can suspend, so the reference does not have to outlive the call.
    failedWhile(run);
    // Once the move has started the waiting configuration must stay, because values may already be
    // sealed under the key it leads to and resume() looks for it.
    if (discardUnstartedPending && !run.started) masterPassword_->discardPending();
    return reportFailure(std::move(scenarioName), std::move(result), run.started);
}

CoTask MasterPasswordMigrationService::reportFailure(QString scenarioName, QString result, bool fatal) {
    logMigration(QStringLiteral("migration ") + scenarioName + QStringLiteral(" FAILED result=") + result + QStringLiteral(" fatal=") +
                 (fatal ? QStringLiteral("true") : QStringLiteral("false")));
    // The log line above is written even when there is no audit log.
    if (!audit_) co_return;
    OrderedJson details = OrderedJson::object();
    details["event"] = "migrationFailed";
    details["scenario"] = toStd(scenarioName);
    details["result"] = toStd(result);
    details["fatal"] = fatal;
    // A failing audit entry is swallowed, so that the caller can still pass on the result or
    // exception of the operation itself.
    try {
        co_await audit_->log(AuditEventType::custom, fatal ? AuditSeverity::critical : AuditSeverity::warning, details);
    } catch (...) {
    }
}

QFuture<SetupResult> MasterPasswordMigrationService::enable(const QString& newPassword) {
    logMigration(QStringLiteral("enable: setup + re-encrypt (machine→master)"));
    // The error is delivered through the returned future and not thrown from this call. The test
    // also guards requireKey() below.
    if (!encryption_->hasKey()) {
        return failedFuture<SetupResult>(
            std::make_exception_ptr(StateError(QStringLiteral("EncryptionService must be initialized first"))));
    }
    // The lambda captures nothing and takes its values as parameters: parameters are copied into
    // the coroutine frame, while captures would vanish with the temporary lambda at the first
    // suspension. self keeps the service alive meanwhile.
    return [](std::shared_ptr<MasterPasswordMigrationService> self, QString newPassword) -> CoResult<SetupResult> {
        auto run = std::make_shared<Run>();
        // Taken before setup begins, because the move replaces the current key and still needs
        // this one to open the old values. The copy has a buffer of its own, so wiping the
        // service's key does not zero it.
        const QByteArray machineKey = KeyDerivation::copyOf(self->encryption_->requireKey());
        MasterPasswordService::NewKeyCallback callback = [self, run, machineKey](QByteArray newKey) -> QFuture<void> {
            // started is set only after begin() has returned. If the marker cannot be written, the
            // run counts as not started, and no store has been touched.
            self->marker_->begin(MigrationScenario::setup);
            run->started = true;
            return self->move(MigrationScenario::setup, newKey, machineKey, run).future();
        };
        const SetupResult result = co_await self->masterPassword_->setup(newPassword, std::move(callback));
        if (result.ok()) {
            self->completeMove();
        } else {
            // If the callback never ran, this drops the waiting configuration and logs a warning;
            // after a started move it keeps the configuration and reports a critical failure.
            co_await self->abandonMove(*run, QStringLiteral("enable"), result.name(), true).future();
        }
        co_return result;
    }(shared_from_this(), newPassword);
}

QFuture<UnlockResult> MasterPasswordMigrationService::changePassword(const QString& newPassword, const QString& currentPassword) {
    logMigration(QStringLiteral("changePassword: re-encrypt old→new"));
    return [](std::shared_ptr<MasterPasswordMigrationService> self, QString newPassword,
              QString currentPassword) -> CoResult<UnlockResult> {
        auto run = std::make_shared<Run>();
        // Both keys arrive through the callback, old one first, whereas move() takes the new one
        // first.
        MasterPasswordService::KeyChangeCallback callback = [self, run](QByteArray oldKey, QByteArray newKey) -> QFuture<void> {
            self->marker_->begin(MigrationScenario::change);
            run->started = true;
            return self->move(MigrationScenario::change, newKey, oldKey, run).future();
        };
        // C++ does not allow co_await inside a catch handler. The handler therefore only stores
        // the exception with its text and type name, and the reporting that has to be awaited
        // follows after it.
        std::exception_ptr failure;
        QString errorText_, errorKind;
        UnlockResult result;
        try {
            result = co_await self->masterPassword_->changePassword(newPassword, currentPassword, std::move(callback));
        } catch (const std::exception& e) {
            failure = std::current_exception();
            errorText_ = errorText(e);
            errorKind = exceptionTypeName(e);
        }
        if (failure) {
            logMigration(QStringLiteral("changePassword: exception — marker остаётся: ") + errorText_);
            co_await self->abandonMove(*run, QStringLiteral("changePassword"), QStringLiteral("exception:") + errorKind, true).future();
            // Rethrown after the report, so the returned future carries the original exception
            // with its own type.
            std::rethrow_exception(failure);
        }
        if (result.ok()) {
            self->completeMove();
        } else {
            // A refusal that comes back as a result takes the same path as an exception, but is
            // returned to the caller as a value.
            co_await self->abandonMove(*run, QStringLiteral("changePassword"), result.name(), true).future();
        }
        co_return result;
    }(shared_from_this(), newPassword, currentPassword);
}

QFuture<UnlockResult> MasterPasswordMigrationService::disable(const QString& currentPassword) {
    logMigration(QStringLiteral("disable: re-encrypt master→machine"));
    return [](std::shared_ptr<MasterPasswordMigrationService> self, QString currentPassword) -> CoResult<UnlockResult> {
        auto run = std::make_shared<Run>();
        MasterPasswordService::NewKeyCallback callback = [self, run](QByteArray masterKey) -> QFuture<void> {
            // The inner coroutine gets self and run as parameters for the same reason as in
            // enable(): the callback object holding the captures may be gone before the move ends.
            return [](std::shared_ptr<MasterPasswordMigrationService> self, std::shared_ptr<Run> run, QByteArray masterKey) -> CoTask {
                // The new machine key is stored before any value moves to it,
                // so that an interrupted move finds it again.
                QByteArray machineKey = KeyDerivation::randomBytes(EncryptionService::kKeyLength);
                co_await self->encryption_->storeMachineKey(machineKey);
                // A marker for this scenario therefore implies that the machine key is already
                // stored, which resume() relies on when it loads that key through init().
                self->marker_->begin(MigrationScenario::disable);
                run->started = true;
                co_await self->move(MigrationScenario::disable, machineKey, masterKey, run).future();
                // wipe() zeroes the shared buffer, and move() was given the same one, so this has
                // to wait until the move has finished.
                KeyDerivation::wipe(machineKey);
            }(self, run, masterKey).future();
        };
        std::exception_ptr failure;
        QString errorText_, errorKind;
        UnlockResult result;
        try {
            result = co_await self->masterPassword_->disable(currentPassword, std::move(callback));
        } catch (const std::exception& e) {
            failure = std::current_exception();
            errorText_ = errorText(e);
            errorKind = exceptionTypeName(e);
        }
        if (failure) {
            logMigration(QStringLiteral("disable: exception — marker остаётся: ") + errorText_);
            // The last argument is false because a removal leaves no new configuration waiting;
            // what it prepares is the machine key.
            co_await self->abandonMove(*run, QStringLiteral("disable"), QStringLiteral("exception:") + errorKind, false).future();
            std::rethrow_exception(failure);
        }
        if (result.ok()) {
            self->completeMove();
        } else {
            co_await self->abandonMove(*run, QStringLiteral("disable"), result.name(), false).future();
        }
        co_return result;
    }(shared_from_this(), currentPassword);
}

QFuture<UnlockResult> MasterPasswordMigrationService::resume(const QString& newPassword, const QString& currentPassword) {
    return [](std::shared_ptr<MasterPasswordMigrationService> self, QString newPassword,
              QString currentPassword) -> CoResult<UnlockResult> {
        const std::optional<MigrationMarkerInfo> info = self->marker_->checkStale();
        if (!info) co_return UnlockResult::error(QStringLiteral("no interrupted migration"));
        const std::optional<MigrationScenario> scenario = enumFromName<MigrationScenario>(info->scenario);
        // The scenario decides which passwords and keys are needed, so a name that matches no enum
        // value ends here with nothing changed.
        if (!scenario) co_return UnlockResult::error(QStringLiteral("cannot resume a migration of scenario ") + info->scenario);
        logMigration(QStringLiteral("resume: ") + info->toString());
        auto mp = self->masterPassword_;
        // The keys, each checked before anything changes. A key that no
        // file gives back any more belongs to a finished move: its data is
        // already under the new key.
        QByteArray newKey, oldKey;
        // Which files exist shows how far the earlier run got. A change with a waiting
        // configuration needs both passwords and moves the data; without one the new password is
        // checked against the configuration in place and oldKey stays empty.
        const bool pendingWaits = QFileInfo::exists(mp->pendingConfigPath());
        const bool configPresent = QFileInfo::exists(mp->configPath());
        if (*scenario == MigrationScenario::setup || *scenario == MigrationScenario::change) {
            const MasterPasswordService::CheckedKey fresh = co_await mp->keyFor(newPassword, pendingWaits);
            if (!fresh.result.ok()) co_return fresh.result;
            newKey = fresh.key;
            if (*scenario == MigrationScenario::change && pendingWaits) {
                const MasterPasswordService::CheckedKey current = co_await mp->keyFor(currentPassword, false);
                if (!current.result.ok()) {
                    // The new key was already loaded when the current password turned out wrong,
                    // so it is wiped before leaving.
                    KeyDerivation::wipe(newKey);
                    co_return current.result;
                }
                oldKey = current.key;
            }
        } else if (configPresent) {
            const MasterPasswordService::CheckedKey current = co_await mp->keyFor(currentPassword, false);
            if (!current.result.ok()) co_return current.result;
            oldKey = current.key;
        }
        std::exception_ptr failure;
        QString errorText_, errorKind;
        const QString name = *scenario == MigrationScenario::setup ? QStringLiteral("enable")
                           : *scenario == MigrationScenario::change ? QStringLiteral("changePassword")
                                                                    : QStringLiteral("disable");
        try {
            // A change gets both keys from passwords. The other two need the machine key, as the
            // old key of a setup and as the new key of a removal. It is copied, so that the wipes
            // below do not reach the buffer of the encryption service.
            if (*scenario != MigrationScenario::change) {
                // The machine key: untouched by a setup, stored before the
                // first value moved by a removal.
                co_await self->encryption_->init();
                if (*scenario == MigrationScenario::setup) oldKey = KeyDerivation::copyOf(self->encryption_->requireKey());
                else newKey = KeyDerivation::copyOf(self->encryption_->requireKey());
            }
            self->history_->setEncryption(self->encryption_);
            self->terms_->setEncryption(self->encryption_);
            // The passes start from the beginning whatever stage the marker names. With a marker
            // at history, preferences and history are gone through again, but values already moved
            // do not open under the old key, so the repetition does no harm. With an empty oldKey
            // only the switch is left to do.
            if (!oldKey.isEmpty()) {
                co_await self->reEncryptStaged(newKey, oldKey).future();
                co_await self->switchTo(*scenario, newKey).future();
                co_await self->sweep(newKey, oldKey).future();
            } else {
                co_await self->switchTo(*scenario, newKey).future();
            }
            self->marker_->updateStage(MigrationStage::encryptionSwitched);
            // If this throws, the marker stays at encryptionSwitched, which checkStaleMarker()
            // still reports as partial, so resume() can be tried again. That is why completeMove()
            // comes after it.
            mp->finishInterrupted(*scenario, newKey);
            self->completeMove();
        } catch (const std::exception& e) {
            failure = std::current_exception();
            errorText_ = errorText(e);
            errorKind = exceptionTypeName(e);
        }
        // A caught failure comes through here too, so the keys are wiped on both paths, after the
        // last step that uses them.
        KeyDerivation::wipe(oldKey);
        KeyDerivation::wipe(newKey);
        if (failure) {
            logMigration(QStringLiteral("resume ") + name + QStringLiteral(": exception — marker остаётся: ") + errorText_);
            // Reported as fatal whichever step failed, since the marker shows that a move had
            // already begun.
            co_await self->reportFailure(name, QStringLiteral("exception:") + errorKind, true).future();
            std::rethrow_exception(failure);
        }
        logMigration(QStringLiteral("resume ") + name + QStringLiteral(": finished"));
        if (self->audit_) {
            const AuditEventType type = *scenario == MigrationScenario::setup ? AuditEventType::masterPasswordSetup
                                      : *scenario == MigrationScenario::change ? AuditEventType::masterPasswordChanged
                                                                               : AuditEventType::masterPasswordDisabled;
            OrderedJson details = OrderedJson::object();
            details["result"] = "resumed";
            // info was read at the start, so this is the stage at which the earlier run stopped
            // and not the one reached now.
            details["stage"] = toStd(info->stage);
            // Not awaited, so the success returned below does not depend on the entry being
            // written.
            self->audit_->log(type, AuditSeverity::info, details);
        }
        co_return UnlockResult::success();
    }(shared_from_this(), newPassword, currentPassword);
}

QFuture<MigrationCheckResult> MasterPasswordMigrationService::checkStaleMarker() {
    const std::optional<MigrationMarkerInfo> info = marker_->checkStale();
    if (!info) {
        // A configuration left waiting by a move that never began.
        masterPassword_->discardPending();
        return readyFuture(MigrationCheckResult{MigrationCheckResult::Kind::noMarker, {}});
    }
    // At these two stages the data, the key and the configuration have all followed, and only the
    // marker is left over. encryptionSwitched does not qualify, because the configuration may
    // still be the old one.
    if (info->stage == QLatin1String("done") || info->stage == QLatin1String("configWritten")) {
        logMigration(QStringLiteral("finalize stale marker at stage=") + info->stage);
        marker_->clear();
        return readyFuture(MigrationCheckResult{MigrationCheckResult::Kind::staleFinalized, {}});
    }
    logMigration(QStringLiteral("PARTIAL migration marker detected: ") + info->toString() +
                 QStringLiteral(" — blocking startup, данные в частично мигрированном состоянии"));
    if (audit_) {
        OrderedJson details = OrderedJson::object();
        details["event"] = "migrationCrashDetected";
        details["scenario"] = toStd(info->scenario);
        details["stage"] = toStd(info->stage);
        details["startedAt"] = toStd(info->startedAt);
        audit_->log(AuditEventType::custom, AuditSeverity::critical, details);
    }
    // Nothing is changed for a partial move: the marker and the configurations stay as they are
    // for resume() or acknowledgeCrash().
    return readyFuture(MigrationCheckResult{MigrationCheckResult::Kind::partial, *info});
}

QFuture<void> MasterPasswordMigrationService::acknowledgeCrash() {
    // This gives up on finishing the move. Without the marker resume() answers "no interrupted
    // migration", and the next checkStaleMarker() takes the path that discards a waiting
    // configuration. No stored value is touched here.
    marker_->clear();
    // The configuration an interrupted setup or change was about to write
    // holds the only salts of the values already moved: it is kept aside for
    // a recovery by hand, not left to be discarded at the next start.
    const QString pending = masterPassword_->pendingConfigPath();
    if (QFileInfo::exists(pending)) {
        const QString aside = AtomicFile::moveAside(pending);
        logMigration(QStringLiteral("acknowledgeCrash: the waiting configuration is kept as ") + aside);
    }
    if (audit_) {
        OrderedJson details = OrderedJson::object();
        details["event"] = "migrationCrashAcknowledged";
        // The entry is started but not awaited; the returned future is already finished.
        audit_->log(AuditEventType::custom, AuditSeverity::warning, details);
    }
    return readyFuture();
}

}  // namespace varnel

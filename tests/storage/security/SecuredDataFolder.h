#pragma once

// A real data folder behind the real security services: the file keyring,
// the audit log, the data key, both repositories over transcriptions.db,
// the preferences file with the sensitive settings, the marker, the master
// password and its migration. Used in-process by the tests and by the crash
// child (no gtest here).

#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "platform/linux/FileKeyring.h"
#include "platform/linux/LinuxPaths.h"
#include "storage/HistoryRepo.h"
#include "storage/TermDictionary.h"
#include "storage/TermRepo.h"
#include "storage/security/EncryptionService.h"
#include "storage/security/MasterPasswordMigrationService.h"
#include "storage/security/MasterPasswordService.h"
#include "storage/security/MigrationMarker.h"
#include "storage/security/SecurityAuditLog.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <memory>

namespace varnel::test {

inline const QString kFirstPassword = QStringLiteral("первый пароль 1");
inline const QString kSecondPassword = QStringLiteral("second password 2");
inline const QString kModelPath = QStringLiteral("/models/llm/секретная-модель.gguf");
inline const QString kModelName = QStringLiteral("Секретная модель");
inline constexpr int kRecordCount = 50;

inline QString recordText(int i) { return QStringLiteral("Запись номер %1 — dictated text %1").arg(i); }

struct SecuredDataFolder {
    SecuredDataFolder() {
        QDir().mkpath(AppPaths::dataDir());
        paths = std::make_shared<LinuxPaths>();
        audit = std::make_shared<SecurityAuditLog>();
        keyring = std::make_shared<FileKeyring>();
        encryption = std::make_shared<EncryptionService>(keyring, audit);
        history = std::make_shared<HistoryRepo>(paths);
        history->setAuditLog(audit);
        terms = std::make_shared<TermRepo>(paths);
        terms->setAuditLog(audit);
        store = std::make_shared<PreferencesStore>(PreferencesStore::defaultFilePath());
        prefs = std::make_shared<EncryptedPreferences>(store, encryption);
        marker = std::make_shared<MigrationMarker>();
        masterPassword = std::make_shared<MasterPasswordService>(audit);
        migration = std::make_shared<MasterPasswordMigrationService>(masterPassword, encryption, history, terms, prefs,
                                                                     marker, audit);
    }
    ~SecuredDataFolder() { store->flush(); }

    // What start-up does before data is touched: the master password's
    // state, then the data key (the derived one after an unlock with
    // password when locked), then the repositories.
    UnlockResult open(const QString& password = QString()) {
        awaitFuture(masterPassword->init());
        UnlockResult result = UnlockResult::success();
        if (masterPassword->state() == MasterPasswordState::locked) {
            result = awaitFuture(masterPassword->unlock(password), 60000);
            if (!result.ok()) return result;
            awaitFuture(encryption->useExternalKey(*masterPassword->derivedKey()));
        } else {
            awaitFuture(encryption->init());
        }
        history->setEncryption(encryption);
        terms->setEncryption(encryption);
        return result;
    }

    // 50 records, the default terms and both sensitive settings, sealed under
    // the key now loaded.
    void fill() {
        for (int i = 1; i <= kRecordCount; ++i) {
            TranscriptionRecord r;
            r.text = recordText(i);
            r.createdAt = LocalDateTime::now();
            r.durationSeconds = 2;
            awaitFuture(history->insert(r));
        }
        awaitFuture(TermDictionary(terms).init());
        awaitFuture(prefs->setString(QStringLiteral("llm_model_path"), kModelPath));
        awaitFuture(prefs->setString(QStringLiteral("llm_model_name"), kModelName));
        store->flush();
    }

    QString dbPath() const { return paths->appDataDir() + QStringLiteral("/transcriptions.db"); }
    QString machineKeyItem() const { return keyring->itemPath(EncryptionService::keyringAccount()); }

    std::shared_ptr<LinuxPaths> paths;
    std::shared_ptr<SecurityAuditLog> audit;
    std::shared_ptr<FileKeyring> keyring;
    std::shared_ptr<EncryptionService> encryption;
    std::shared_ptr<HistoryRepo> history;
    std::shared_ptr<TermRepo> terms;
    std::shared_ptr<PreferencesStore> store;
    std::shared_ptr<EncryptedPreferences> prefs;
    std::shared_ptr<MigrationMarker> marker;
    std::shared_ptr<MasterPasswordService> masterPassword;
    std::shared_ptr<MasterPasswordMigrationService> migration;
};

// What the independent reader (Python: hashlib's PBKDF2, AES-GCM) opens of
// the folder: {"rows": [...], "terms": [...], "prefs": {...}}, every value
// none that does not open. keySource is the machine key's keyring item, or
// a master-password configuration file with its password. exitCode: the
// reader's status (it refuses a password that the configuration's check
// hash does not confirm).
struct OpenedFolder {
    int exitCode = -1;
    QString error;
    QJsonObject data;
};

inline OpenedFolder openIndependently(const QString& sourceDir, const QString& dbPath, const QString& keySource,
                                      const QString& password = QString()) {
    QStringList args{sourceDir + QStringLiteral("/tests/e2e/history_rows.py"), dbPath};
    if (password.isEmpty()) args << keySource;
    else args << QStringLiteral("--password") << keySource;
    args << QStringLiteral("--terms") << QStringLiteral("--prefs") << PreferencesStore::defaultFilePath();
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), args);
    p.waitForStarted(10000);
    // The password travels on standard input, never in the arguments.
    p.write(password.toUtf8() + '\n');
    p.closeWriteChannel();
    p.waitForFinished(60000);
    OpenedFolder out;
    out.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    out.error = QString::fromUtf8(p.readAllStandardError());
    out.data = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    return out;
}

}  // namespace varnel::test

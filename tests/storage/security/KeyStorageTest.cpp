/*
 * Checks where the machine key comes from when the program starts and where it is stored. The
 * keyring is asked first, then the key file, and a new key is made only when neither gives a
 * usable one. Each call of start() stands for one program run over the same folders, keyring and
 * audit log, so a test prepares or damages the stored key, starts, and reads the outcome from the
 * files, the log and the last recorded key source. Damaged keys must be kept under a side name,
 * because data may still depend on them.
 */
#include "storage/security/SecurityTestSupport.h"
#include "support/LogCapture.h"

#include "core/Errors.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

class KeyStorageTest : public ::testing::Test {
protected:
    // No service is made here: the tests first put key files or keyring items in place, and init()
    // in start() acts on what it finds.
    void SetUp() override {
        audit = std::make_shared<SecurityAuditLog>();
        keyring = std::make_shared<SwitchableKeyring>();
    }

    // One program start: a new service over the same folders.
    std::unique_ptr<EncryptionService> start() {
        // The keyring and audit log are shared between starts, so audit entries pile up over one
        // test.
        auto s = std::make_unique<EncryptionService>(keyring, audit);
        awaitFuture(s->init());
        return s;
    }
    std::string lastKeySource() {
        const auto events = auditEvents(*audit);
        // Searched from the newest entry back, because earlier starts in the same test have left
        // entries of their own. Gives an empty string when no key was ever loaded.
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if ((*it)["type"] == "encryptionInit") return (*it)["details"]["keySource"].get<std::string>();
        }
        return {};
    }
    static QString keyFile() { return AppPaths::keysDir() + QStringLiteral("/.encryption_key"); }
    static QByteArray b64(const QByteArray& bytes) { return bytes.toBase64(); }
    // Files beside `path` that it was set aside to.
    static QStringList asideCopies(const QString& path) {
        const QFileInfo info(path);
        QStringList out;
        // Hidden is needed because the key file's name begins with a dot, and so do the names of
        // its side copies; without it the list would leave them out.
        for (const QString& name : QDir(info.absolutePath()).entryList({info.fileName() + ".damaged-*"}, QDir::Files | QDir::Hidden)) {
            out << info.absolutePath() + '/' + name;
        }
        return out;
    }

    UserDirsSandbox sandbox;
    std::shared_ptr<SecurityAuditLog> audit;
    std::shared_ptr<SwitchableKeyring> keyring;
};

TEST_F(KeyStorageTest, KeyIsMadeOnceAndFoundOnTheNextStart) {
    LogCapture log;
    auto first = start();
    const QByteArray key = first->requireKey();
    EXPECT_EQ(key.size(), 32);
    EXPECT_EQ(lastKeySource(), "generated");
    EXPECT_TRUE(log.has(QStringLiteral("[Encryption] Генерация нового random ключа")));
    EXPECT_TRUE(log.has(QStringLiteral("[Encryption] Ключ сохранён в keyring")));
    EXPECT_TRUE(log.has(QStringLiteral("[Encryption] Инициализация завершена")));
    const auto sealed = awaitFuture(first->encrypt(QStringLiteral("history text")));

    // The keyring item lives in owner-only folders and files; no key file was needed.
    const QString item = keyringItemPath();
    // The item is the Base64 text of the key alone: 44 characters for 32 bytes, with no line
    // break.
    EXPECT_EQ(readTextFile(item), QString::fromLatin1(b64(key)));
    EXPECT_EQ(fileMode(item), 0600);
    EXPECT_EQ(fileMode(QFileInfo(item).absolutePath()), 0700);
    EXPECT_EQ(fileMode(AppPaths::keysDir()), 0700);
    EXPECT_FALSE(QFileInfo::exists(keyFile()));

    // Cleared so that the check below for no generated key covers the second start only; the first
    // start did log that line.
    log.clear();
    auto second = start();
    EXPECT_EQ(second->requireKey(), key) << "same key on the next start";
    EXPECT_EQ(lastKeySource(), "keyring");
    EXPECT_TRUE(log.has(QStringLiteral("[Encryption] Ключ загружен из keyring")));
    EXPECT_FALSE(log.has(QStringLiteral("Генерация")));
    // Text sealed in one run opens in the next, which is what keeping the key is for.
    EXPECT_EQ(awaitFuture(second->decrypt(*sealed)), QStringLiteral("history text"));
}

TEST_F(KeyStorageTest, DamagedKeyringItemIsSetAsideAndTheKeyFileTakesOver) {
    const QByteArray fileKey(32, '\x11');
    ASSERT_TRUE(writeFile(keyFile(), b64(fileKey) + "\n"));  // a trailing line break is fine
    // Valid Base64, but 16 bytes where a key has 32, so the damage is found by length. The next
    // test covers an item that isn't Base64 at all.
    const QByteArray damaged = b64(QByteArray(16, '\x22'));
    ASSERT_TRUE(awaitFuture(keyring->isAvailable()));
    ASSERT_TRUE(writeFile(keyringItemPath(), damaged));

    LogCapture log;
    auto s = start();
    EXPECT_TRUE(log.has(QStringLiteral("[Encryption] Keyring-ключ повреждён, регенерация")));
    EXPECT_EQ(s->requireKey(), fileKey);
    EXPECT_EQ(lastKeySource(), "file→keyring(migrated)");
    EXPECT_TRUE(log.has(QStringLiteral("[Encryption] Ключ мигрирован в keyring")));
    // The item now holds the key from the file, in plain Base64 without the file's trailing line
    // break.
    EXPECT_EQ(readTextFile(keyringItemPath()), QString::fromLatin1(b64(fileKey)));
    // The damaged item is kept under a side name, the key file stays in place.
    const QStringList side = asideCopies(keyringItemPath());
    ASSERT_EQ(side.size(), 1);
    EXPECT_EQ(readTextFile(side[0]).toLatin1(), damaged);
    EXPECT_EQ(fileMode(side[0]), 0600);
    // Moving the key into the keyring copies it; the file remains as a second source.
    EXPECT_TRUE(QFileInfo::exists(keyFile()));
}

TEST_F(KeyStorageTest, DamagedKeyringItemWithoutKeyFileGivesANewKey) {
    ASSERT_TRUE(awaitFuture(keyring->isAvailable()));
    ASSERT_TRUE(writeFile(keyringItemPath(), "not base64 at all ***"));
    auto s = start();
    EXPECT_EQ(lastKeySource(), "generated");
    // With no key file to fall back on, the new key takes the item's place, and only after the old
    // content was saved under a side name.
    EXPECT_EQ(readTextFile(keyringItemPath()), QString::fromLatin1(b64(s->requireKey())));
    const QStringList side = asideCopies(keyringItemPath());
    ASSERT_EQ(side.size(), 1);
    EXPECT_EQ(readTextFile(side[0]), QStringLiteral("not base64 at all ***"));
}

TEST_F(KeyStorageTest, DamagedItemThatCannotBeSetAsideIsNeverOverwritten) {
    ASSERT_TRUE(awaitFuture(keyring->isAvailable()));
    ASSERT_TRUE(writeFile(keyringItemPath(), "ZGFtYWdlZA=="));
    // Refuses only the side copy. A write to the item itself would go through, so overwriting it
    // would show up as changed content below.
    keyring->refuseWrite = [](const QString& account) { return account.contains(QStringLiteral(".damaged-")); };
    LogCapture log;
    auto s = start();
    EXPECT_EQ(readTextFile(keyringItemPath()), QStringLiteral("ZGFtYWdlZA=="));
    EXPECT_EQ(keyring->writes.size(), 1) << "only the side copy was tried";
    // The new key went to the key file instead.
    EXPECT_EQ(readTextFile(keyFile()).toLatin1(), b64(s->requireKey()));
    EXPECT_EQ(fileMode(keyFile()), 0600);
    EXPECT_TRUE(log.has(QStringLiteral("keyring не перезаписывается")));
}

TEST_F(KeyStorageTest, TruncatedKeyFileIsSetAsideAndANewKeyMade) {
    // Decodes to 20 bytes, the length that the log line below reports.
    const QByteArray truncated = b64(QByteArray(20, '\x33'));
    ASSERT_TRUE(writeFile(keyFile(), truncated));
    LogCapture log;
    auto s = start();
    EXPECT_TRUE(log.has(QStringLiteral("[Encryption] Файл ключа: ") + keyFile()));
    EXPECT_TRUE(log.has(QStringLiteral("[Encryption] Загрузка ключа из файла")));
    EXPECT_TRUE(log.has(QStringLiteral("[Encryption] Неверная длина ключа: 20 (ожидается 32)")));
    EXPECT_TRUE(log.has(QStringLiteral("[Encryption] Генерация нового random ключа")));
    EXPECT_EQ(lastKeySource(), "generated");
    EXPECT_EQ(readTextFile(keyringItemPath()), QString::fromLatin1(b64(s->requireKey())));
    const QStringList side = asideCopies(keyFile());
    ASSERT_EQ(side.size(), 1);
    EXPECT_EQ(readTextFile(side[0]).toLatin1(), truncated);
    // The damaged file was moved and not copied, and the new key went to the keyring, so no key
    // file is left.
    EXPECT_FALSE(QFileInfo::exists(keyFile()));

    // A second damaged file later is set aside beside the first, never over it.
    ASSERT_TRUE(writeFile(keyFile(), "@@@"));
    // Without this the next start would find the key made above in the keyring and never read the
    // damaged file.
    QFile::remove(keyringItemPath());
    log.clear();
    auto again = start();
    EXPECT_TRUE(log.has(QStringLiteral("[Encryption] Ошибка загрузки ключа: not Base64 — регенерация")));
    // Each side copy needs a name of its own, even when two are made within moments of each other.
    EXPECT_EQ(asideCopies(keyFile()).size(), 2);
}

TEST_F(KeyStorageTest, WithoutKeyringTheKeyFileIsUsed) {
    keyring->available = false;
    LogCapture log;
    auto first = start();
    EXPECT_EQ(lastKeySource(), "generated");
    EXPECT_TRUE(log.has(QStringLiteral("[Encryption] Ключ сохранён: ") + keyFile() + QStringLiteral(" (chmod 600)")));
    EXPECT_FALSE(log.has(QStringLiteral("Keyring доступен")));
    EXPECT_EQ(fileMode(keyFile()), 0600);
    EXPECT_EQ(fileMode(AppPaths::keysDir()), 0700);
    // No temporary file may stay behind, as it would hold the key as well.
    EXPECT_TRUE(QDir(AppPaths::keysDir()).entryList({".encryption_key.tmp-*"}, QDir::Files | QDir::Hidden).isEmpty());

    auto second = start();
    EXPECT_EQ(second->requireKey(), first->requireKey());
    EXPECT_EQ(lastKeySource(), "file");

    // When the keyring comes back, the file's key is copied into it.
    keyring->available = true;
    auto third = start();
    EXPECT_EQ(third->requireKey(), first->requireKey());
    EXPECT_EQ(lastKeySource(), "file→keyring(migrated)");
    // The copy made by the third start is enough from now on: the keyring is asked before the
    // file.
    auto fourth = start();
    EXPECT_EQ(lastKeySource(), "keyring");
}

TEST_F(KeyStorageTest, FailedKeyringWriteFallsBackToTheFile) {
    // The keyring reports itself available but refuses every write, unlike the test above, where
    // it is missing altogether.
    keyring->refuseWrite = [](const QString&) { return true; };
    LogCapture log;
    auto s = start();
    EXPECT_TRUE(log.has(QStringLiteral("[Encryption] Keyring write failed: store refused (fallback на файл)")));
    EXPECT_EQ(readTextFile(keyFile()).toLatin1(), b64(s->requireKey()));
    auto again = start();
    EXPECT_EQ(again->requireKey(), s->requireKey());
    // The writes are still refused, so the key can't be copied into the keyring and the source
    // stays the plain file.
    EXPECT_EQ(lastKeySource(), "file");
}

TEST_F(KeyStorageTest, PersistCurrentKey) {
    // Built directly and not through start(), since init() would load a key and the error for a
    // missing one could not arise.
    EncryptionService s(keyring, audit);
    try {
        awaitFuture(s.persistCurrentKeyToStorage());
        FAIL() << "no key in memory";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("persistCurrentKeyToStorage: no key in memory"));
    }
    EXPECT_FALSE(QFileInfo::exists(keyringItemPath()));

    const QByteArray external(32, '\x5a');
    awaitFuture(s.useExternalKey(external));
    LogCapture log;
    awaitFuture(s.persistCurrentKeyToStorage());
    // Once stored, the key counts as the machine's own, so the external mark is dropped although
    // the key itself hasn't changed.
    EXPECT_FALSE(s.isExternalKey());
    EXPECT_TRUE(log.has(QStringLiteral("[Encryption] persistCurrentKey: записан в keyring")));
    EXPECT_EQ(readTextFile(keyringItemPath()).toLatin1(), b64(external));

    keyring->refuseWrite = [](const QString&) { return true; };
    // A refused keyring write does not throw here; the key goes to the file and the log says so.
    awaitFuture(s.persistCurrentKeyToStorage());
    EXPECT_TRUE(log.has(QStringLiteral("[Encryption] persistCurrentKey: keyring failed, fallback file: store refused")));
    EXPECT_EQ(readTextFile(keyFile()).toLatin1(), b64(external));
    EXPECT_EQ(fileMode(keyFile()), 0600);
}

}  // namespace

/*
 * Checks the layer that keeps sensitive preferences encrypted on top of the plain
 * PreferencesStore. Callers use the plain key name, while the sealed value lies in the store under
 * a second key, and reading prefers that one over a plaintext copy. The tests write through the
 * wrapper, then look into the raw store to see which form is really there, or plant values in it
 * to imitate leftovers and damage. Write hooks on the store make chosen writes fail, and restart()
 * shows what a new run would find.
 */
#include "core/Async.h"
#include "core/Errors.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "platform/linux/FileKeyring.h"
#include "storage/security/EncryptionService.h"
#include "storage/security/SecurityAuditLog.h"
#include "support/LogCapture.h"
#include "SettingsTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// The first two are the names callers pass to the wrapper; the other two, with the "_encrypted"
// suffix, are where the sealed values lie in the store.
const QString kPath = QStringLiteral("llm_model_path");
const QString kName = QStringLiteral("llm_model_name");
const QString kPathEnc = QStringLiteral("llm_model_path_encrypted");
const QString kNameEnc = QStringLiteral("llm_model_name_encrypted");

class EncryptedPreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Created once per test and kept across restart(), so values sealed before a restart can
        // still be opened after it.
        encryption = startedEncryption();
        restart();
    }
    // A new run over the same files: fresh store, fresh wrapper.
    void restart() {
        // The old store is still alive while the new one opens. Opening a store flushes another
        // one on the same file, so changes still pending are not lost. A write hook set on the old
        // store does not carry over.
        store = PreferencesStore::openDefault();
        prefs = std::make_shared<EncryptedPreferences>(store, encryption);
    }
    std::optional<QString> get(const QString& key) { return awaitFuture(prefs->getString(key)); }
    // Decrypts the stored text with a key given by the test, going around the wrapper, to prove
    // which key sealed it. The store must hold the key as a string, because the optional is
    // dereferenced unchecked.
    std::optional<QString> open(const QString& key, const QByteArray& withKey) {
        return awaitFuture(encryption->decryptWithKey(*store->getString(key), withKey));
    }

    UserDirsSandbox sandbox;
    std::shared_ptr<EncryptionService> encryption;
    std::shared_ptr<PreferencesStore> store;
    std::shared_ptr<EncryptedPreferences> prefs;
};

TEST_F(EncryptedPreferencesTest, SensitiveKeysAreStoredOnlyEncrypted) {
    LogCapture log;
    EXPECT_TRUE(awaitFuture(prefs->setString(kPath, "/models/qwen.gguf")));
    EXPECT_TRUE(awaitFuture(prefs->setString(kName, QString())));
    EXPECT_TRUE(awaitFuture(prefs->setString("whisper_model", "small")));
    // Comparing the full sorted list also proves that no plaintext key was left beside the sealed
    // ones. The ordinary setting keeps its own name.
    EXPECT_EQ(store->keys(), (QStringList{kNameEnc, kPathEnc, "whisper_model"}));
    EXPECT_NE(store->getString(kPathEnc), QStringLiteral("/models/qwen.gguf"));
    // An empty value differs from a missing one: this comparison would fail on nullopt, which is
    // what reading gives only after the removal below.
    EXPECT_EQ(store->getString(kNameEnc), QString()) << "an empty name is an empty encrypted form";
    EXPECT_TRUE(log.has("[security] [EncryptedPrefs] setString(llm_model_path): шифрование"));

    restart();
    EXPECT_EQ(get(kPath), QStringLiteral("/models/qwen.gguf"));
    EXPECT_EQ(get(kName), QString());
    EXPECT_EQ(get("whisper_model"), QStringLiteral("small"));
    EXPECT_TRUE(log.has("[EncryptedPrefs] getString(llm_model_path): расшифровка"));

    EXPECT_TRUE(awaitFuture(prefs->remove(kName)));
    EXPECT_FALSE(store->contains(kNameEnc));
    EXPECT_EQ(get(kName), std::nullopt);
}

TEST_F(EncryptedPreferencesTest, UndecryptableValueFallsBackToPlaintextOrNone) {
    // Valid Base64, but of 40 bytes that were never sealed, so decoding succeeds and decryption is
    // what fails.
    ASSERT_TRUE(awaitFuture(store->setString(kPathEnc, QString::fromLatin1(QByteArray(40, 'z').toBase64()))));
    LogCapture log;
    EXPECT_EQ(get(kPath), std::nullopt);
    EXPECT_TRUE(log.has("[EncryptedPrefs] getString(llm_model_path): расшифровка"));
    EXPECT_TRUE(log.has("[EncryptedPrefs] getString(llm_model_path): ошибка расшифровки, fallback plaintext"));
    ASSERT_TRUE(awaitFuture(store->setString(kPath, "/plain/copy")));
    // The unreadable sealed value is still in the store; the same read now finds a plaintext copy
    // to fall back on.
    EXPECT_EQ(get(kPath), QStringLiteral("/plain/copy"));
}

TEST_F(EncryptedPreferencesTest, WithoutAKeyValuesStayPlainUntilMigration) {
    awaitFuture(encryption->clearKey());
    LogCapture log;
    EXPECT_TRUE(awaitFuture(prefs->setString(kPath, "/plain.gguf")));
    EXPECT_TRUE(log.has("[EncryptedPrefs] setString(llm_model_path): шифрование недоступно, plaintext"));
    // Without a key, migration must leave the plaintext alone, since it has nothing to seal it
    // with and deleting it would lose the value.
    awaitFuture(prefs->migratePlaintext());
    EXPECT_EQ(store->getString(kPath), QStringLiteral("/plain.gguf")) << "no key: the plaintext stays";

    // Next run, with the key: migrated once.
    awaitFuture(encryption->init());
    restart();
    ASSERT_TRUE(awaitFuture(store->setBool(kName, true)));  // another type is left alone
    log.clear();
    awaitFuture(prefs->migratePlaintext());
    // The second call must do nothing at all, so even the opening and closing log lines are
    // counted once.
    awaitFuture(prefs->migratePlaintext());
    EXPECT_EQ(log.count("[EncryptedPrefs] Инициализация, миграция plaintext → encrypted"), 1);
    EXPECT_EQ(log.count("[EncryptedPrefs] Миграция ключа: llm_model_path"), 1);
    EXPECT_TRUE(log.has("[EncryptedPrefs] Ключ llm_model_path мигрирован plaintext → encrypted"));
    EXPECT_EQ(log.count("[EncryptedPrefs] Миграция завершена"), 1);
    // The path has moved to its sealed key and its plaintext is gone, while the boolean stays
    // under the plain name because migration takes strings.
    EXPECT_EQ(store->keys(), (QStringList{kName, kPathEnc}));
    EXPECT_EQ(store->getBool(kName), true);
    EXPECT_EQ(get(kPath), QStringLiteral("/plain.gguf"));
}

TEST_F(EncryptedPreferencesTest, ANewerPlaintextWriteIsNotHiddenByAnOlderEncryptedForm) {
    ASSERT_TRUE(awaitFuture(prefs->setString(kPath, "/old.gguf")));
    awaitFuture(encryption->clearKey());
    EXPECT_TRUE(awaitFuture(prefs->setString(kPath, "/new.gguf")));
    // Reading prefers the sealed form, so a plaintext write has to drop the old one. Otherwise
    // "/old.gguf" would come back as soon as the key was available again.
    EXPECT_FALSE(store->contains(kPathEnc));
    EXPECT_EQ(get(kPath), QStringLiteral("/new.gguf"));
}

TEST_F(EncryptedPreferencesTest, FailedEncryptedWriteKeepsTheOldValue) {
    // Old value sealed, and (separately) an old plaintext copy from before migration.
    ASSERT_TRUE(awaitFuture(prefs->setString(kPath, "/old/path.gguf")));
    ASSERT_TRUE(awaitFuture(store->setString(kName, "Old model")));
    // A hook that returns false makes the write fail. This one refuses the sealed keys and lets
    // plaintext through, so a fallback to plaintext would succeed and be noticed.
    store->setWriteHookForTesting([](const QString& key) { return !key.endsWith("_encrypted"); });
    EXPECT_FALSE(awaitFuture(prefs->setString(kPath, "/new/path.gguf")));
    // The old plaintext may be deleted only after the sealed write has succeeded. Removing it
    // first would leave neither the old name nor the new one here.
    EXPECT_FALSE(awaitFuture(prefs->setString(kName, "New model")));
    EXPECT_EQ(get(kPath), QStringLiteral("/old/path.gguf"));
    EXPECT_EQ(get(kName), QStringLiteral("Old model"));
    // Reads once more from the file, so that values held in memory cannot hide a loss on disk.
    restart();
    EXPECT_EQ(get(kPath), QStringLiteral("/old/path.gguf"));
    EXPECT_EQ(get(kName), QStringLiteral("Old model"));
}

TEST_F(EncryptedPreferencesTest, FailedPlaintextRemovalIsCleanedUpOnTheNextStart) {
    ASSERT_TRUE(awaitFuture(store->setString(kPath, "/old/plain.gguf")));
    // Refuses any change to the plaintext key, its removal included, while the sealed key can be
    // written.
    store->setWriteHookForTesting([](const QString& key) { return key != kPath; });
    LogCapture log;
    // Success depends on the sealed write; a plaintext copy that could not be removed does not
    // turn it into a failure.
    EXPECT_TRUE(awaitFuture(prefs->setString(kPath, "/new/sealed.gguf")));
    EXPECT_TRUE(store->contains(kPath)) << "the removal failed";
    EXPECT_EQ(get(kPath), QStringLiteral("/new/sealed.gguf"));

    restart();
    // With both forms present and the sealed one readable, migration deletes the plaintext.
    // Sealing it instead would replace the newer "/new/sealed.gguf" with the older
    // "/old/plain.gguf".
    awaitFuture(prefs->migratePlaintext());
    EXPECT_TRUE(log.has("[EncryptedPrefs] Ключ llm_model_path: удалена устаревшая plaintext-копия"));
    EXPECT_EQ(store->keys(), QStringList{kPathEnc});
    EXPECT_EQ(get(kPath), QStringLiteral("/new/sealed.gguf"));

    // A leftover whose encrypted copy does not open is kept.
    ASSERT_TRUE(awaitFuture(store->setString(kName, "/keep/me")));
    ASSERT_TRUE(awaitFuture(store->setString(kNameEnc, QString::fromLatin1(QByteArray(40, 'q').toBase64()))));
    restart();
    awaitFuture(prefs->migratePlaintext());
    // Here the plaintext is the one readable copy, so deleting it would lose the name for good.
    EXPECT_EQ(store->getString(kName), QStringLiteral("/keep/me"));
}

TEST_F(EncryptedPreferencesTest, ReEncryptAllMovesEveryValueToTheNewKey) {
    const QByteArray oldKey = encryption->requireKey();
    const QByteArray newKey(32, '\x07');

    LogCapture log;
    // The statistics hold migrated first, then skipped. Keys with no stored value count in
    // neither, although the start line still reports all 4 keys.
    EXPECT_EQ(awaitFuture(prefs->reEncryptAll(newKey, oldKey)), (ReEncryptPrefsStats{0, 0}));
    EXPECT_TRUE(log.has("[EncryptedPrefs] reEncryptAll: start (4 keys)"));
    EXPECT_TRUE(log.has("[EncryptedPrefs] reEncryptAll: done migrated=0 skipped=0"));

    ASSERT_TRUE(awaitFuture(prefs->setString(kPath, "/sealed.gguf")));
    ASSERT_TRUE(awaitFuture(store->setString(kName, "Plain name")));
    const auto stats = awaitFuture(prefs->reEncryptAll(newKey, oldKey));
    // Both kinds count as migrated: the sealed path is opened with the old key and sealed again,
    // and the plain name is sealed for the first time and its plaintext removed.
    EXPECT_EQ(stats, (ReEncryptPrefsStats{2, 0})) << stats.toString().toStdString();
    EXPECT_EQ(stats.toString(), QStringLiteral("ReEncryptPrefsStats(migrated=2, skipped=0)"));
    EXPECT_EQ(store->keys(), (QStringList{kNameEnc, kPathEnc}));
    EXPECT_EQ(open(kPathEnc, newKey), QStringLiteral("/sealed.gguf"));
    EXPECT_EQ(open(kNameEnc, newKey), QStringLiteral("Plain name"));

    // Running it again: both are already under the new key and stay as they are.
    const auto before = store->getString(kPathEnc);
    log.clear();
    // The old key no longer opens these values, so they are skipped and left untouched. A repeated
    // run therefore does no damage to what is already under the new key.
    EXPECT_EQ(awaitFuture(prefs->reEncryptAll(newKey, oldKey)), (ReEncryptPrefsStats{0, 2}));
    EXPECT_TRUE(log.has("[EncryptedPrefs] reEncryptAll(llm_model_path): decrypt oldKey failed — skip (возможно уже под newKey или corrupted)"));
    EXPECT_EQ(store->getString(kPathEnc), before);
}

TEST_F(EncryptedPreferencesTest, ReEncryptAllRaisesWhenTheStoreCannotTakeTheValue) {
    const QByteArray oldKey = encryption->requireKey();
    ASSERT_TRUE(awaitFuture(prefs->setString(kPath, "/sealed.gguf")));
    const auto before = store->getString(kPathEnc);
    store->setWriteHookForTesting([](const QString&) { return false; });
    // A refused write raises here, whereas setString reports it by returning false. The caller
    // must not go on to drop the old key while a value still depends on it.
    EXPECT_THROW(awaitFuture(prefs->reEncryptAll(QByteArray(32, '\x01'), oldKey)), StateError);
    EXPECT_EQ(store->getString(kPathEnc), before);
    // The keys are passed as arguments and the service keeps its own, so the unchanged value still
    // opens with the old key.
    EXPECT_EQ(get(kPath), QStringLiteral("/sealed.gguf"));
}

}  // namespace

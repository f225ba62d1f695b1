/*
 * Checks a keyring that keeps secrets as files, reading the results back both through its futures
 * and from the file system. The tests work in a sandboxed user directory, which must exist before
 * the keyring because the default folder is derived from AppPaths. They cover the item's path,
 * modes and round trip, then the names it refuses, then a folder that cannot be created.
 */
#include "core/AppPaths.h"
#include "core/Async.h"
#include "platform/linux/FileKeyring.h"
#include "support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

TEST(FileKeyringTest, StoresOwnerOnlyItemsInTheKeysFolder) {
    UserDirsSandbox sandbox;
    FileKeyring keyring;
    EXPECT_EQ(keyring.folder(), AppPaths::keysDir() + "/keyring");
    // Reading before the first write gives no value rather than an error.
    EXPECT_EQ(awaitFuture(keyring.read("encryption_master_key")), std::nullopt);
    EXPECT_TRUE(awaitFuture(keyring.isAvailable()));
    EXPECT_EQ(fileMode(AppPaths::keysDir()), 0700);
    EXPECT_EQ(fileMode(keyring.folder()), 0700);

    awaitFuture(keyring.write("encryption_master_key", "c2VjcmV0"));
    const QString item = keyring.itemPath("encryption_master_key");
    EXPECT_EQ(item, keyring.folder() + "/com.varnel.app.encryption_master_key");
    EXPECT_EQ(fileMode(item), 0600);
    EXPECT_EQ(awaitFuture(keyring.read("encryption_master_key")), QStringLiteral("c2VjcmV0"));

    // Replacing goes through a temporary file; nothing is left behind.
    awaitFuture(keyring.write("encryption_master_key", "bmV3"));
    EXPECT_EQ(awaitFuture(keyring.read("encryption_master_key")), QStringLiteral("bmV3"));
    // QDir::Hidden makes a leftover temporary file show up even if its name starts with a dot.
    EXPECT_EQ(QDir(keyring.folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"com.varnel.app.encryption_master_key"});

    // Surrounding white space is dropped; an empty item reads as none.
    ASSERT_TRUE(writeFile(item, "  bmV3\n"));
    EXPECT_EQ(awaitFuture(keyring.read("encryption_master_key")), QStringLiteral("bmV3"));
    ASSERT_TRUE(writeFile(item, "\n"));
    EXPECT_EQ(awaitFuture(keyring.read("encryption_master_key")), std::nullopt);
}

TEST(FileKeyringTest, AccountNamesCannotLeaveTheFolder) {
    UserDirsSandbox sandbox;
    FileKeyring keyring;
    for (const char* bad : {"../escape", "a/b", "", ".hidden", "white space"}) {
        // A refused name has an empty path; write reports it by throwing, while read answers as if
        // the item were missing.
        EXPECT_TRUE(keyring.itemPath(bad).isEmpty()) << bad;
        EXPECT_THROW(awaitFuture(keyring.write(bad, "x")), KeyringError) << bad;
        EXPECT_EQ(awaitFuture(keyring.read(bad)), std::nullopt) << bad;
    }
    EXPECT_FALSE(QFileInfo::exists(AppPaths::keysDir() + "/escape"));
}

TEST(FileKeyringTest, UnusableFolderIsNotAvailable) {
    UserDirsSandbox sandbox;
    // A regular file as the parent makes creating the folder fail whatever the user's permissions,
    // so this holds for root too.
    ASSERT_TRUE(writeFile(sandbox.path("blocker"), "a file where the folder should be"));
    FileKeyring keyring(sandbox.path("blocker/keyring"));
    EXPECT_FALSE(awaitFuture(keyring.isAvailable()));
    EXPECT_THROW(awaitFuture(keyring.write("encryption_master_key", "x")), KeyringError);
}

}  // namespace

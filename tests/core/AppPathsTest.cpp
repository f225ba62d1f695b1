/*
 * Checks the folder lookups of AppPaths under controlled environment variables, the lookup of the
 * asset folder, and the modes of the directories it creates. Environment, working directory and
 * asset override are process-wide, so the tests set what they depend on before asking for a path.
 * Nothing is created on disk except in the last test, which works in a temporary directory.
 */
#include "core/AppPaths.h"
#include "support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace varnel;
using varnel::test::EnvGuard;

TEST(AppPathsTest, XdgFoldersAndDefaults) {
    EnvGuard env;
    env.set("HOME", QStringLiteral("/home/ada"));
    env.unset("XDG_DATA_HOME");
    env.unset("XDG_CACHE_HOME");
    env.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(AppPaths::dataDir(), QStringLiteral("/home/ada/.local/share/varnel"));
    EXPECT_EQ(AppPaths::cacheDir(), QStringLiteral("/home/ada/.cache/varnel"));
    EXPECT_EQ(AppPaths::configDir(), QStringLiteral("/home/ada/.config/varnel"));
    EXPECT_EQ(AppPaths::logsDir(), QStringLiteral("/home/ada/.local/share/varnel/logs"));
    EXPECT_EQ(AppPaths::runtimeDir(), QStringLiteral("/home/ada/.local/share/varnel/runtime"));
    EXPECT_EQ(AppPaths::sessionsCacheDir(), QStringLiteral("/home/ada/.cache/varnel/sessions"));

    env.set("XDG_DATA_HOME", QStringLiteral("/data/x"));
    // A relative XDG value is ignored, so cacheDir falls back to .cache under HOME, while the
    // absolute data folder above is used with varnel appended.
    env.set("XDG_CACHE_HOME", QStringLiteral("relative/ignored"));
    EXPECT_EQ(AppPaths::dataDir(), QStringLiteral("/data/x/varnel"));
    EXPECT_EQ(AppPaths::cacheDir(), QStringLiteral("/home/ada/.cache/varnel"));
}

TEST(AppPathsTest, UnsetOrEmptyHomeStandsAsTmp) {
    EnvGuard env;
    env.unset("XDG_DATA_HOME");
    env.unset("HOME");
    EXPECT_EQ(AppPaths::home(), QStringLiteral("/tmp"));
    EXPECT_EQ(AppPaths::dataDir(), QStringLiteral("/tmp/.local/share/varnel"));
    // HOME is now present but empty, which must give /tmp just as an unset one does.
    env.set("HOME", QString());
    EXPECT_EQ(AppPaths::home(), QStringLiteral("/tmp"));
}

TEST(AppPathsTest, BuildTreeAssetsComeFromTheExecutableNotTheWorkingDirectory) {
    const QString old = QDir::currentPath();
    // From the root folder, a lookup relative to the working directory could not arrive at the
    // build tree by accident.
    QDir::setCurrent(QStringLiteral("/"));
    // The tree CMake built this program in (the launcher says which).
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("VARNEL_BUILD_DIR"));
    const QString tree = QDir(QString::fromLocal8Bit(qgetenv("VARNEL_BUILD_DIR"))).absolutePath();
    EXPECT_EQ(AppPaths::buildTreeRoot(), tree);
    EXPECT_EQ(AppPaths::assetBaseDir(), tree + QStringLiteral("/assets/"));
    // The override has no trailing slash and assetBaseDir adds it, so callers can append a file
    // name directly.
    AppPaths::setAssetBaseDirOverride(QStringLiteral("/opt/x"));
    EXPECT_EQ(AppPaths::assetBaseDir(), QStringLiteral("/opt/x/"));
    AppPaths::setAssetBaseDirOverride(QString());
    QDir::setCurrent(old);
}

TEST(AppPathsTest, EnsureDirCreatesOwnerOnlyAndLeavesExistingModes) {
    QTemporaryDir tmp;
    const QString nested = tmp.filePath(QStringLiteral("a/b/c"));
    ASSERT_TRUE(AppPaths::ensureDir(nested, 0700));
    EXPECT_EQ(varnel::test::fileMode(nested), 0700);
    // The parents made on the way get the owner-only mode too, not just the last folder.
    EXPECT_EQ(varnel::test::fileMode(tmp.filePath(QStringLiteral("a"))), 0700);
    const QString open = tmp.filePath(QStringLiteral("open"));
    QDir().mkdir(open);
    // This is mode 0705, which differs from the 0700 asked for below, so tightening an existing
    // folder would show.
    QFile::setPermissions(open, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadOther | QFileDevice::ExeOther);
    const int before = varnel::test::fileMode(open);
    ASSERT_TRUE(AppPaths::ensureDir(open, 0700));
    EXPECT_EQ(varnel::test::fileMode(open), before);
}

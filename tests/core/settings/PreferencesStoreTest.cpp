#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/settings/PreferencesStore.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace varnel;
using namespace varnel::test;

namespace {

class PreferencesStoreTest : public ::testing::Test {
protected:
    UserDirsSandbox sandbox;
    QString path = PreferencesStore::defaultFilePath();
};

TEST_F(PreferencesStoreTest, TypedValuesSurviveAReload) {
    EXPECT_EQ(path, sandbox.path(".config/varnel/preferences.json"));
    {
        PreferencesStore store(path);
        EXPECT_TRUE(store.keys().isEmpty());
        EXPECT_TRUE(awaitFuture(store.setBool("b", false)));
        EXPECT_TRUE(awaitFuture(store.setInt("i", -9007199254740993LL)));
        EXPECT_TRUE(awaitFuture(store.setDouble("d", 2.0)));
        EXPECT_TRUE(awaitFuture(store.setString("s", QStringLiteral("путь/к модели.gguf"))));
        EXPECT_TRUE(awaitFuture(store.setString("empty", QString())));
        EXPECT_TRUE(awaitFuture(store.setStringList("l", {"a", "", "б"})));
        EXPECT_TRUE(awaitFuture(store.setString("gone", "x")));
        EXPECT_TRUE(awaitFuture(store.remove("gone")));
        EXPECT_TRUE(awaitFuture(store.remove("never-there")));
    }
    PreferencesStore again(path);
    EXPECT_EQ(again.keys(), (QStringList{"b", "d", "empty", "i", "l", "s"}));
    EXPECT_EQ(again.getBool("b"), false);
    EXPECT_EQ(again.getInt("i"), -9007199254740993LL);
    EXPECT_EQ(again.getDouble("d"), 2.0) << "a whole double stays a double";
    EXPECT_EQ(again.getInt("d"), std::nullopt);
    EXPECT_EQ(again.getString("s"), QStringLiteral("путь/к модели.gguf"));
    EXPECT_EQ(again.getString("empty"), QString());
    EXPECT_EQ(again.getStringList("l"), (QStringList{"a", "", "б"}));
    // Another type reads as none, never as a conversion.
    EXPECT_EQ(again.getString("b"), std::nullopt);
    EXPECT_EQ(again.getBool("i"), std::nullopt);
    EXPECT_EQ(fileMode(path), 0600);
    EXPECT_EQ(fileMode(AppPaths::configDir()), 0700);
    EXPECT_TRUE(QDir(AppPaths::configDir()).entryList({"*.tmp-*"}, QDir::Files).isEmpty());
}

TEST_F(PreferencesStoreTest, DamagedFileIsMovedAsideAndNeverOverwritten) {
    const QByteArray cases[] = {"{\"a\": tru", "[1, 2]", "{\"a\": null}", "{\"a\": {\"nested\": 1}}",
                                "{\"a\": [1, 2]}", "{\"a\": 18446744073709551615}"};
    for (const QByteArray& bytes : cases) {
        QDir(AppPaths::configDir()).removeRecursively();
        ASSERT_TRUE(writeFile(path, bytes));
        LogCapture log;
        PreferencesStore store(path);
        EXPECT_TRUE(store.keys().isEmpty()) << bytes.constData();
        ASSERT_EQ(log.count("[Preferences] WARN damaged preferences file moved aside: "), 1) << bytes.constData();
        const QStringList aside = QDir(AppPaths::configDir()).entryList({"preferences.json.damaged-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readTextFile(AppPaths::configDir() + '/' + aside[0]).toUtf8(), bytes);
        // Writing afterwards makes a fresh file; the damaged copy stays.
        EXPECT_TRUE(awaitFuture(store.setBool("fresh", true)));
        EXPECT_EQ(PreferencesStore(path).getBool("fresh"), true);
        EXPECT_EQ(readTextFile(AppPaths::configDir() + '/' + aside[0]).toUtf8(), bytes);
    }
}

TEST_F(PreferencesStoreTest, FailedWritesChangeNothing) {
    PreferencesStore store(path);
    ASSERT_TRUE(awaitFuture(store.setString("k", "old")));
    const QString before = readTextFile(path);

    store.setWriteHookForTesting([](const QString&) { return false; });
    LogCapture log;
    EXPECT_FALSE(awaitFuture(store.setString("k", "new")));
    EXPECT_FALSE(awaitFuture(store.remove("k")));
    EXPECT_EQ(log.count("[Preferences] ERROR failed to write key=k"), 2);
    EXPECT_EQ(store.getString("k"), QStringLiteral("old"));

    store.setWriteHookForTesting([](const QString&) -> bool { throw StateError("platform store raised"); });
    EXPECT_THROW(awaitFuture(store.setString("k", "new")), StateError);
    EXPECT_EQ(store.getString("k"), QStringLiteral("old"));
    EXPECT_EQ(readTextFile(path), before);

    store.setWriteHookForTesting({});
    EXPECT_THROW(awaitFuture(store.setDouble("nan", std::nan(""))), ArgumentError);
    EXPECT_FALSE(store.contains("nan"));
    EXPECT_EQ(PreferencesStore(path).getString("k"), QStringLiteral("old"));
}

}  // namespace

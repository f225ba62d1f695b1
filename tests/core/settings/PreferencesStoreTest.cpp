#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "core/settings/PreferencesStore.h"
#include "core/startup/CoTask.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>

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
    // Only a file that is not a JSON object at all.
    const QByteArray cases[] = {"{\"a\": tru", "[1, 2]", "", "\"text\""};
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
    ASSERT_TRUE(store.flush());
    const QString before = readTextFile(path);
    ASSERT_TRUE(before.contains("old"));

    store.setWriteHookForTesting([](const QString&) { return false; });
    LogCapture log;
    EXPECT_FALSE(awaitFuture(store.setString("k", "new")));
    EXPECT_FALSE(awaitFuture(store.remove("k")));
    EXPECT_EQ(log.count("[Preferences] ERROR failed to write key=k"), 2);
    EXPECT_EQ(store.getString("k"), QStringLiteral("old"));

    store.setWriteHookForTesting([](const QString&) -> bool { throw StateError("platform store raised"); });
    EXPECT_THROW(awaitFuture(store.setString("k", "new")), StateError);
    EXPECT_EQ(store.getString("k"), QStringLiteral("old"));
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(readTextFile(path), before);

    store.setWriteHookForTesting({});
    EXPECT_THROW(awaitFuture(store.setDouble("nan", std::nan(""))), ArgumentError);
    EXPECT_FALSE(store.contains("nan"));
    EXPECT_EQ(PreferencesStore(path).getString("k"), QStringLiteral("old"));
}

TEST_F(PreferencesStoreTest, OneUnsupportedValueCostsOnlyItsKey) {
    const QByteArray cases[] = {"null", "{\"nested\": 1}", "[1, 2]", "18446744073709551615", "[\"a\", null]"};
    for (const QByteArray& bad : cases) {
        QDir(AppPaths::configDir()).removeRecursively();
        ASSERT_TRUE(writeFile(path, "{\"keep\": true, \"bad\": " + bad + ", \"name\": \"x\"}"));
        LogCapture log;
        PreferencesStore store(path);
        EXPECT_EQ(store.keys(), (QStringList{"keep", "name"})) << bad.constData();
        EXPECT_EQ(store.getBool("keep"), true);
        EXPECT_EQ(log.count("[Preferences] WARN skipping key=bad: unsupported value "), 1) << log.text().toStdString();
        EXPECT_EQ(log.count("damaged"), 0);
        EXPECT_TRUE(QDir(AppPaths::configDir()).entryList({"preferences.json.damaged-*"}, QDir::Files).isEmpty());
        // A later write keeps the skipped value as it was; setting the key replaces it.
        EXPECT_TRUE(awaitFuture(store.setInt("other", 1)));
        ASSERT_TRUE(store.flush());
        const Json onDisk = Json::parse(readTextFile(path).toStdString());
        EXPECT_EQ(onDisk.at("bad"), Json::parse(bad.toStdString())) << bad.constData();
        EXPECT_TRUE(awaitFuture(store.setString("bad", "now text")));
        ASSERT_TRUE(store.flush());
        EXPECT_EQ(PreferencesStore(path).getString("bad"), QStringLiteral("now text"));
    }
}

TEST_F(PreferencesStoreTest, ABurstOfChangesIsCoalescedAndTheLatestStateLandsLast) {
    PreferencesStore store(path);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(awaitFuture(store.setInt("n", i)));  // in memory at once
        EXPECT_EQ(store.getInt("n"), i);
    }
    ASSERT_TRUE(store.flush());
    EXPECT_LT(store.writesForTesting(), 10) << "one burst, a handful of writes";
    EXPECT_EQ(PreferencesStore(path).getInt("n"), 999);
    // Changes spread over loop turns: each turn's change is written, the last one last.
    for (int i = 0; i < 20; ++i) {
        store.setInt("n", 1000 + i);
        awaitFuture(delayMs(1));
    }
    // The worker gets there on its own (read straight from the file: opening
    // a second store would flush this one).
    const auto onDisk = [this]() -> qint64 {
        try {
            return Json::parse(readTextFile(path).toStdString()).at("n").get<qint64>();
        } catch (const std::exception&) {
            return -1;
        }
    };
    for (int turn = 0; turn < 1000 && onDisk() != 1019; ++turn) awaitFuture(delayMs(10));
    EXPECT_EQ(onDisk(), 1019) << "written without an explicit flush";
    // The destructor flushes what is pending.
    {
        PreferencesStore other(path);
        other.setString("last", "written by the destructor");
    }
    EXPECT_EQ(PreferencesStore(path).getString("last"), QStringLiteral("written by the destructor"));
}

TEST_F(PreferencesStoreTest, AWriteTheDiskRefusesIsLoggedAndTheChangeKept) {
    // The config folder cannot be created: a file stands in its parent's place.
    ASSERT_TRUE(writeFile(sandbox.path("blocked"), "x"));
    const QString blockedPath = sandbox.path("blocked/varnel/preferences.json");
    PreferencesStore store(blockedPath);
    LogCapture log;
    EXPECT_TRUE(awaitFuture(store.setString("k", "v")));
    EXPECT_FALSE(store.flush());
    EXPECT_EQ(store.getString("k"), QStringLiteral("v")) << "memory keeps the change for the next try";
    EXPECT_GE(log.count("[Preferences] ERROR failed to write " + blockedPath), 1) << log.text().toStdString();
    // Once the disk takes it, the next write carries everything.
    ASSERT_TRUE(QFile::remove(sandbox.path("blocked")));
    EXPECT_TRUE(awaitFuture(store.setString("k2", "v2")));
    ASSERT_TRUE(store.flush());
    PreferencesStore again(blockedPath);
    EXPECT_EQ(again.getString("k"), QStringLiteral("v"));
    EXPECT_EQ(again.getString("k2"), QStringLiteral("v2"));
}

// The worker's write fails (not flush's own): the change must still reach the
// disk, at quit and, while the program runs, by the retry after a back-off.
TEST_F(PreferencesStoreTest, AWriteTheWorkerFailedIsRetriedAndWrittenAtQuit) {
    ASSERT_TRUE(writeFile(sandbox.path("blocked"), "x"));
    const QString blockedPath = sandbox.path("blocked/varnel/preferences.json");
    const auto workerFailed = [](PreferencesStore& store) {
        for (int turn = 0; turn < 2000 && store.writesForTesting() == 0; ++turn) awaitFuture(delayMs(5));
        return store.writesForTesting() > 0;
    };
    {
        LogCapture log;
        PreferencesStore store(blockedPath);
        EXPECT_TRUE(awaitFuture(store.setString("k", "at quit")));
        ASSERT_TRUE(workerFailed(store)) << "the worker's write never finished";
        EXPECT_GE(log.count("[Preferences] ERROR failed to write " + blockedPath), 1) << log.text().toStdString();
        ASSERT_TRUE(QFile::remove(sandbox.path("blocked")));
        // Leaving the scope is the quit: the destructor's flush, no loop turn before it.
    }
    EXPECT_EQ(PreferencesStore(blockedPath).getString("k"), QStringLiteral("at quit"));

    ASSERT_TRUE(QDir(sandbox.path("blocked")).removeRecursively());
    ASSERT_TRUE(writeFile(sandbox.path("blocked"), "x"));
    PreferencesStore store(blockedPath);
    EXPECT_TRUE(awaitFuture(store.setString("k", "by the retry")));
    ASSERT_TRUE(workerFailed(store));
    ASSERT_TRUE(QFile::remove(sandbox.path("blocked")));
    // No further change and no flush: only the retry can write it.
    const auto onDisk = [&]() {
        try {
            return fromStd(Json::parse(readTextFile(blockedPath).toStdString()).at("k").get<std::string>());
        } catch (const std::exception&) {
            return QString();
        }
    };
    for (int turn = 0; turn < 3000 && onDisk().isEmpty(); ++turn) awaitFuture(delayMs(10));
    EXPECT_EQ(onDisk(), QStringLiteral("by the retry"));
}

// A real process writing as fast as it can is killed with SIGKILL at
// different moments: the file is always a valid JSON object holding a state
// that was set. Each round kills only once a write of that run has landed
// (on a busy disk an fsync can outlast hundreds of turns), so every round
// also shows that the burst reached the disk.
TEST_F(PreferencesStoreTest, KillNineDuringABurstNeverBreaksTheFile) {
    {
        PreferencesStore first(path);
        first.setInt("a", 0);
        first.setInt("b", 0);
    }
    // The writes finished by the last complete "[burst] <n> written=<w>" line.
    const auto writtenSoFar = [](const QByteArray& out) {
        const qsizetype end = out.lastIndexOf('\n');
        if (end < 0) return 0;
        const qsizetype at = out.lastIndexOf("written=", end);
        return at < 0 ? 0 : out.mid(at + 8, end - at - 8).toInt();
    };
    qint64 lastSeen = 0;
    for (int round = 1; round <= 6; ++round) {
        QProcess burst;
        burst.setProcessChannelMode(QProcess::MergedChannels);
        burst.start(buildPath(PREFS_BURST_HOST), {path});
        ASSERT_TRUE(burst.waitForStarted(5000));
        // Killed after a different number of turns each round.
        const QByteArray wanted = "[burst] ";
        int lines = 0;
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while ((lines < round || writtenSoFar(out) < 1) && t.elapsed() < 30000) {
            burst.waitForReadyRead(100);
            out += burst.readAll();
            lines = static_cast<int>(out.count(wanted));
        }
        ASSERT_GE(lines, round) << out.constData();
        ASSERT_GE(writtenSoFar(out), 1) << out.right(400).constData();
        ::kill(static_cast<pid_t>(burst.processId()), SIGKILL);
        ASSERT_TRUE(burst.waitForFinished(5000));

        const QString text = readTextFile(path);
        ASSERT_FALSE(text.isEmpty()) << "round " << round;
        Json doc;
        ASSERT_NO_THROW(doc = Json::parse(text.toStdString())) << text.toStdString();
        ASSERT_TRUE(doc.is_object());
        const qint64 a = doc.at("a").get<qint64>();
        const qint64 b = doc.at("b").get<qint64>();
        EXPECT_TRUE(a == b || a == b + 1) << "a=" << a << " b=" << b;
        EXPECT_GT(a, lastSeen) << "each run starts from what the last one left and lands a later state";
        lastSeen = a;
        // And the store reads it back as it stands.
        EXPECT_EQ(PreferencesStore(path).getInt("a"), a);
    }
}

}  // namespace

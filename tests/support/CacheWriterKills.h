#pragma once

// Kills a child that rewrites a cache file over and over (a disabled case of
// the running test program), with SIGKILL, as soon as a write is under way,
// and checks that the cache is each time one of the two bodies whole.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>

namespace varnel::test {

// A write under way: another file beside the cache, or a cache of neither size.
inline bool cacheWriteInProgress(const QString& folder, const QString& cacheName, qint64 sizeA, qint64 sizeB) {
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
        if (f.fileName() != cacheName) return true;
        if (f.size() != sizeA && f.size() != sizeB) return true;
    }
    return false;
}

// Six rounds: the child case `childFilter` started with `env` added; after
// its first "written 1" line it is killed as soon as the folder shows the
// next write (or after 3 s); then the cache must be a or b whole and
// `afterKill` (may be empty) checks more. Expects at least one kill inside
// a write.
inline void killCacheWriters(const QString& childFilter, const QMap<QString, QString>& env, const QString& folder,
                             const QString& cacheName, const QByteArray& a, const QByteArray& b,
                             const std::function<void()>& afterKill = {}) {
    const QString cache = folder + u'/' + cacheName;
    int midWrite = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // What an earlier kill left beside the cache (a temporary file) goes first.
        for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
            if (f.fileName() != cacheName) QFile::remove(f.filePath());
        }
        QProcess child;
        QProcessEnvironment childEnv = QProcessEnvironment::systemEnvironment();
        for (auto it = env.begin(); it != env.end(); ++it) childEnv.insert(it.key(), it.value());
        child.setProcessEnvironment(childEnv);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + childFilter});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray out;
        while (!out.contains("written 1\n") && child.state() == QProcess::Running) {
            child.waitForReadyRead(200);
            out += child.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("written 1\n")) << child.readAllStandardError().toStdString();
        QElapsedTimer clock;
        clock.start();
        bool caught = false;
        while (!(caught = cacheWriteInProgress(folder, cacheName, a.size(), b.size())) && clock.elapsed() < 3000) {
        }
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        midWrite += caught;
        ASSERT_TRUE(child.waitForFinished(20000));
        QFile f(cache);
        const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        EXPECT_TRUE(bytes == a || bytes == b) << "a torn cache file of " << bytes.size() << " bytes";
        if (afterKill) afterKill();
    }
    EXPECT_GT(midWrite, 0) << "no kill landed inside a write";
}

}  // namespace varnel::test

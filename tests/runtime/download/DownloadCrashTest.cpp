// A child process downloading from a slow loopback server is killed with
// SIGKILL at random points: the target is never there unless it is whole and
// verified, and a new run finishes from the partial file.
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <random>

using namespace varnel;
using namespace varnel::test;

namespace {

QByteArray crashFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(DownloadCrash, KilledChildrenNeverLeaveAPartialTarget) {
    const qint64 size = 3 * 1024 * 1024;
    const QByteArray body = LoopbackHttpServer::patternBytes(0, size);
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
    LoopbackHttpServer server;
    LoopbackHttpServer::Response slow;
    slow.generatedSize = size;
    slow.contentType = "application/octet-stream";
    slow.range = LoopbackHttpServer::RangeMode::honoured;
    slow.trickleBytes = 48 * 1024;
    slow.trickleIntervalMs = 10;
    server.serve("/slow.bin", slow);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Kill points by bytes on disk, so a slow start (a sanitizer build)
    // moves nothing; short of the end, since the component downloader empties
    // a .partial that has reached the full size and starts over.
    std::uniform_int_distribution<qint64> killAtBytes(1, size * 3 / 4);

    for (const QString& kind : {QStringLiteral("model"), QStringLiteral("component")}) {
        SCOPED_TRACE(kind.toStdString());
        QTemporaryDir dir;
        const QString where = kind == u"model" ? dir.filePath("models") : dir.filePath("libkite.so");
        const QString target = kind == u"model" ? dir.filePath("models/model.bin") : where;
        const QString partial = kind == u"model" ? target + ".part" : target + ".partial";
        const QStringList args = {kind, server.url("/slow.bin"), where, QString::number(size), sha};
        const qsizetype firstRequest = server.requests().size();
        auto start = [&] {
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p->start(buildPath(VARNEL_DOWNLOAD_CHILD), args);
            EXPECT_TRUE(p->waitForStarted(5000));
            return p;
        };
        int kills = 0;
        for (int round = 0; round < 8 && !QFile::exists(target); ++round) {
            auto child = start();
            const qint64 at = killAtBytes(random);
            pumpUntil([&] { return QFileInfo(partial).size() >= at || child->state() == QProcess::NotRunning; }, 20000, 2);
            if (child->state() != QProcess::NotRunning) {
                ::kill(pid_t(child->processId()), SIGKILL);
                ++kills;
            }
            ASSERT_TRUE(pumpUntil([&] { return child->state() == QProcess::NotRunning; }, 10000));
            if (QFile::exists(target)) {
                EXPECT_EQ(crashFile(target), body) << "a target appears only whole and verified (round " << round << ")";
            }
        }
        EXPECT_GT(kills, 0);
        auto last = start();
        ASSERT_TRUE(pumpUntil([&] { return last->state() == QProcess::NotRunning; }, 30000));
        EXPECT_EQ(last->exitCode(), 0);
        EXPECT_EQ(crashFile(target), body);
        bool resumed = false;
        for (const QByteArray& range : server.rangeHeaders().mid(firstRequest)) resumed = resumed || !range.isEmpty();
        EXPECT_TRUE(resumed) << "a later run goes on from the partial file";
    }
}

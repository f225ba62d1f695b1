#pragma once

// A loopback HTTP server on a thread and event loop of its own, serving one
// generated body (Range honoured), so a benchmark's main loop only ever
// measures the client side.
#include "support/LoopbackHttpServer.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>

namespace varnel::bench {

struct LoopbackServerThread {
    std::unique_ptr<QThread> thread;
    std::atomic<quint16> port{0};
    std::atomic<bool> stop{false};
    QByteArray path;
    qint64 size;

    LoopbackServerThread(qint64 bodySize, QByteArray servedPath = "/big.bin") : path(std::move(servedPath)), size(bodySize) {
        // A QThread, so its event dispatcher exists before the server listens.
        thread.reset(QThread::create([this] {
            varnel::test::LoopbackHttpServer server;
            varnel::test::LoopbackHttpServer::Response r;
            r.generatedSize = size;
            r.contentType = "application/octet-stream";
            r.range = varnel::test::LoopbackHttpServer::RangeMode::honoured;
            server.serve(path, r);
            port = server.port();
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (stop) loop.quit();
            });
            poll.start(50);
            loop.exec();
        }));
        thread->start();
        while (!port) QThread::msleep(5);
    }
    ~LoopbackServerThread() {
        stop = true;
        thread->wait();
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port.load()); }
    QString url() const { return baseUrl() + QString::fromLatin1(path); }
    // The SHA-256 of the served body, in lower-case hex.
    QString sha256Hex() const {
        QCryptographicHash hasher(QCryptographicHash::Sha256);
        for (qint64 at = 0; at < size; at += 8 << 20) {
            hasher.addData(varnel::test::LoopbackHttpServer::patternBytes(at, std::min<qint64>(8 << 20, size - at)));
        }
        return QString::fromLatin1(hasher.result().toHex());
    }
};

}  // namespace varnel::bench

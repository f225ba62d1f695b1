// One manifest exchange over a loopback server, then the end of the
// application, for the test of what the exchange leaves running at exit.
//   runtime_manifest_fetch_exit_child answered|in-flight
// answered: the server answers and the application ends as soon as the
// exchange's future is finished; in-flight: the server reads the request and
// never answers, and the application ends while the exchange waits.
// Prints one line "network threads after the application: N" (the threads of
// Qt's HTTP client still there 10 s after the QCoreApplication is gone) and
// exits 0, or 2 on a usage error or a server that did not start.
#include "runtime/ManifestHttpFetcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdio>
#include <unistd.h>

using namespace varnel;

namespace {

// Threads of this process whose name is the one Qt gives the network
// manager's HTTP thread (cut to the kernel's 15 characters).
int networkThreads() {
    int n = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed().startsWith("QNetworkAccess")) ++n;
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const QByteArray mode = argc == 2 ? QByteArray(argv[1]) : QByteArray();
    if (mode != "answered" && mode != "in-flight") {
        std::fprintf(stderr, "usage: %s answered|in-flight\n", argv[0]);
        return 2;
    }
    {
        QCoreApplication app(argc, argv);
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost)) {
            std::fprintf(stderr, "no loopback server: %s\n", qPrintable(server.errorString()));
            return 2;
        }
        bool requestRead = false;
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            QTcpSocket* socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                if (!socket->readAll().contains("\r\n\r\n")) return;
                requestRead = true;
                if (mode == "answered") {
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                                  "Connection: close\r\n\r\n{}");
                    socket->disconnectFromHost();
                }
            });
        });
        const QFuture<ManifestFetchResponse> exchange = ManifestHttpFetcher::get(
            QStringLiteral("http://127.0.0.1:%1/manifest.json").arg(server.serverPort()), 600000);
        // Served until the exchange is where the mode ends the application;
        // no event is handled after that.
        while (mode == "answered" ? !exchange.isFinished() : !requestRead) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    // A thread Qt has joined may still be leaving the kernel for a moment;
    // one still running its event loop never goes.
    QElapsedTimer guard;
    guard.start();
    int left = networkThreads();
    while (left > 0 && guard.elapsed() < 10000) {
        ::usleep(1000);
        left = networkThreads();
    }
    std::printf("network threads after the application: %d\n", left);
    std::fflush(stdout);
    return 0;
}

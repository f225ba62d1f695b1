#include "support/LoopbackHttpServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <stdexcept>

namespace varnel::test {

namespace {

QByteArray httpReasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// The request head, once it is complete in the buffer.
bool parseHttpHead(const QByteArray& buffer, LoopbackHttpServer::Request* request) {
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return false;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request->method = first.value(0);
    request->path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0) continue;
        request->headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    return true;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() {
    if (!server_.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("loopback HTTP server: cannot listen: " + server_.errorString().toStdString());
    }
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
}

LoopbackHttpServer::~LoopbackHttpServer() { *alive_ = false; }

quint16 LoopbackHttpServer::port() const { return server_.serverPort(); }

QString LoopbackHttpServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

QString LoopbackHttpServer::url(const QString& path) const { return baseUrl() + path; }

void LoopbackHttpServer::serve(const QByteArray& path, Response response) { responses_.insert(path, std::move(response)); }

void LoopbackHttpServer::setHandler(Handler handler) { handler_ = std::move(handler); }

LoopbackHttpServer::Response LoopbackHttpServer::respond(const Request& request) {
    if (handler_) return handler_(request);
    auto it = responses_.find(request.path);
    if (it != responses_.end()) return *it;
    Response missing;
    missing.status = 404;
    missing.body = "not found";
    missing.contentType = "text/plain";
    return missing;
}

void LoopbackHttpServer::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // The socket belongs to the server object, so it goes with it.
        auto buffer = std::make_shared<QByteArray>();
        auto answered = std::make_shared<bool>(false);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, answered, alive = alive_] {
            buffer->append(socket->readAll());
            Request request;
            if (*answered || !parseHttpHead(*buffer, &request)) return;
            *answered = true;
            requests_ << request;
            const Response response = respond(request);
            QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + httpReasonPhrase(response.status) +
                              "\r\nContent-Length: " + QByteArray::number(response.body.size()) + "\r\n";
            if (!response.contentType.isEmpty()) head += "Content-Type: " + response.contentType + "\r\n";
            head += "Connection: close\r\n\r\n";
            const QByteArray whole = head + response.body;
            QPointer<QTcpSocket> guarded(socket);
            auto send = [guarded, whole] {
                if (!guarded || guarded->state() != QAbstractSocket::ConnectedState) return;
                guarded->write(whole);
                guarded->disconnectFromHost();  // after the bytes are written
            };
            if (response.headerDelayMs > 0) {
                QTimer::singleShot(response.headerDelayMs, socket, [send, alive] {
                    if (*alive) send();
                });
            } else {
                send();
            }
        });
    }
}

}  // namespace varnel::test

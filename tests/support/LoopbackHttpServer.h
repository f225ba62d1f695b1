#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QTcpServer>
#include <functional>
#include <memory>

namespace varnel::test {

// A small HTTP/1.1 server on 127.0.0.1 with a port of its own, served by the
// calling thread's event loop. Each request gets one response (with
// "Connection: close"): a chosen status, content type and body, optionally
// after a delay before the headers. Paths without a response get 404.
class LoopbackHttpServer {
public:
    struct Request {
        QByteArray method;
        QByteArray path;                     // with the query, as sent
        QMap<QByteArray, QByteArray> headers;  // names in lower case
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";  // empty: no content-type header
        int headerDelayMs = 0;
    };
    using Handler = std::function<Response(const Request&)>;

    // Listens at once; throws std::runtime_error when it cannot.
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    quint16 port() const;
    // "http://127.0.0.1:<port>", and that followed by a path ("/a/b").
    QString baseUrl() const;
    QString url(const QString& path) const;

    // The response for one path (replacing an earlier one).
    void serve(const QByteArray& path, Response response);
    // Answers every request instead of the per-path responses.
    void setHandler(Handler handler);

    // Every request received so far, in order.
    const QList<Request>& requests() const { return requests_; }

private:
    void accept();
    Response respond(const Request& request);

    QTcpServer server_;
    QMap<QByteArray, Response> responses_;
    Handler handler_;
    QList<Request> requests_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace varnel::test

#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QTcpServer>
#include <functional>
#include <memory>

namespace varnel::test {

struct LoopbackExchange;

// A small HTTP/1.1 server on 127.0.0.1 with a port of its own, served by the
// calling thread's event loop. Each request gets one response (with
// "Connection: close"): a chosen status, content type and body, optionally
// after a delay before the headers. Paths without a response get 404.
//
// For downloads a response can also honour or mishandle a "Range: bytes=N-"
// request (see RangeMode), serve a large generated body without holding it
// (generatedSize, patternBytes), and misbehave on the way: trickle slowly,
// stall for good after k body bytes, or close after k bytes of a larger
// Content-Length. The body is written piece by piece as the socket drains.
//
// Qt's HTTP client sends a GET again, on a new connection, when the server
// closes the connection before the client has begun to read the answer. A
// busy machine makes that likely for an answer cut short, which closes at
// once. That repeat is the transport's, not the caller's: the next request
// for the path of a cut answer, with the same method and headers, gets the
// same answer and stays out of requests(), until serve() or setHandler()
// gives the path another. (The callers here resume a cut download with a
// Range header, so their own next request differs.)
class LoopbackHttpServer {
public:
    struct Request {
        QByteArray method;
        QByteArray path;                     // with the query, as sent
        QMap<QByteArray, QByteArray> headers;  // names in lower case
    };

    // What a response does with a request's "Range: bytes=N-" header. Without
    // that header every mode but `plain` answers 200 with the whole body.
    enum class RangeMode {
        plain,               // the status and body as given, Range or not
        honoured,            // 206 from N with "Content-Range: bytes N-<last>/<size>" (416 when N >= size)
        ignored,             // 200 with the whole body
        otherOffset,         // 206 from rangeStart, with a correct Content-Range for that start
        withoutContentRange  // 206 from N, no Content-Range header
    };

    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";  // empty: no content-type header
        int headerDelayMs = 0;

        RangeMode range = RangeMode::plain;
        qint64 rangeStart = 0;        // otherOffset: where the 206 body begins
        qint64 generatedSize = -1;    // >= 0: the body is patternBytes(0, generatedSize) instead of `body`
        bool omitContentLength = false;
        bool chunked = false;         // "Transfer-Encoding: chunked", no Content-Length
        qint64 stallAfterBytes = -1;     // >= 0: send that many body bytes, then nothing, keeping the connection
        qint64 truncateAfterBytes = -1;  // >= 0: send that many body bytes, then close
        int trickleBytes = 0;            // > 0: pieces of this size...
        int trickleIntervalMs = 0;       // ...this far apart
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
    // The "range" header of every request so far, in order (empty when a
    // request had none).
    QList<QByteArray> rangeHeaders() const;
    // Body bytes written to clients so far, all responses together.
    qint64 bodyBytesSent() const { return *bodyBytesSent_; }

    // The bytes of a generated body: a fixed pattern that no short period
    // repeats, so a misplaced piece changes the digest.
    static QByteArray patternBytes(qint64 offset, qint64 length);

private:
    void accept();
    Response respond(const Request& request);
    std::shared_ptr<LoopbackExchange> cutExchangeRepeatedBy(const Request& request) const;

    QTcpServer server_;
    QMap<QByteArray, Response> responses_;
    Handler handler_;
    QList<Request> requests_;
    QMap<QByteArray, std::shared_ptr<LoopbackExchange>> lastExchanges_;  // the last answer per path
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<qint64> bodyBytesSent_ = std::make_shared<qint64>(0);
};

}  // namespace varnel::test

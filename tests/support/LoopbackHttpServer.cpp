/*
 * Runs a small HTTP server on the loopback address that can misbehave on request: delayed heads,
 * trickled, stalled or truncated bodies, and odd answers to ranges. Each connection gathers bytes
 * until the request head is complete, picks a response, sends the head and then lets a body writer
 * feed the socket as it drains. The last exchange for each path is remembered, so a request
 * repeated after a cut answer gets that answer again without being logged. Everything is driven by
 * Qt signals and timers, so the event loop has to run.
 */
#include "support/LoopbackHttpServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <stdexcept>

namespace varnel::test {

// One request and its response, and whether the server cut that answer
// short by closing the connection.
struct LoopbackExchange {
    LoopbackHttpServer::Request request;
    LoopbackHttpServer::Response response;
    bool cut = false;
};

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
    // Until the blank line has arrived the request stays untouched, and the caller tries again
    // with more bytes.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return false;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request->method = first.value(0);
    request->path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Skips lines with no colon or with an empty name.
        if (colon <= 0) continue;
        // Names are stored in lower case, so lookups must use lower case too; trimming also drops
        // the carriage return left by splitting at line feeds.
        request->headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    return true;
}

// N of "bytes=N-", or -1.
qint64 loopbackRangeStart(const LoopbackHttpServer::Request& request) {
    const QByteArray range = request.headers.value("range");
    if (!range.startsWith("bytes=") || !range.endsWith('-')) return -1;
    bool ok = false;
    // For "bytes=100-" the size is 10, so 3 characters from index 6 give 100. Closed ranges such
    // as "bytes=0-99" and suffix ranges such as "bytes=-5" were turned away above.
    const qint64 n = range.mid(6, range.size() - 7).toLongLong(&ok);
    return ok && n >= 0 ? n : -1;
}

// A random block of a length no power of two divides, repeated: the pattern
// of generated bodies.
const QByteArray& loopbackPatternBlock() {
    static const QByteArray block = [] {
        // The length is 1 MiB plus 7, so data misplaced by exactly 1 MiB does not line up with the
        // pattern again.
        QByteArray b(1048583, Qt::Uninitialized);
        // A fixed start gives the same bytes on every run; it must not be zero, since shifts and
        // XOR would then yield only zeros.
        quint64 x = 0x9E3779B97F4A7C15ull;
        for (qsizetype i = 0; i < b.size(); ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b[i] = char(x >> 56);
        }
        return b;
    }();
    return block;
}

// Writes one response's body as the socket drains, with the response's
// trickle, stall and truncation.
struct LoopbackBodyWriter : std::enable_shared_from_this<LoopbackBodyWriter> {
    QPointer<QTcpSocket> socket;
    LoopbackHttpServer::Response response;
    qint64 pos = 0;       // next byte of the whole body
    qint64 limit = 0;     // where this response stops sending
    // False for a stalled response, which keeps the connection open after its last byte.
    bool closeAtLimit = true;
    std::shared_ptr<qint64> counter;
    std::shared_ptr<bool> alive;
    std::shared_ptr<LoopbackExchange> exchange;
    bool waiting = false;  // a trickle timer is pending
    bool ended = false;    // the last chunk is written

    QByteArray bytes(qint64 at, qint64 n) const {
        if (response.generatedSize >= 0) return LoopbackHttpServer::patternBytes(at, n);
        return response.body.mid(at, n);
    }

    // Entered from the first send, from each bytesWritten signal and from the trickle timer; while
    // a timer is pending the other calls return, so they cannot speed up the trickle.
    void pump() {
        if (!*alive || !socket || socket->state() != QAbstractSocket::ConnectedState || waiting) return;
        const qint64 piece = response.trickleBytes > 0 ? response.trickleBytes : 256 * 1024;
        // Holds the socket's backlog to about 1 MiB; when it drains, bytesWritten calls this again
        // and the loop goes on from pos.
        while (pos < limit && socket->bytesToWrite() < 1024 * 1024) {
            const qint64 n = std::min(piece, limit - pos);
            // A chunk starts with its size in hexadecimal: a full 256 KiB piece is announced as
            // "40000".
            if (response.chunked) socket->write(QByteArray::number(n, 16) + "\r\n");
            socket->write(bytes(pos, n));
            if (response.chunked) socket->write("\r\n");
            pos += n;
            *counter += n;
            // The final piece sets no timer, so the code below can close at once.
            if (response.trickleBytes > 0 && pos < limit) {
                waiting = true;
                auto self = shared_from_this();
                QTimer::singleShot(response.trickleIntervalMs, socket, [self] {
                    self->waiting = false;
                    self->pump();
                });
                return;
            }
        }
        if (pos >= limit && closeAtLimit) {
            if (response.chunked && !ended) socket->write("0\r\n\r\n");
            ended = true;
            // Set only here, so an answer that stalls, or whose client leaves early, does not
            // count as cut.
            exchange->cut = response.truncateAfterBytes >= 0;
            socket->disconnectFromHost();
        }  // after the bytes are written
    }
};

}  // namespace

// The byte at an offset does not depend on how the body is split, so a resumed download can be
// compared with the whole. With a block of 1048583 bytes, offset 1048580 and length 10 copy 3
// bytes from the block's end, then 7 from its start.
QByteArray LoopbackHttpServer::patternBytes(qint64 offset, qint64 length) {
    const QByteArray& block = loopbackPatternBlock();
    QByteArray out(length, Qt::Uninitialized);
    qint64 done = 0;
    while (done < length) {
        const qint64 at = (offset + done) % block.size();
        const qint64 n = std::min(length - done, qint64(block.size()) - at);
        std::copy_n(block.constData() + at, n, out.data() + done);
        done += n;
    }
    return out;
}

LoopbackHttpServer::LoopbackHttpServer() {
    // Port 0 lets the system pick a free port, which port() then reports.
    if (!server_.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("loopback HTTP server: cannot listen: " + server_.errorString().toStdString());
    }
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
}

// Runs before the members are destroyed; writers and delayed sends share this flag and stop once
// it is false.
LoopbackHttpServer::~LoopbackHttpServer() { *alive_ = false; }

quint16 LoopbackHttpServer::port() const { return server_.serverPort(); }

QString LoopbackHttpServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

QString LoopbackHttpServer::url(const QString& path) const { return baseUrl() + path; }

void LoopbackHttpServer::serve(const QByteArray& path, Response response) { responses_.insert(path, std::move(response)); }

void LoopbackHttpServer::setHandler(Handler handler) { handler_ = std::move(handler); }

// One entry per logged request, empty where no Range header came; repeats of a cut exchange are
// not in it.
QList<QByteArray> LoopbackHttpServer::rangeHeaders() const {
    QList<QByteArray> out;
    for (const Request& r : requests_) out << r.headers.value("range");
    return out;
}

// A handler, once set, answers everything and the served paths are ignored. Otherwise the path
// must match exactly, query string included.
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

// A resume after a cut normally adds or changes its Range header, so the headers differ and it
// counts as a new request; only an identical one is a repeat.
std::shared_ptr<LoopbackExchange> LoopbackHttpServer::cutExchangeRepeatedBy(const Request& request) const {
    const std::shared_ptr<LoopbackExchange> last = lastExchanges_.value(request.path);
    if (!last || !last->cut || last->request.method != request.method || last->request.headers != request.headers) return {};
    return last;
}

void LoopbackHttpServer::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // The socket belongs to the server object, so it goes with it.
        auto buffer = std::make_shared<QByteArray>();
        // One answer per connection: bytes arriving after the head are buffered but start no
        // second response.
        auto answered = std::make_shared<bool>(false);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, answered, alive = alive_] {
            buffer->append(socket->readAll());
            Request request;
            if (*answered || !parseHttpHead(*buffer, &request)) return;
            *answered = true;
            Response response;
            if (const auto repeated = cutExchangeRepeatedBy(request)) {
                response = repeated->response;
            } else {
                requests_ << request;
                response = respond(request);
            }
            auto exchange = std::make_shared<LoopbackExchange>();
            exchange->request = request;
            exchange->response = response;
            // The writer gets this same object and marks it cut later, which the next request for
            // the path then sees.
            lastExchanges_[request.path] = exchange;

            const qint64 size = response.generatedSize >= 0 ? response.generatedSize : response.body.size();
            const qint64 asked = loopbackRangeStart(request);
            int status = response.status;
            qint64 from = 0;
            QByteArray contentRange;
            // Plain mode keeps the configured status and ignores Range; the other modes choose the
            // status themselves, starting from 200.
            if (response.range != RangeMode::plain) {
                status = 200;
                if (asked >= 0 && response.range == RangeMode::honoured) {
                    if (asked >= size) {
                        status = 416;
                        // Starting at the end leaves the 416 answer without a body.
                        from = size;
                        contentRange = "bytes */" + QByteArray::number(size);
                    } else {
                        status = 206;
                        from = asked;
                    }
                } else if (asked >= 0 && response.range == RangeMode::otherOffset) {
                    status = 206;
                    from = std::min(response.rangeStart, size);
                } else if (asked >= 0 && response.range == RangeMode::withoutContentRange) {
                    status = 206;
                    from = std::min(asked, size);
                }
                if (status == 206 && response.range != RangeMode::withoutContentRange) {
                    // With 1000 bytes and "bytes=400-" in honoured mode this gives "bytes
                    // 400-999/1000", and the Content-Length below is 600.
                    contentRange = "bytes " + QByteArray::number(from) + '-' + QByteArray::number(size - 1) + '/' +
                                   QByteArray::number(size);
                }
            }
            QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + httpReasonPhrase(status) + "\r\n";
            if (response.chunked) head += "Transfer-Encoding: chunked\r\n";
            // Announces all the remaining bytes even when the body will be truncated or stalled,
            // so the client can tell that some are missing.
            if (!response.omitContentLength && !response.chunked) head += "Content-Length: " + QByteArray::number(size - from) + "\r\n";
            if (!contentRange.isEmpty()) head += "Content-Range: " + contentRange + "\r\n";
            if (!response.contentType.isEmpty()) head += "Content-Type: " + response.contentType + "\r\n";
            head += "Connection: close\r\n\r\n";

            auto writer = std::make_shared<LoopbackBodyWriter>();
            writer->socket = socket;
            writer->response = response;
            writer->pos = from;
            writer->limit = size;
            // A stall wins over a truncation if both are set. Both count from the first byte sent:
            // from 400 with a limit of 100 sends bytes 400 to 499.
            if (response.stallAfterBytes >= 0) {
                writer->limit = std::min(size, from + response.stallAfterBytes);
                writer->closeAtLimit = false;
            } else if (response.truncateAfterBytes >= 0) {
                writer->limit = std::min(size, from + response.truncateAfterBytes);
            }
            writer->counter = bodyBytesSent_;
            writer->alive = alive;
            writer->exchange = exchange;
            // This connection keeps the writer alive as long as the socket; the writer holds only
            // a guarded pointer back, so neither keeps the other forever.
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [writer] { writer->pump(); });
            QPointer<QTcpSocket> guarded(socket);
            auto send = [guarded, head, writer] {
                // The client may have hung up during the header delay.
                if (!guarded || guarded->state() != QAbstractSocket::ConnectedState) return;
                guarded->write(head);
                writer->pump();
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

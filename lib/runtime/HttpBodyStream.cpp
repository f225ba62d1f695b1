/*
 * Turns the signals of one QNetworkReply into futures: one for the headers and one for each body
 * piece. start() sends the request and arms the timer, which moves from the header limit to the
 * idle limit once the headers are in. Both next() and the signal handlers end in deliver(), where
 * a waiting read gets bytes, the end or an error. One read may wait at a time, and the first
 * failure recorded is the one that later reads see.
 */
#include "runtime/HttpBodyStream.h"

#include "core/startup/CoTask.h"
#include "runtime/HttpTransferError.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace varnel {

namespace {
bool httpStreamIsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}
}  // namespace

std::optional<qint64> HttpBodyStream::contentRangeStart(const QByteArray& value) {
    const QByteArray v = value.trimmed();
    if (!v.startsWith("bytes ")) return std::nullopt;
    const qsizetype dash = v.indexOf('-');
    if (dash < 0) return std::nullopt;
    bool ok = false;
    const qint64 n = v.mid(6, dash - 6).trimmed().toLongLong(&ok);
    if (!ok || n < 0) return std::nullopt;
    return n;
}

// A server may write "*" for an unknown total; that does not parse and gives none.
std::optional<qint64> HttpBodyStream::contentRangeTotal(const QByteArray& value) {
    const qsizetype slash = value.lastIndexOf('/');
    if (slash < 0) return std::nullopt;
    bool ok = false;
    const qint64 n = value.mid(slash + 1).trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return n;
}

QString HttpBodyStream::durationText(int ms) {
    if (ms % 1000 == 0) return QString::number(ms / 1000) + u's';
    return QString::number(ms) + QStringLiteral("ms");
}

std::shared_ptr<HttpBodyStream> HttpBodyStream::start(QNetworkAccessManager* manager, const QString& url,
                                                      qint64 startByte, Limits limits) {
    // The constructor is private, so make_shared cannot call it.
    std::shared_ptr<HttpBodyStream> s(new HttpBodyStream());
    s->url_ = url;
    s->limits_ = limits;
    s->headersPromise_ = std::make_shared<QPromise<void>>();
    s->headersPromise_->start();
    if (!manager) {
        s->ownManager_ = std::make_unique<QNetworkAccessManager>();
        manager = s->ownManager_.get();
    }
    QNetworkRequest request{QUrl(url)};
    // The bytes on disk must be the bytes the server counts: no transparent
    // decompression.
    request.setRawHeader("Accept-Encoding", "identity");
    if (startByte > 0) request.setRawHeader("Range", "bytes=" + QByteArray::number(startByte) + '-');
    // Receiver of the connections below and parent of the timer, so destroying it cuts all
    // callbacks at once.
    s->context_ = std::make_unique<QObject>();
    s->timer_ = new QTimer(s->context_.get());
    s->timer_->setSingleShot(true);
    QNetworkReply* reply = manager->get(request);
    // A full buffer makes the reply stop reading from the network, which keeps a slow consumer
    // from filling memory.
    reply->setReadBufferSize(limits.readBufferBytes);
    s->reply_ = reply;

    // The callbacks hold a weak pointer, as a shared one would keep the stream alive through its
    // own connections. Locking it keeps the stream alive while a handler runs, even if a finished
    // future drops the last owner.
    std::weak_ptr<HttpBodyStream> weak = s;
    QObject* ctx = s->context_.get();
    QObject::connect(reply, &QNetworkReply::metaDataChanged, ctx, [weak] {
        if (auto self = weak.lock()) self->onMetaData();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, ctx, [weak] {
        if (auto self = weak.lock()) self->onReadyRead();
    });
    QObject::connect(reply, &QNetworkReply::finished, ctx, [weak] {
        if (auto self = weak.lock()) self->onFinished();
    });
    QObject::connect(s->timer_, &QTimer::timeout, ctx, [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (!self->headersDone_) {
            self->fail(int(HttpTransferError::Kind::headerTimeout),
                       QStringLiteral("header timeout: нет ответа за ") + durationText(self->limits_.headerTimeoutMs) +
                           QStringLiteral(" от ") + self->url_);
        } else {
            self->fail(int(HttpTransferError::Kind::idleTimeout),
                       QStringLiteral("idle timeout: нет данных ") + durationText(self->limits_.idleTimeoutMs));
        }
    });
    s->timer_->start(limits.headerTimeoutMs);
    return s;
}

HttpBodyStream::~HttpBodyStream() {
    context_.reset();  // no more callbacks into this object
    if (reply_) {
        // abort() emits finished() synchronously, which is why the context had to go first.
        if (!reply_->isFinished()) reply_->abort();
        reply_->deleteLater();
    }
    // Deletion waits for the event loop, since this destructor can run inside a signal of the
    // manager's own reply.
    if (ownManager_) ownManager_.release()->deleteLater();
}

QFuture<void> HttpBodyStream::headers() { return headersPromise_->future(); }

QByteArray HttpBodyStream::rawHeader(const QByteArray& name) const { return reply_ ? reply_->rawHeader(name) : QByteArray(); }

bool HttpBodyStream::hasRawHeader(const QByteArray& name) const { return reply_ && reply_->hasRawHeader(name); }

void HttpBodyStream::onMetaData() {
    if (headersDone_ || failure_ || !reply_) return;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;
    // A redirect Qt follows brings its own headers later.
    if (httpStreamIsRedirect(status.toInt()) && reply_->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
        return;
    headersDone_ = true;
    status_ = status.toInt();
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid()) contentLength_ = length.toLongLong();
    // Starting a running timer restarts it: the idle limit counts from here, then anew from each
    // readyRead.
    timer_->start(limits_.idleTimeoutMs);
    // Comes last because a continuation may run inside finish() and read the status and length.
    headersPromise_->finish();
}

void HttpBodyStream::onReadyRead() {
    // Records the headers before any body piece is handed out, should data be the first sign of
    // them.
    if (!headersDone_) onMetaData();
    if (headersDone_ && !finished_ && !failure_) timer_->start(limits_.idleTimeoutMs);
    deliver();
}

void HttpBodyStream::onFinished() {
    if (finished_) return;
    if (!failure_ && reply_) {
        if (!headersDone_) onMetaData();
        // A 404 gives error 203 and stays an answer once its headers are known; a refused
        // connection gives 1 and becomes a transport failure.
        const QNetworkReply::NetworkError error = reply_->error();
        // Qt's codes from 200 on restate an HTTP status, which is an answer.
        if (error != QNetworkReply::NoError && (error < 200 || !headersDone_)) {
            failure_ = std::make_exception_ptr(HttpTransferError(HttpTransferError::Kind::transport, reply_->errorString()));
            failureKind_ = int(HttpTransferError::Kind::transport);
        }
    }
    // Set before the promises finish, so that a continuation calling next() finds the end already
    // reached.
    finished_ = true;
    timer_->stop();
    if (!headersPromise_->future().isFinished()) {
        if (failure_) {
            headersPromise_->setException(*failure_);
        }
        headersPromise_->finish();
    }
    deliver();
}

void HttpBodyStream::fail(int kind, const QString& message) {
    // The first failure wins, and a finished stream can no longer fail.
    if (failure_ || finished_) return;
    // Stored before the reply is aborted: onFinished() runs inside that call and would otherwise
    // record the cancellation as a transport error.
    failure_ = std::make_exception_ptr(HttpTransferError(HttpTransferError::Kind(kind), message));
    failureKind_ = kind;
    timer_->stop();
    if (reply_ && !reply_->isFinished()) reply_->abort();  // finishes the reply (onFinished) at once
    finished_ = true;
    // onFinished() may have completed this promise during the abort above.
    if (!headersPromise_->future().isFinished()) {
        headersPromise_->setException(*failure_);
        headersPromise_->finish();
    }
    deliver();
}

QFuture<void> HttpBodyStream::discard(std::shared_ptr<HttpBodyStream> stream, qint64 maxBytes) {
    return [](std::shared_ptr<HttpBodyStream> s, qint64 max) -> CoTask {
        qint64 seen = 0;
        try {
            for (;;) {
                const QByteArray piece = co_await s->next();
                if (piece.isEmpty()) break;
                seen += piece.size();
                // With a limit of 100, pieces of 60 and 40 bytes pass; one more byte ends the
                // request.
                if (seen > max) {
                    s->abort(QStringLiteral("discarded"));
                    break;
                }
            }
        } catch (...) {
        }
    }(std::move(stream), maxBytes).future();
}

void HttpBodyStream::abort(const QString& reason) { fail(int(HttpTransferError::Kind::aborted), reason); }

void HttpBodyStream::deliver() {
    if (!pending_) return;
    // A timeout or an abort wins over bytes still buffered; a transport
    // error comes after the bytes that did arrive.
    const bool stopNow = failure_ && failureKind_ != int(HttpTransferError::Kind::transport);
    std::shared_ptr<QPromise<QByteArray>> p;
    // Buffered bytes go out before the end is reported: a finished reply with 300 bytes left gives
    // those first, and the next read gets the empty array.
    if (!stopNow && reply_ && reply_->bytesAvailable() > 0) {
        p = std::move(pending_);
        p->addResult(reply_->readAll());
    } else if (finished_) {
        p = std::move(pending_);
        if (failure_) {
            p->setException(*failure_);
        } else {
            p->addResult(QByteArray());
        }
    } else {
        return;
    }
    // The slot must be empty before finish(), since a continuation may call next() from inside it.
    pending_.reset();
    p->finish();
}

QFuture<QByteArray> HttpBodyStream::next() {
    auto p = std::make_shared<QPromise<QByteArray>>();
    p->start();
    QFuture<QByteArray> f = p->future();
    // Only the second call fails; the read already waiting keeps its place.
    if (pending_) {
        p->setException(std::make_exception_ptr(HttpTransferError(HttpTransferError::Kind::aborted,
                                                                  QStringLiteral("next() while a read is pending"))));
        p->finish();
        return f;
    }
    pending_ = std::move(p);
    // Answers at once when bytes are buffered or the stream has ended; otherwise the promise waits
    // for a later signal.
    deliver();
    return f;
}

}  // namespace varnel

#pragma once

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace varnel {

// One GET of a download, read piece by piece on the main loop. The response
// headers arrive first (headers()); then next() hands out the body as it
// comes, never holding more than the read buffer. A time limit covers the
// wait for the headers, another the silence between two pieces; abort() ends
// the request at any point and fails what is pending at once. All failures
// are HttpTransferError. An HTTP error status is an answer, not a failure:
// its body reads like any other.
class HttpBodyStream : public std::enable_shared_from_this<HttpBodyStream> {
public:
    struct Limits {
        int headerTimeoutMs = 10000;
        int idleTimeoutMs = 60000;
        qint64 readBufferBytes = 1024 * 1024;
    };

    // Sends the GET through the manager (a private one when null, freed with
    // the stream), with "Range: bytes=<startByte>-" when startByte > 0.
    static std::shared_ptr<HttpBodyStream> start(QNetworkAccessManager* manager, const QString& url, qint64 startByte,
                                                 Limits limits);
    ~HttpBodyStream();
    HttpBodyStream(const HttpBodyStream&) = delete;
    HttpBodyStream& operator=(const HttpBodyStream&) = delete;

    // Finishes when the headers are in.
    QFuture<void> headers();
    int status() const { return status_; }
    // The Content-Length the server declared.
    std::optional<qint64> contentLength() const { return contentLength_; }
    QByteArray rawHeader(const QByteArray& name) const;
    bool hasRawHeader(const QByteArray& name) const;

    // The next piece of the body; an empty array at its end.
    QFuture<QByteArray> next();
    // Reads what is left of the body and drops it (an error page), up to
    // maxBytes, then ends the request; never fails.
    static QFuture<void> discard(std::shared_ptr<HttpBodyStream> stream, qint64 maxBytes = 1024 * 1024);
    // Ends the request; a pending wait fails with kind `aborted` and this text.
    void abort(const QString& reason);

    // Of "bytes <first>-<last>/<total>": the first byte, and the total (the
    // number after the last "/"); none when that part does not parse.
    static std::optional<qint64> contentRangeStart(const QByteArray& value);
    static std::optional<qint64> contentRangeTotal(const QByteArray& value);

    // "10s", or "250ms" for limits that are not whole seconds.
    static QString durationText(int ms);

private:
    HttpBodyStream() = default;
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void fail(int kind, const QString& message);
    void deliver();
    bool headersKnown() const { return headersDone_; }

    QString url_;
    Limits limits_;
    std::unique_ptr<QNetworkAccessManager> ownManager_;
    QPointer<QNetworkReply> reply_;
    std::unique_ptr<QObject> context_;
    QTimer* timer_ = nullptr;  // the header limit, then the idle limit

    bool headersDone_ = false;
    bool finished_ = false;
    int status_ = 0;
    std::optional<qint64> contentLength_;
    std::optional<std::exception_ptr> failure_;
    int failureKind_ = 0;

    std::shared_ptr<QPromise<void>> headersPromise_;
    std::shared_ptr<QPromise<QByteArray>> pending_;
};

}  // namespace varnel

#include "runtime/ManifestHttpFetcher.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace varnel {

namespace {

QPointer<QObject>& exchangesOwner() {
    static QPointer<QObject> owner;
    return owner;
}

void endApplicationExchanges() { delete exchangesOwner().data(); }

// The owner of the managers made on the application's thread, deleted by a
// post routine: the application's destructor runs those first, before it
// takes itself down (its children go only after that). Null on any other
// thread and without an application.
QObject* applicationExchanges() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->thread() != QThread::currentThread()) return nullptr;
    QPointer<QObject>& owner = exchangesOwner();
    if (!owner) {
        owner = new QObject;
        qAddPostRoutine(&endApplicationExchanges);
    }
    return owner.data();
}

}  // namespace

QFuture<ManifestFetchResponse> ManifestHttpFetcher::get(const QString& url, int timeoutMs) {
    auto promise = std::make_shared<QPromise<ManifestFetchResponse>>();
    promise->start();
    QFuture<ManifestFetchResponse> future = promise->future();

    // One manager per exchange: it lives on the calling thread and goes with
    // the reply. Each manager runs a thread of Qt's HTTP client, which must
    // end while the application object still stands (that thread delivers
    // its events through it): an exchange still waiting at the end, or one
    // whose deferred delete never came, ends before the application goes.
    QObject* owner = applicationExchanges();
    auto* manager = new QNetworkAccessManager(owner);
    if (!owner) {
        // Another thread's: it ends with that thread.
        QObject::connect(QThread::currentThread(), &QThread::finished, manager, [manager] { delete manager; },
                         Qt::DirectConnection);
    }
    QNetworkReply* reply = manager->get(QNetworkRequest(QUrl(url)));
    // The body is taken piece by piece as it comes, so that Qt's own buffer
    // stays small and the cap is checked on what arrived.
    reply->setReadBufferSize(64 * 1024);
    auto body = std::make_shared<QByteArray>();
    auto tooLong = std::make_shared<std::optional<qint64>>();
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    auto timedOut = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, tooLong] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!*tooLong && length.isValid() && length.toLongLong() > kMaxBodyBytes) {
            *tooLong = length.toLongLong();
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, tooLong] {
        if (*tooLong) return;
        // One byte past the cap is enough to know.
        body->append(reply->read(kMaxBodyBytes + 1 - body->size()));
        if (body->size() > kMaxBodyBytes) {
            *tooLong = body->size();
            body->clear();
            body->squeeze();
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, manager, [reply, manager, promise, timedOut, timeoutMs, body, tooLong, url] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Qt's codes below 200 are transport and proxy failures (a body cut
        // short among them); from 200 on they only restate the HTTP status.
        const bool transportFailed = reply->error() != QNetworkReply::NoError && reply->error() < 200;
        if (!*tooLong && !*timedOut) {
            body->append(reply->read(kMaxBodyBytes + 1 - body->size()));
            if (body->size() > kMaxBodyBytes) *tooLong = body->size();
        }
        if (*tooLong) {
            promise->setException(std::make_exception_ptr(ManifestFetchFailure(
                QStringLiteral("response body over the limit of %1 bytes (%2 bytes or more) from %3")
                    .arg(kMaxBodyBytes)
                    .arg(**tooLong)
                    .arg(url))));
        } else if (*timedOut) {
            promise->setException(std::make_exception_ptr(ManifestFetchTimeout(
                QStringLiteral("TimeoutException after %1 ms: the exchange did not finish").arg(timeoutMs))));
        } else if (status.isValid() && !transportFailed) {
            ManifestFetchResponse response;
            response.statusCode = status.toInt();
            response.body = std::move(*body);
            const QByteArray type = reply->rawHeader("content-type");
            if (reply->hasRawHeader("content-type")) response.contentType = QString::fromLatin1(type);
            promise->addResult(std::move(response));
        } else {
            promise->setException(std::make_exception_ptr(ManifestFetchFailure(reply->errorString())));
        }
        promise->finish();
        reply->deleteLater();
        manager->deleteLater();
    });
    timer->start(timeoutMs);
    return future;
}

}  // namespace varnel

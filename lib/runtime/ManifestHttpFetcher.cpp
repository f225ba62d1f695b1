#include "runtime/ManifestHttpFetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace varnel {

QFuture<ManifestFetchResponse> ManifestHttpFetcher::get(const QString& url, int timeoutMs) {
    auto promise = std::make_shared<QPromise<ManifestFetchResponse>>();
    promise->start();
    QFuture<ManifestFetchResponse> future = promise->future();

    // One manager per exchange: it lives on the calling thread and goes with
    // the reply.
    auto* manager = new QNetworkAccessManager();
    QNetworkReply* reply = manager->get(QNetworkRequest(QUrl(url)));
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    auto timedOut = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, manager, [reply, manager, promise, timedOut, timeoutMs] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Qt's codes below 200 are transport and proxy failures (a body cut
        // short among them); from 200 on they only restate the HTTP status.
        const bool transportFailed = reply->error() != QNetworkReply::NoError && reply->error() < 200;
        if (*timedOut) {
            promise->setException(std::make_exception_ptr(ManifestFetchTimeout(
                QStringLiteral("TimeoutException after %1 ms: the exchange did not finish").arg(timeoutMs))));
        } else if (status.isValid() && !transportFailed) {
            ManifestFetchResponse response;
            response.statusCode = status.toInt();
            response.body = reply->readAll();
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

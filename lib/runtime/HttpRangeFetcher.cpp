/*
 * Turns a URL, a start offset and two time limits into a started HttpBodyStream. What varies is
 * the client passed along: the shared one if withSharedClient built the fetcher, otherwise null.
 */
#include "runtime/HttpRangeFetcher.h"

#include <QNetworkAccessManager>

namespace varnel {

HttpRangeFetcher::HttpRangeFetcher() = default;

std::shared_ptr<HttpRangeFetcher> HttpRangeFetcher::withSharedClient() {
    auto f = std::make_shared<HttpRangeFetcher>();
    f->client_ = std::make_unique<QNetworkAccessManager>();
    return f;
}

// release() gives up ownership first, so the Qt event loop destroys the client later instead of
// the unique_ptr doing it at once.
HttpRangeFetcher::~HttpRangeFetcher() {
    // Replies of the shared client may still be referenced by their streams.
    if (client_) client_.release()->deleteLater();
}

std::shared_ptr<HttpBodyStream> HttpRangeFetcher::get(const QString& url, int headerTimeoutMs, qint64 startByte,
                                                      int idleTimeoutMs) const {
    HttpBodyStream::Limits limits;
    limits.headerTimeoutMs = headerTimeoutMs;
    limits.idleTimeoutMs = idleTimeoutMs;
    return HttpBodyStream::start(client_.get(), url, startByte, limits);
}

}  // namespace varnel

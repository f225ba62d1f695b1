#pragma once

#include "runtime/HttpBodyStream.h"

#include <QString>
#include <memory>

class QNetworkAccessManager;

namespace varnel {

// The downloads' HTTP client: a GET that resumes with an open-ended Range
// header, the body streamed (HttpBodyStream). Without a shared client each
// request gets a client of its own, closed with its body; with one (a model
// batch) every request of the batch goes through it. Qt's default redirect
// policy applies: redirects are followed, never from HTTPS to HTTP.
class HttpRangeFetcher {
public:
    // A client of its own per request.
    HttpRangeFetcher();
    // All requests through one client, freed with the fetcher.
    static std::shared_ptr<HttpRangeFetcher> withSharedClient();
    ~HttpRangeFetcher();

    std::shared_ptr<HttpBodyStream> get(const QString& url, int headerTimeoutMs, qint64 startByte,
                                        int idleTimeoutMs) const;

private:
    std::unique_ptr<QNetworkAccessManager> client_;
};

}  // namespace varnel

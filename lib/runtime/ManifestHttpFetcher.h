#pragma once

#include "core/Errors.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <functional>
#include <optional>

namespace varnel {

// The answer of the manifest server: any HTTP status counts as an answer.
struct ManifestFetchResponse {
    int statusCode = 0;
    QByteArray body;
    std::optional<QString> contentType;  // the "content-type" header
};

// The exchange did not finish within its limit.
class ManifestFetchTimeout : public VarnelError {
public:
    using VarnelError::VarnelError;
};

// The exchange failed before an HTTP status arrived (refused, reset, DNS, TLS).
class ManifestFetchFailure : public VarnelError {
public:
    using VarnelError::VarnelError;
};

// The manifest service's HTTP client.
class ManifestHttpFetcher {
public:
    using Function = std::function<QFuture<ManifestFetchResponse>(const QString& url, int timeoutMs)>;

    // One plain GET with Qt's default headers on the calling thread's event
    // loop; the limit covers the whole exchange, body included. The future
    // fails with ManifestFetchTimeout or ManifestFetchFailure.
    static QFuture<ManifestFetchResponse> get(const QString& url, int timeoutMs);
};

}  // namespace varnel

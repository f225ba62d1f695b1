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

    // The longest body taken: a signed manifest or catalogue is a few dozen
    // KiB; 4 MiB is a hundred times more than any real one.
    static constexpr qint64 kMaxBodyBytes = 4 * 1024 * 1024;

    // One plain GET with Qt's default headers on the calling thread's event
    // loop; the limit covers the whole exchange, body included. The future
    // fails with ManifestFetchTimeout or ManifestFetchFailure; a body longer
    // than kMaxBodyBytes (declared or as it arrives) ends the exchange at
    // once with ManifestFetchFailure, never more than that held in memory.
    static QFuture<ManifestFetchResponse> get(const QString& url, int timeoutMs);
};

}  // namespace varnel

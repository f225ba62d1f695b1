#pragma once

#include "runtime/ManifestService.h"

#include <QFuture>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

// The model catalogue of the maker's server: fetched and verified through a
// ManifestService, with the verified bytes of the last good copy kept in a
// cache file the caller names, so that an offline start still has it.
// Lines go to AppLog with the tag "runtime".
class CatalogService {
public:
    using UrlSource = std::function<QString()>;

    static constexpr int kServerTimeoutMs = 30000;
    static constexpr int kCacheFetchTimeoutMs = 3000;

    // By default a service of its own built like the registered one, and
    // RuntimeEndpoints::catalogUrl resolved on every fetch.
    explicit CatalogService(std::shared_ptr<ManifestService> manifests = ManifestService::createDefault(),
                            UrlSource catalogUrl = {});

    // The server's catalogue, or none when no URL is configured or the server
    // cannot be reached (ManifestNetworkError). Signature, format and other
    // failures fail the future.
    QFuture<std::optional<VerifiedManifest>> fetchServerCatalog(int timeoutMs = kServerTimeoutMs);
    // The server's catalogue within 3 s, written to the cache file; else the
    // valid cached copy; else none. A tampered or malformed server catalogue
    // is never cached.
    QFuture<std::optional<RuntimeManifest>> fetchWithCache(const QString& cacheFile);
    // The cached catalogue when the file exists and verifies; never fails.
    QFuture<std::optional<VerifiedManifest>> readCachedCatalog(const QString& cacheFile);

    // The cache write on its own: parent folders created, the bytes written
    // under a temporary name (mode 0600) and renamed over the file. False with
    // *error when that fails; the file is then untouched.
    static bool writeCache(const QString& cacheFile, const QByteArray& bytes, QString* error);

private:
    std::optional<VerifiedManifest> readCachedNow(const QString& cacheFile) const;

    std::shared_ptr<ManifestService> manifests_;
    UrlSource catalogUrl_;
};

}  // namespace varnel

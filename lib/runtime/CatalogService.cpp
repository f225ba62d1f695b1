/*
 * Fetches a manifest from a configured URL, has ManifestService verify it, and falls back to a
 * copy on disk. In fetchWithCache the result of fetchServerCatalog is either written to the cache
 * file or replaced by what readCachedNow can verify there. Failures are sorted in two layers:
 * fetchServerCatalog turns network errors into an empty result, fetchWithCache absorbs signature,
 * format and type errors, and other exceptions reach the caller through the future. The
 * continuations run in the application object's thread, so its event loop must be running.
 */
#include "runtime/CatalogService.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/Async.h"
#include "runtime/ManifestFormatException.h"
#include "runtime/ManifestNetworkError.h"
#include "runtime/ManifestSignatureError.h"
#include "runtime/RuntimeEndpoints.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace varnel {

namespace {

const QString kCatalogLogTag = QStringLiteral("runtime");

void catalogLog(const QString& message) { AppLog::log(message, kCatalogLogTag); }

}  // namespace

CatalogService::CatalogService(std::shared_ptr<ManifestService> manifests, UrlSource catalogUrl)
    : manifests_(std::move(manifests)), catalogUrl_(std::move(catalogUrl)) {
    // An empty source is replaced here, so fetchServerCatalog can call catalogUrl_ without testing
    // it.
    if (!catalogUrl_) catalogUrl_ = [] { return RuntimeEndpoints::catalogUrl(); };
}

QFuture<std::optional<VerifiedManifest>> CatalogService::fetchServerCatalog(int timeoutMs) {
    // The source is asked on each call, so a changed URL takes effect with the next fetch.
    const QString url = catalogUrl_();
    if (url.isEmpty()) {
        catalogLog(QStringLiteral("[CatalogService] server catalog недоступен (URL каталога не задан) — fallback на cached/seed"));
        return readyFuture(std::optional<VerifiedManifest>());
    }
    // The continuation takes the future itself rather than its value, so it also runs after a
    // failure, and result() rethrows the exception inside the try block.
    return manifests_->fetch(url, timeoutMs)
        .then(QCoreApplication::instance(), [](QFuture<VerifiedManifest> done) -> std::optional<VerifiedManifest> {
            try {
                VerifiedManifest verified = done.result();
                catalogLog(QStringLiteral("[CatalogService] server catalog ok: version=") + verified.manifest.version +
                        QStringLiteral(", components=") + QString::number(verified.manifest.components.size()));
                return verified;
            } catch (const ManifestNetworkError& e) {
                // Only a network error becomes an empty result. A signature or format error passes
                // through, so that fetchWithCache can log it as a warning of its own.
                catalogLog(QStringLiteral("[CatalogService] server catalog недоступен (") + e.toString() +
                        QStringLiteral(") — fallback на cached/seed"));
                return std::nullopt;
            }
        });
}

QFuture<std::optional<RuntimeManifest>> CatalogService::fetchWithCache(const QString& cacheFile) {
    // The copy shares the ManifestService, so the continuation can still read the cache if this
    // object is destroyed before the answer arrives.
    const CatalogService self = *this;
    return fetchServerCatalog(kCacheFetchTimeoutMs)
        .then(QCoreApplication::instance(),
              [self, cacheFile](QFuture<std::optional<VerifiedManifest>> done) -> std::optional<RuntimeManifest> {
                  // Stays empty after each exception handled below, so a single test decides
                  // between the fresh manifest and the cached one.
                  std::optional<VerifiedManifest> fetched;
                  try {
                      fetched = done.result();
                  } catch (const ManifestSignatureError& e) {
                      catalogLog(QStringLiteral("[CatalogService] WARN: серверный каталог не прошёл подпись (") +
                              e.toString() + QStringLiteral(") — ВОЗМОЖНА ПОДМЕНА, деградация на cached/seed"));
                  } catch (const ManifestFormatException& e) {
                      catalogLog(QStringLiteral("[CatalogService] WARN: серверный каталог битый (") + e.toString() +
                              QStringLiteral(") — деградация на cached/seed"));
                  } catch (const ManifestTypeError& e) {
                      catalogLog(QStringLiteral("[CatalogService] WARN: серверный каталог битый (") + e.message() +
                              QStringLiteral(") — деградация на cached/seed"));
                  }
                  if (fetched) {
                      QString error;
                      // The raw bytes are stored, not a newly encoded manifest, because
                      // readCachedNow passes them to verify again. A failed write is only logged;
                      // the caller still gets the fetched manifest.
                      if (writeCache(cacheFile, fetched->rawBytes, &error)) {
                          catalogLog(QStringLiteral("[CatalogService] catalog cached → ") + cacheFile);
                      } else {
                          catalogLog(QStringLiteral("[CatalogService] cache write failed (") + error +
                                  QStringLiteral(") — некритично"));
                      }
                      return std::move(fetched->manifest);
                  }
                  // Reached with the cache file untouched, since only a verified fetch leads to a
                  // write.
                  auto cached = self.readCachedNow(cacheFile);
                  if (!cached) return std::nullopt;
                  catalogLog(QStringLiteral("[CatalogService] используем cached каталог (offline)"));
                  return std::move(cached->manifest);
              });
}

// The file is read and verified on the calling thread before the future is returned, already
// finished.
QFuture<std::optional<VerifiedManifest>> CatalogService::readCachedCatalog(const QString& cacheFile) {
    return readyFuture(readCachedNow(cacheFile));
}

std::optional<VerifiedManifest> CatalogService::readCachedNow(const QString& cacheFile) const {
    // A missing file is an ordinary case and gives none without a log line, unlike a file that is
    // unreadable or fails to verify.
    if (!QFileInfo::exists(cacheFile)) return std::nullopt;
    try {
        QFile file(cacheFile);
        if (!file.open(QIODevice::ReadOnly)) throw VarnelError(file.errorString() + QStringLiteral(": ") + cacheFile);
        const QByteArray bytes = file.readAll();
        // readAll returns whatever it got and reports no failure itself. Without this test a short
        // read would be logged as a bad manifest instead of a file error.
        if (file.error() != QFileDevice::NoError) throw VarnelError(file.errorString() + QStringLiteral(": ") + cacheFile);
        return manifests_->verify(bytes);
    } catch (...) {
        QString text;
        try {
            // Rethrown only to pick the log text by exception type; each branch ends in the same
            // empty result.
            throw;
        } catch (const ManifestSignatureError& e) {
            text = e.toString();
        } catch (const ManifestFormatException& e) {
            text = e.toString();
        } catch (...) {
            text = currentErrorText();
        }
        catalogLog(QStringLiteral("[CatalogService] cached каталог невалиден (") + text + QStringLiteral(") — игнорируем"));
        return std::nullopt;
    }
}

bool CatalogService::writeCache(const QString& cacheFile, const QByteArray& bytes, QString* error) {
    // For a bare file name the absolute path is the current folder.
    const QString folder = QFileInfo(cacheFile).absolutePath();
    if (!AppPaths::ensureDir(folder)) {
        if (error) *error = QStringLiteral("cannot create folder ") + folder;
        return false;
    }
    return AtomicFile::write(cacheFile, bytes, 0600, error);
}

}  // namespace varnel

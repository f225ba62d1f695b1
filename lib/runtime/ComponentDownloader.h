#pragma once

#include "core/startup/CoTask.h"
#include "runtime/DownloadProgress.h"
#include "runtime/ManifestComponent.h"

#include <QFuture>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>

namespace varnel {

class CancelToken;
class HttpRangeFetcher;

// Fetches one runtime component to a destination file and leaves the
// destination either untouched or replaced, in one rename, by a file whose
// SHA-256 is the manifest's. Bytes collect in "<dest>.partial" across
// attempts and calls (resumed with a Range request); failed attempts are
// retried after growing waits; a verified file that cannot be renamed over a
// destination still held open waits as "<dest>.ready" for the next call,
// which installs it without network. One download runs per destination; a
// later caller for the same one shares it. Lines go to AppLog ("runtime").
// Main loop only; one instance serves every caller.
class ComponentDownloader : public std::enable_shared_from_this<ComponentDownloader> {
public:
    using Progress = std::function<void(const DownloadProgress&)>;
    // Renames source over destination in one step; false with error text on
    // a file-system error.
    using RenameFn = std::function<bool(const QString& source, const QString& destination, QString* error)>;

    struct Options {
        int headerTimeoutMs = 10000;
        int idleTimeoutMs = 60000;
        int retries = 3;
        QList<int> retryWaitsMs{2000, 8000, 30000};
        int swapAttempts = 60;
        int swapIntervalMs = 300;
        RenameFn rename;  // empty: rename(2)
        std::shared_ptr<HttpRangeFetcher> fetcher;  // empty: a client per request
    };

    ComponentDownloader();
    explicit ComponentDownloader(Options options);
    const Options& options() const { return options_; }

    // Downloads and verifies the component at url into destination (whose
    // folder the caller has made). Fails with DownloadCancelledException,
    // ChecksumMismatchException, SwapFailedException, or DownloadException
    // after the last attempt.
    QFuture<void> downloadAndVerify(const ManifestComponent& component, const QString& destination, Progress progress,
                                    const QString& url, std::shared_ptr<CancelToken> token = {});

    // Puts source at destination, retrying a failed rename; false when every
    // try failed (the source stays).
    QFuture<bool> swap(const QString& source, const QString& destination, const QString& componentId);

    static bool renameReplacing(const QString& source, const QString& destination, QString* error);

private:
    struct Job;
    CoTask run(std::shared_ptr<Job> job);
    CoTask attempt(std::shared_ptr<Job> job, int n);

    Options options_;
    QMap<QString, QFuture<void>> inFlight_;
};

}  // namespace varnel

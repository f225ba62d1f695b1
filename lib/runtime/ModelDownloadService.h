#pragma once

#include "core/BroadcastStream.h"
#include "core/startup/CoTask.h"
#include "runtime/ModelDownloadStatus.h"
#include "runtime/ModelFileEntry.h"

#include <QFuture>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>

namespace varnel {

class AppPathsPort;
class CancelToken;
class HttpRangeFetcher;

// Downloads catalogue model files into the models folder, one after
// another: resumes a "<file>.part" with a Range request, accepts a file only
// when it is whole (the length the server declared and the catalogue size)
// and, when the catalogue has one, its SHA-256 matches, then renames it into
// place and converts a text vocabulary to its JSON form. Publishes every
// status change and every received piece as a copy of the status map (the
// models pane and onboarding listen); a model's batch can be cancelled
// through the token map. Lines go to AppLog ("setup"). Main loop only; the
// loop never waits on the network or on hashing.
class ModelDownloadService : public std::enable_shared_from_this<ModelDownloadService> {
public:
    struct Options {
        int connectTimeoutMs = 30000;  // until the response headers arrive
        int idleTimeoutMs = 60000;     // longest silence inside a body
        QString modelsDir;             // empty: the folder of the paths handed over
    };

    ModelDownloadService();
    explicit ModelDownloadService(Options options);
    ~ModelDownloadService();

    // The models folder of every instance: <app data>/models of these paths;
    // without them ~/.local/share/varnel/models.
    static void setAppPaths(std::shared_ptr<AppPathsPort> paths);
    QString modelsDir() const;
    QString filePath(const ModelFileEntry& entry) const;

    // True only when every file ended completed (one already on disk counts)
    // and the batch was not cancelled.
    QFuture<bool> downloadModels(const QList<ModelFileEntry>& entries, std::shared_ptr<CancelToken> token = {});
    // One file through the batch's client; never fails.
    QFuture<bool> downloadModel(const ModelFileEntry& entry, std::shared_ptr<HttpRangeFetcher> client,
                                std::shared_ptr<CancelToken> token = {});
    void deleteModel(const ModelFileEntry& entry);
    void deleteModels(const QList<ModelFileEntry>& entries);

    BroadcastStream<ModelDownloadStatusMap>& statusStream() { return stream_; }
    const ModelDownloadStatusMap& statuses() const { return statuses_; }
    const QMap<QString, std::shared_ptr<CancelToken>>& tokens() const { return tokens_; }
    // Publications so far (diagnostics, benchmarks).
    quint64 publications() const { return publications_; }

    // Rewrites a downloaded text vocabulary at path as {"tokens": [...]};
    // throws on a read or write failure.
    static void convertVocabulary(const QString& path, bool keepBlank);
    static QStringList parseVocabularyLines(const QStringList& lines, bool keepBlank);

private:
    void setStatus(const ModelFileEntry& entry, DownloadState state, qint64 received, qint64 total,
                   std::optional<QString> error = std::nullopt);
    void publish();
    void cancelPending(const QList<ModelFileEntry>& entries);
    CoResult<bool> batch(std::shared_ptr<ModelDownloadService> self, QList<ModelFileEntry> entries,
                         std::shared_ptr<CancelToken> token);
    CoResult<bool> one(std::shared_ptr<ModelDownloadService> self, ModelFileEntry entry,
                       std::shared_ptr<HttpRangeFetcher> client, std::shared_ptr<CancelToken> token);
    // One file, or the download of it another batch is running.
    QFuture<bool> fileJob(const ModelFileEntry& entry, std::shared_ptr<HttpRangeFetcher> client,
                          std::shared_ptr<CancelToken> token);
    CoResult<bool> tracked(std::shared_ptr<ModelDownloadService> self, ModelFileEntry entry,
                           std::shared_ptr<HttpRangeFetcher> client, std::shared_ptr<CancelToken> token, QString path);

    Options options_;
    BroadcastStream<ModelDownloadStatusMap> stream_;
    ModelDownloadStatusMap statuses_;
    QMap<QString, std::shared_ptr<CancelToken>> tokens_;
    // By file path: two batches never write one .part at the same time.
    QMap<QString, QFuture<bool>> inFlight_;
    quint64 publications_ = 0;
};

}  // namespace varnel

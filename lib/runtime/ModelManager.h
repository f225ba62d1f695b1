#pragma once

#include "core/Errors.h"
#include "runtime/LlmModelFile.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace varnel {

class AppPathsPort;
class CancelToken;

// A failure of the default language-model download whose text is shown as it
// stands; `url` and `status` are set for an HTTP error answer.
class LlmDownloadError : public VarnelError {
public:
    explicit LlmDownloadError(const QString& message, QString url = QString(), int status = 0)
        : VarnelError(message), url_(std::move(url)), status_(status) {}
    const QString& url() const { return url_; }
    int status() const { return status_; }

private:
    QString url_;
    int status_;
};

// The local language models (GGUF files): those of the application's own
// folder, the blobs Ollama has pulled and the files LM Studio keeps (other
// applications' files are only read), ordered by family; and the download of
// the default model into the application's folder. Process-wide; every line
// goes through the debug print. The scans read the disk on the thread pool
// and finish on the main loop, one after another.
class ModelManager {
public:
    enum class ExternalKind { ollama, lmStudio };
    struct ExternalDir {
        ExternalKind kind;
        QString path;
        bool operator==(const ExternalDir&) const = default;
    };

    // Raw byte progress of a download: (received, total); total is -1 when
    // the server declared no length.
    using Progress = std::function<void(qint64 received, qint64 total)>;
    struct DownloadOptions {
        int headerTimeoutMs = 60000;
        // A transfer silent this long fails (the bytes so far stay in ".part").
        int idleTimeoutMs = 60000;
        // Cancelling aborts the request at once; the download then fails
        // with DownloadCancelledException and keeps whatever ".part" holds
        // (the caller deletes it).
        std::shared_ptr<CancelToken> cancel;
    };

    static constexpr qint64 kMinListedBytes = 104857600;  // 100 MiB: smaller files are passed over
    static constexpr qint64 kMinResumedPartBytes = 1024;

    // Hands over the paths port and prints the init line; until then every
    // folder lookup uses the fallback and warns.
    static void init(std::shared_ptr<AppPathsPort> paths);
    // Forgets the paths port again (tests).
    static void reset();

    // <app data>/models/llm; without init <home>/.local/share/varnel/models/llm
    // with HOME from the environment ("/tmp" when unset), after the warning.
    static QString llmModelsDir();

    // All three sources, ordered by family. Fails only when the application
    // folder cannot be listed.
    static QFuture<QList<LlmModelFile>> listLlmModels();
    // The application folder's models, ordered by family.
    static QFuture<QList<LlmModelFile>> listAppModels();
    // True when the file begins with "GGUF"; never fails.
    static QFuture<bool> isGguf(const QString& path);
    // 0..6: Qwen3 first, then Qwen, Llama 3, Llama, DeepSeek, the rest.
    static int familyRank(const QString& name);

    // The other applications' model folders that exist, in look-up order:
    // Ollama ($OLLAMA_MODELS, <home>/.ollama/models, the system service's
    // folder), then the first of LM Studio's two folders. Duplicates once.
    static QList<ExternalDir> externalModelDirs();
    // F/manifests/<Ollama's default registry>/library.
    static QString ollamaManifestsDir(const QString& modelsFolder);
    // "sha256:" followed by 64 lower-case hexadecimal digits.
    static bool isOllamaDigest(const QString& digest);

    // Downloads the default model into the language-model folder, resuming
    // from "<file>.part"; gives the target's path. The file is kept only when
    // its length is the server's and the catalogue's, its SHA-256 matches and
    // it begins with "GGUF".
    static QFuture<QString> downloadLlmModel(Progress progress);
    static QFuture<QString> downloadLlmModel(Progress progress, DownloadOptions options);
    // Removes "<folder>/<default file>.part"; creates nothing.
    static void deletePartialLlmDownload();
};

}  // namespace varnel

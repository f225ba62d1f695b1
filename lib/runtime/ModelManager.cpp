/*
 * Finds GGUF language models on the disk and downloads the default one into the app's own folder.
 * A listing runs its folder scans one after another on the thread pool; each hands back an MmScan,
 * whose lines are printed and whose failure is rethrown on the main loop before the models are
 * sorted by family. The download is one coroutine that writes a .part file, resumes it where it
 * can, and renames it to the final name after the length, digest and magic checks. Folders come
 * from the paths kept in one mutex-guarded state, so init() belongs before the other calls;
 * without it they are derived from HOME.
 */
#include "runtime/ModelManager.h"

#include "runtime/CancelToken.h"
#include "runtime/DownloadException.h"

#include "core/AppLog.h"
#include "core/Json.h"
#include "core/startup/CoTask.h"
#include "core/text/TextFormat.h"
#include "platform/AppPathsPort.h"
#include "runtime/DefaultLlmModel.h"
#include "runtime/DownloadFile.h"
#include "runtime/FileDigest.h"
#include "runtime/HttpRangeFetcher.h"
#include "runtime/HttpTransferError.h"
#include "runtime/ModelChecksumException.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace varnel {

namespace {

namespace fs = std::filesystem;

// A manifest lists several layers; the one of this media type points to the blob with the model
// itself, and layers of other types are skipped.
constexpr const char* kMmOllamaModelMediaType = "application/vnd.ollama.image.model";
// Ollama names the manifests folder of its default registry after that
// registry's host.
constexpr const char* kMmOllamaRegistryFolder = "registry.ollama.ai";
constexpr const char* kMmOllamaSystemFolder = "/usr/share/ollama/.ollama/models";

// The paths given to init(), shared by the free functions here. Take the mutex for each access;
// mmPaths() does so for readers.
struct MmState {
    QMutex mutex;
    std::shared_ptr<AppPathsPort> paths;
};

// A function-local static is built on first use, and the language makes that construction
// thread-safe, so no start-up order matters.
MmState& mmState() {
    static MmState state;
    return state;
}

// Returns a copy of the pointer taken under the lock: the caller's paths stay alive even if
// reset() drops the stored ones meanwhile. Null before init().
std::shared_ptr<AppPathsPort> mmPaths() {
    MmState& s = mmState();
    QMutexLocker lock(&s.mutex);
    return s.paths;
}

void mmPrint(const QString& message) { AppLog::debugPrint(QStringLiteral("[ModelManager] ") + message); }

QString mmEnvHome() { return qEnvironmentVariable("HOME"); }

QString mmBool(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// This and mmQPath convert through the file system's own byte encoding, so a name with non-ASCII
// letters comes back from a scan as the same file.
fs::path mmFsPath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }
QString mmQPath(const fs::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.string())); }

// The error_code overload turns a missing or unreadable path into false instead of an exception.
bool mmIsDir(const QString& path) {
    std::error_code ec;
    return !path.isEmpty() && fs::is_directory(mmFsPath(path), ec);
}

// What one scan found on the thread pool: its models and the lines to print
// on the main loop, in order; a failure that reaches the caller.
struct MmScan {
    // Holds just what was found before an error when a scan breaks off midway.
    QList<LlmModelFile> models;
    QStringList lines;
    // Set by the app folder scan alone; the Ollama and LM Studio scans turn their errors into
    // lines, so a broken foreign folder does not spoil the listing.
    std::exception_ptr failure;
};

// Lines are gathered on the worker and printed by the main loop.
bool mmGgufNow(const QString& path, QStringList& lines) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        lines << QStringLiteral("GGUF check: ") + path + QStringLiteral(" — ошибка чтения: ") + file.errorString();
        return false;
    }
    // Four bytes are enough for the magic, so even a file of many gigabytes is checked at once.
    // The error test comes before the length test, or a failed read would be reported as a short
    // file.
    const QByteArray head = file.read(4);
    if (file.error() != QFileDevice::NoError) {
        lines << QStringLiteral("GGUF check: ") + path + QStringLiteral(" — ошибка чтения: ") + file.errorString();
        return false;
    }
    file.close();
    if (head.size() < 4) {
        lines << QStringLiteral("GGUF check: ") + path + QStringLiteral(" — файл слишком короткий (") +
                     QString::number(head.size()) + QStringLiteral(" байт)");
        return false;
    }
    if (head == QByteArrayLiteral("GGUF")) return true;
    // Shows the four bytes as decimal numbers to tell what the file really is: a web page saved by
    // mistake, starting "<!DO", gives "60 33 68 79". The cast to unsigned char keeps bytes above
    // 127 from printing as negative.
    QStringList bytes;
    for (char c : head) bytes << QString::number(static_cast<unsigned char>(c));
    lines << QStringLiteral("GGUF check: ") + path + QStringLiteral(" — magic bytes: ") + bytes.join(u' ') +
                 QStringLiteral(" (не GGUF)");
    return false;
}

// A plain file (a link to one counts) named "*.gguf" and above 100 MiB.
std::optional<LlmModelFile> mmListed(const fs::directory_entry& entry, const QString& source) {
    std::error_code ec;
    // With error_code an entry that vanishes or cannot be read during the scan is skipped, and the
    // scan goes on.
    if (!entry.is_regular_file(ec)) return std::nullopt;
    const QString path = mmQPath(entry.path());
    if (!path.endsWith(QStringLiteral(".gguf"))) return std::nullopt;
    const std::uintmax_t size = fs::file_size(entry.path(), ec);
    // The limit itself is excluded: a file of exactly kMinListedBytes is not listed.
    if (ec || size <= std::uintmax_t(ModelManager::kMinListedBytes)) return std::nullopt;
    // completeBaseName() cuts the last suffix only, so "qwen3-4b.Q4_K_M.gguf" is shown as
    // "qwen3-4b.Q4_K_M" and keeps its quantisation.
    return LlmModelFile{path, QFileInfo(path).completeBaseName(), source, qint64(size)};
}

bool mmByPath(const LlmModelFile& a, const LlmModelFile& b) { return a.path < b.path; }

// Looks at the top level of the folder only. A missing folder is an empty result, not a failure,
// since nothing may have been downloaded yet.
MmScan mmScanAppDir(const QString& folder) {
    MmScan out;
    const bool exists = mmIsDir(folder);
    out.lines << QStringLiteral("Сканирование app dir: ") + folder + QStringLiteral(" (exists: ") + mmBool(exists) + u')';
    if (!exists) return out;
    try {
        for (const fs::directory_entry& entry : fs::directory_iterator(mmFsPath(folder))) {
            if (auto model = mmListed(entry, QStringLiteral("app"))) out.models << *model;
        }
        // Directory iteration has no defined order; sorting by path makes the listing repeatable.
        std::sort(out.models.begin(), out.models.end(), mmByPath);
    } catch (const fs::filesystem_error& e) {
        // The exception is stored, not thrown, so that the lines gathered so far still reach the
        // log before mmFinish rethrows it.
        out.failure = std::make_exception_ptr(VarnelError(QStringLiteral("не удалось прочитать папку ") + folder +
                                                          QStringLiteral(": ") + QString::fromLocal8Bit(e.what())));
    }
    return out;
}

// No folder means an empty result without a line in the log.
MmScan mmScanLmStudio(const std::optional<QString>& folder) {
    MmScan out;
    if (!folder) return out;
    const bool exists = mmIsDir(*folder);
    out.lines << QStringLiteral("LM Studio dir: ") + *folder + QStringLiteral(" (exists: ") + mmBool(exists) + u')';
    if (!exists) return out;
    try {
        // Directory links are not followed (a link loop would never end);
        // links to files count as files.
        fs::recursive_directory_iterator it(mmFsPath(*folder)), end;
        for (; it != end; ++it) {
            if (auto model = mmListed(*it, QStringLiteral("LM Studio"))) out.models << *model;
        }
    } catch (const std::exception& e) {
        // The walk ends at the first error, and the models found until then are kept.
        out.lines << QStringLiteral("Ошибка сканирования LM Studio: ") + QString::fromLocal8Bit(e.what());
    }
    // Sits after the catch so that a partial result is sorted too.
    std::sort(out.models.begin(), out.models.end(), mmByPath);
    return out;
}

// Returns bare names, not paths. An unreadable folder throws from the iterator; mmScanOllama
// catches that. An entry whose type cannot be read is left out.
QStringList mmSortedEntries(const QString& folder, bool dirs) {
    QStringList names;
    for (const fs::directory_entry& entry : fs::directory_iterator(mmFsPath(folder))) {
        std::error_code ec;
        const bool wanted = dirs ? entry.is_directory(ec) : entry.is_regular_file(ec);
        if (wanted) names << mmQPath(entry.path().filename());
    }
    names.sort();
    return names;
}

// Goes from one manifest to its model blobs: each layer of the model media type gives a digest,
// the digest gives a file name under "blobs", and that file is listed if its magic is right.
// Problems become lines in out, so the caller carries on with the next tag.
void mmScanOllamaManifest(const QString& folder, const QString& model, const QString& tag, const QString& file,
                          MmScan& out) {
    const auto parseFailed = [&](const QString& error) {
        out.lines << QStringLiteral("Ошибка парсинга manifest ") + file + QStringLiteral(": ") + error;
    };
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        parseFailed(f.errorString());
        return;
    }
    const QByteArray text = f.readAll();
    Json doc;
    try {
        doc = Json::parse(text.constData(), text.constData() + text.size());
    } catch (const std::exception& e) {
        parseFailed(QString::fromUtf8(e.what()));
        return;
    }
    if (!doc.is_object()) {
        parseFailed(QStringLiteral("manifest не является объектом"));
        return;
    }
    const auto layers = doc.find("layers");
    // A manifest without a layer list has no model to offer and is passed over without a line.
    if (layers == doc.end() || !layers->is_array()) return;
    const QString blobs = folder + QStringLiteral("/blobs");
    for (const Json& layer : *layers) {
        // A layer that is not an object ends the whole manifest, while a bad digest below costs
        // just its own layer. Models already added from earlier layers stay.
        if (!layer.is_object()) {
            parseFailed(QStringLiteral("слой не является объектом"));
            return;
        }
        const auto mediaType = layer.find("mediaType");
        if (mediaType == layer.end() || *mediaType != kMmOllamaModelMediaType) continue;
        const auto digestField = layer.find("digest");
        if (digestField == layer.end()) continue;
        if (!digestField->is_string()) {
            parseFailed(QStringLiteral("digest не является строкой"));
            continue;
        }
        const QString digest = QString::fromStdString(digestField->get<std::string>());
        // The blob's name comes from another application's file: only a
        // digest of the one known form names a file inside "blobs".
        if (!ModelManager::isOllamaDigest(digest)) {
            parseFailed(QStringLiteral("недопустимый digest: ") + digest);
            continue;
        }
        // The manifest writes "sha256:<hex>", the file on disk is named "sha256-<hex>".
        const QString blobName = QString(digest).replace(u':', u'-');
        const QString blobPath = blobs + u'/' + blobName;
        const QFileInfo blob(blobPath);
        if (!blob.exists()) {
            out.lines << QStringLiteral("  Ollama blob не найден: ") + blobPath;
            continue;
        }
        // Blobs carry no .gguf suffix, so the content decides. The minimum size that mmListed asks
        // for does not apply to them.
        const bool gguf = mmGgufNow(blobPath, out.lines);
        out.lines << QStringLiteral("  Ollama ") + model + u':' + tag + QStringLiteral(" blob=") + blobName +
                         QStringLiteral(" isGGUF=") + mmBool(gguf);
        if (gguf) out.models << LlmModelFile{blobPath, model + u':' + tag, QStringLiteral("Ollama"), blob.size()};
    }
}

// The try block is inside the loop over folders: an error ends the scan of that folder, keeps what
// it gave so far, and lets the next folder run.
MmScan mmScanOllama(const QStringList& folders) {
    MmScan out;
    for (const QString& folder : folders) {
        const QString manifests = ModelManager::ollamaManifestsDir(folder);
        const bool exists = mmIsDir(manifests);
        out.lines << QStringLiteral("Ollama manifests: ") + manifests + QStringLiteral(" (exists: ") + mmBool(exists) + u')';
        if (!exists) continue;
        try {
            for (const QString& model : mmSortedEntries(manifests, true)) {
                const QString modelDir = manifests + u'/' + model;
                for (const QString& tag : mmSortedEntries(modelDir, false)) {
                    mmScanOllamaManifest(folder, model, tag, modelDir + u'/' + tag, out);
                }
            }
        } catch (const std::exception& e) {
            out.lines << QStringLiteral("Ошибка сканирования Ollama (") + folder + QStringLiteral("): ") +
                             QString::fromLocal8Bit(e.what());
        }
    }
    return out;
}

// The sort must be stable: within one family the models keep the order they came in, by path
// inside a source and app, Ollama, LM Studio between sources.
void mmSortByFamily(QList<LlmModelFile>& models) {
    std::stable_sort(models.begin(), models.end(), [](const LlmModelFile& a, const LlmModelFile& b) {
        return ModelManager::familyRank(a.name) < ModelManager::familyRank(b.name);
    });
}

// Prints the scan's lines on the main loop, then hands on its failure.
QList<LlmModelFile> mmFinish(const MmScan& scan) {
    // Printing comes first so that the log shows what the scan saw before its failure leaves this
    // function.
    for (const QString& line : scan.lines) mmPrint(line);
    if (scan.failure) std::rethrow_exception(scan.failure);
    return scan.models;
}

QStringList mmOllamaFolders() {
    QStringList folders;
    // With paths set, the list holds existing folders without duplicates. The fallback below gives
    // bare candidates instead, removes duplicates by their text, and leaves it to the scan to
    // report the missing ones.
    if (mmPaths()) {
        for (const ModelManager::ExternalDir& d : ModelManager::externalModelDirs()) {
            if (d.kind == ModelManager::ExternalKind::ollama) folders << d.path;
        }
        return folders;
    }
    const QString fromEnv = qEnvironmentVariable("OLLAMA_MODELS");
    if (!fromEnv.isEmpty()) folders << fromEnv;
    folders << mmEnvHome() + QStringLiteral("/.ollama/models") << QString::fromLatin1(kMmOllamaSystemFolder);
    folders.removeDuplicates();
    return folders;
}

std::optional<QString> mmLmStudioFolder() {
    if (mmPaths()) {
        for (const ModelManager::ExternalDir& d : ModelManager::externalModelDirs()) {
            if (d.kind == ModelManager::ExternalKind::lmStudio) return d.path;
        }
        return std::nullopt;
    }
    const QString home = mmEnvHome();
    const QString own = home + QStringLiteral("/.lmstudio/models");
    // The cache folder is returned without a check when the first one is missing; the scan then
    // logs whether it exists.
    if (mmIsDir(own)) return own;
    return home + QStringLiteral("/.cache/lm-studio/models");
}

// The scans run on the pool through plain functions and their arguments:
// GCC 12 destroys a lambda temporary inside a co_await expression twice.
CoResult<QList<LlmModelFile>> mmListAll() {
    QElapsedTimer clock;
    clock.start();
    const QString appDir = ModelManager::llmModelsDir();
    const QFuture<MmScan> appJob = QtConcurrent::run(mmScanAppDir, appDir);
    const MmScan appScan = co_await appJob;
    // A failure to read the app folder is thrown here and ends the listing before the other
    // sources are scanned.
    QList<LlmModelFile> all = mmFinish(appScan);
    mmPrint(QStringLiteral("App dir: найдено ") + QString::number(all.size()) + QStringLiteral(" моделей"));
    const QStringList ollama = mmOllamaFolders();
    const QFuture<MmScan> ollamaJob = QtConcurrent::run(mmScanOllama, ollama);
    const MmScan ollamaScan = co_await ollamaJob;
    const QList<LlmModelFile> fromOllama = mmFinish(ollamaScan);
    mmPrint(QStringLiteral("Ollama: найдено ") + QString::number(fromOllama.size()) + QStringLiteral(" моделей"));
    const std::optional<QString> lmStudio = mmLmStudioFolder();
    const QFuture<MmScan> lmJob = QtConcurrent::run(mmScanLmStudio, lmStudio);
    const MmScan lmScan = co_await lmJob;
    const QList<LlmModelFile> fromLmStudio = mmFinish(lmScan);
    mmPrint(QStringLiteral("LM Studio: найдено ") + QString::number(fromLmStudio.size()) + QStringLiteral(" моделей"));
    // Joining in this order, together with the stable sort, puts the app's own copy ahead of
    // others of the same rank.
    all << fromOllama << fromLmStudio;
    mmSortByFamily(all);
    mmPrint(QStringLiteral("Итого: ") + QString::number(all.size()) + QStringLiteral(" моделей за ") +
            QString::number(clock.elapsed()) + QStringLiteral(" мс"));
    for (const LlmModelFile& m : all) {
        mmPrint(QStringLiteral("  - ") + m.name + QStringLiteral(" (") + m.source + QStringLiteral(") (") + m.sizeText() +
                QStringLiteral(") → ") + m.path);
    }
    co_return all;
}

// The app folder alone, with the same family order as the full listing; a failure to read it
// reaches the caller's future.
CoResult<QList<LlmModelFile>> mmListApp() {
    const QString appDir = ModelManager::llmModelsDir();
    const QFuture<MmScan> job = QtConcurrent::run(mmScanAppDir, appDir);
    const MmScan scan = co_await job;
    QList<LlmModelFile> models = mmFinish(scan);
    mmSortByFamily(models);
    mmPrint(QStringLiteral("App models: ") + QString::number(models.size()));
    co_return models;
}

// The worker's answer with its log lines, which mmGguf prints once it is back on the main loop.
struct MmGguf {
    bool gguf = false;
    QStringList lines;
};

MmGguf mmGgufJob(const QString& path) {
    MmGguf out;
    out.gguf = mmGgufNow(path, out.lines);
    return out;
}

// The path is taken by value because the coroutine is suspended while the worker reads; a
// reference could outlive the caller's string.
CoResult<bool> mmGguf(QString path) {
    const QFuture<MmGguf> job = QtConcurrent::run(mmGgufJob, path);
    const MmGguf r = co_await job;
    for (const QString& line : r.lines) mmPrint(line);
    co_return r.gguf;
}

QString mmRenameError(const QString& from, const QString& to) {
    return QStringLiteral("не удалось переименовать ") + from + QStringLiteral(" → ") + to + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(errno));
}

// Returns the path of the finished model and reports trouble by exceptions. A cancelled or
// interrupted transfer leaves the .part behind, and the next call resumes from it.
CoResult<QString> mmDownload(ModelManager::Progress progress, ModelManager::DownloadOptions options) {
    const QString fileName = DefaultLlmModel::fileName();
    const ModelFileEntry entry = DefaultLlmModel::fileEntry();
    const QString url = entry.url;
    const QString folder = ModelManager::llmModelsDir();
    const QString target = folder + u'/' + fileName;
    const QString part = target + QStringLiteral(".part");
    if (!QDir().mkpath(folder)) throw LlmDownloadError(QStringLiteral("не удалось создать папку ") + folder);

    // A file already in place is judged by its magic alone, without size or digest. A good one
    // ends the call with progress at 100 percent; a bad one is deleted and downloaded again.
    if (QFileInfo(target).isFile()) {
        const QFuture<bool> targetCheck = mmGguf(target).future();
        if (co_await targetCheck) {
            const qint64 size = QFileInfo(target).size();
            mmPrint(QStringLiteral("Модель уже скачана: ") + target + QStringLiteral(" (") + QString::number(size) +
                    QStringLiteral(" байт)"));
            if (progress) progress(size, size);
            co_return target;
        }
        mmPrint(QStringLiteral("Невалидный GGUF, удаляем: ") + target);
        QString error;
        if (!DownloadFile::remove(target, &error)) throw LlmDownloadError(error);
    }
    // Checked after the existing file, so a model already on disk is usable even when the
    // catalogue gives no address.
    if (url.isEmpty()) throw LlmDownloadError(QStringLiteral("Адрес модели по умолчанию не задан (нет подписанного каталога)"));

    qint64 offset = 0;
    if (DownloadFile::exists(part)) {
        offset = DownloadFile::sizeOf(part);
        // A smaller .part is deleted and the download starts from byte 0, as if there had been
        // none.
        if (offset >= ModelManager::kMinResumedPartBytes) {
            mmPrint(QStringLiteral("Продолжение скачивания с ") + QString::number(offset) + QStringLiteral(" байт"));
        } else {
            mmPrint(QStringLiteral("Сломанный .part файл (") + QString::number(offset) + QStringLiteral(" байт), удаляем"));
            DownloadFile::remove(part);
            offset = 0;
        }
    }

    const qint64 size = entry.sizeBytes;
    // Asks for room for the missing part only: with 1000 bytes in the catalogue and 400 on disk,
    // 600 are needed. An unknown size (0) skips this; the server's length is used after the
    // headers instead.
    if (size > offset) {
        try {
            DownloadFile::requireFreeSpace(folder, size - offset);
        } catch (const DownloadFileError& e) {
            throw LlmDownloadError(e.message(), url);
        }
    }

    const std::shared_ptr<CancelToken> token = options.cancel;
    // Called around the long steps. A null token means the download cannot be cancelled.
    const auto throwIfCancelled = [&token] {
        if (token && token->isCancelled()) throw DownloadCancelledException(DefaultLlmModel::kCatalogId);
    };
    std::shared_ptr<HttpBodyStream> body;
    std::optional<int> abortListener;
    const auto abortOnCancel = [&] {
        if (!token) return;
        // A restarted request has a new body, so the listener of the previous one is taken off
        // first.
        if (abortListener) token->removeOnCancel(*abortListener);
        // The listener holds the body weakly: the token may live longer than the transfer and must
        // not keep it alive.
        std::weak_ptr<HttpBodyStream> weak = body;
        abortListener = token->addOnCancel([weak] {
            if (auto b = weak.lock()) b->abort(QStringLiteral("cancelled"));
        });
    };
    // A body that would make the file longer than the catalogue says is
    // another file: refused from its declared length or from the piece that
    // passes the size, before that piece reaches the disk.
    const auto refuseLength = [&](qint64 length) {
        body->abort(QStringLiteral("longer than expected"));
        mmPrint(QStringLiteral("Размер ") + QString::number(length) + QStringLiteral(" байт, ожидалось ") +
                QString::number(size) + QStringLiteral(" — тело отброшено"));
        throw LlmDownloadError(DownloadFile::wrongSizeText(length, size), url);
    };
    qint64 total = -1;
    // Runs once, or twice when the server answers a resume with the wrong range.
    for (int request = 0;; ++request) {
        throwIfCancelled();
        body = HttpRangeFetcher().get(url, options.headerTimeoutMs, offset, options.idleTimeoutMs);
        abortOnCancel();
        try {
            co_await body->headers();
        } catch (...) {
            // Cancelling aborts the body, which makes the wait for headers fail; asking the token
            // first reports a cancellation rather than a network error.
            throwIfCancelled();
            throw;
        }
        const int status = body->status();
        if (status == 206) {
            const QByteArray range = body->rawHeader("content-range");
            const std::optional<qint64> first =
                body->hasRawHeader("content-range") ? HttpBodyStream::contentRangeStart(range) : std::nullopt;
            if (first && *first != offset) {
                // Appending bytes that begin elsewhere would misalign the
                // file: start over from byte 0, once.
                body->abort(QStringLiteral("misaligned range"));
                // Asking for byte 400 and getting bytes from 0 drops the .part and asks again from
                // 0. A mismatch on that second request, or on a first one from 0, is final, so the
                // loop cannot run on.
                if (offset == 0 || request > 0) {
                    throw LlmDownloadError(QStringLiteral("Ошибка скачивания: HTTP 206 с Content-Range ") +
                                               QString::fromLatin1(range) + QStringLiteral(" на запрос с байта ") +
                                               QString::number(offset),
                                           url, status);
                }
                mmPrint(QStringLiteral("Сервер ответил с байта ") + QString::number(*first) + QStringLiteral(" вместо ") +
                        QString::number(offset) + QStringLiteral(" — качаем с нуля"));
                DownloadFile::remove(part);
                offset = 0;
                continue;
            }
            const std::optional<qint64> rangeTotal =
                body->hasRawHeader("content-range") ? HttpBodyStream::contentRangeTotal(range) : std::nullopt;
            // Without a total in Content-Range it is worked out: offset 400 plus a body of 600
            // gives 1000. With neither it stays -1, unknown.
            total = rangeTotal ? *rangeTotal
                               : (body->contentLength() ? offset + *body->contentLength() : qint64(-1));
            // Takes the larger of the two claims. With a catalogue size of 1000, a stated total of
            // 1000 but a body of 700 from offset 400 ends at 1100 and is refused.
            const qint64 declaredEnd = std::max(total, offset + body->contentLength().value_or(0));
            if (size > 0 && declaredEnd > size) refuseLength(declaredEnd);
        } else if (status == 200) {
            // Status 200 carries the file from its first byte, whatever offset was asked for, so
            // the old .part has to go before writing. The length is checked first: a refused
            // answer leaves the .part as it was.
            total = body->contentLength().value_or(-1);
            if (size > 0 && total > size) refuseLength(total);
            if (offset > 0 || DownloadFile::exists(part)) DownloadFile::remove(part);
            offset = 0;
        } else {
            co_await HttpBodyStream::discard(body);
            throw LlmDownloadError(QStringLiteral("Ошибка скачивания: HTTP ") + QString::number(status), url, status);
        }
        break;
    }

    // The catalogue gave no size, so the free space check waited for the server's length.
    if (size <= 0 && total > offset) {
        try {
            DownloadFile::requireFreeSpace(folder, total - offset);
        } catch (const DownloadFileError& e) {
            body->abort(QStringLiteral("no room"));
            throw LlmDownloadError(e.message(), url);
        }
    }
    std::exception_ptr bodyFailure;
    {
        // Remembers how long the file was before this body, for cutting it back if the body turns
        // out too long.
        const qint64 bodyStart = offset;
        DownloadFile out(part, offset == 0);
        // The first report shows the resumed bytes at once. The total is -1 when the server gave
        // no length.
        if (progress) progress(offset, total);
        for (;;) {
            QByteArray chunk;
            try {
                chunk = co_await body->next();
            } catch (...) {
                // Kept for later, so that the file is closed, the listener removed and a
                // cancellation recognised before the error is dealt with.
                bodyFailure = std::current_exception();
                break;
            }
            // An empty piece marks the end of the body.
            if (chunk.isEmpty() || (token && token->isCancelled())) break;
            // With size 1000 and 900 bytes written, a piece of 200 would reach 1100. The file is
            // closed and cut back to bodyStart, which drops everything this body brought but keeps
            // the bytes resumed from before.
            if (size > 0 && offset + chunk.size() > size) {
                out.close();
                DownloadFile::cutBack(part, bodyStart);
                refuseLength(offset + chunk.size());
            }
            out.append(chunk);
            offset += chunk.size();
            if (progress) progress(offset, total);
        }
        out.close();
    }
    if (token && abortListener) token->removeOnCancel(*abortListener);
    body.reset();
    // Comes before the stored failure, because a cancel aborts the body and would otherwise look
    // like a broken transfer.
    throwIfCancelled();
    if (bodyFailure) {
        try {
            std::rethrow_exception(bodyFailure);
        } catch (const HttpTransferError& e) {
            // A silence past the limit says so; a cut connection is an
            // interrupted transfer below when the length is known.
            if (e.kind() != HttpTransferError::Kind::transport || (total <= 0 && entry.sizeBytes <= 0)) throw;
        }
    }

    // Whole only at the length the server declared and the catalogue's; a
    // transfer that stopped short keeps its bytes for resuming.
    const qint64 actual = DownloadFile::sizeOf(part);
    // The server's length is preferred here, since it tells whether this transfer ran to its end.
    const qint64 expected = total > 0 ? total : entry.sizeBytes;
    if (expected > 0 && actual < expected) {
        throw LlmDownloadError(QStringLiteral("Загрузка прервана: ") + QString::number(actual) + QStringLiteral(" из ") +
                               QString::number(expected) + QStringLiteral(" байт"));
    }
    // Reached with a complete but wrong file, which resuming cannot repair, so it is deleted. If
    // the server declares and sends 900 bytes while the catalogue says 1000, the test above passes
    // and this one fails, naming 1000.
    if ((total > 0 && actual != total) || (entry.sizeBytes > 0 && actual != entry.sizeBytes)) {
        const qint64 against = entry.sizeBytes > 0 ? entry.sizeBytes : total;
        mmPrint(QStringLiteral("Размер ") + QString::number(actual) + QStringLiteral(" байт, ожидалось ") +
                QString::number(against) + QStringLiteral(" — удаляем .part"));
        DownloadFile::remove(part);
        throw LlmDownloadError(DownloadFile::wrongSizeText(actual, against));
    }
    // A missing digest and an empty one both mean that no checksum is compared.
    const QString digest = entry.sha256.value_or(QString());
    if (!digest.isEmpty()) {
        // A mismatch deletes the .part; if it stayed, the next call would resume from the same
        // wrong bytes.
        const QString hash = co_await DownloadFile::syncAndHash(part);
        if (!sha256Equals(hash, digest)) {
            mmPrint(QStringLiteral("SHA-256 не совпадает — удаляем .part"));
            DownloadFile::remove(part);
            throw ModelChecksumException(entry.id, digest, hash);
        }
    } else {
        co_await DownloadFile::sync(part);
    }
    // Catches a wrong file that had no digest to fail against. It runs on the .part, so the final
    // name is not given to a file without the magic.
    const QFuture<bool> partCheck = mmGguf(part).future();
    if (!(co_await partCheck)) {
        DownloadFile::remove(part);
        throw LlmDownloadError(QStringLiteral("Скачанный файл не является GGUF моделью"));
    }
    // The last point where a cancel has effect; the .part stays on disk, complete.
    throwIfCancelled();
    // Both names are in one folder, so the rename is a single step: the target appears whole or
    // not at all.
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0) {
        throw LlmDownloadError(mmRenameError(part, target));
    }
    mmPrint(QStringLiteral("Модель скачана: ") + target);
    co_return target;
}

}  // namespace

// The inner block releases the mutex before the print. llmModelsDir() locks it again through
// mmPaths(), and QMutex is not recursive, so holding it here would deadlock.
void ModelManager::init(std::shared_ptr<AppPathsPort> paths) {
    {
        MmState& s = mmState();
        QMutexLocker lock(&s.mutex);
        s.paths = std::move(paths);
    }
    mmPrint(QStringLiteral("init (llmModelsDir=") + llmModelsDir() + u')');
}

// Puts the code back to the state before init(): folders are derived from HOME again.
void ModelManager::reset() {
    MmState& s = mmState();
    QMutexLocker lock(&s.mutex);
    s.paths.reset();
}

// The warning is printed on each call without paths. An empty HOME leads to /tmp, which avoids a
// path starting at the root.
QString ModelManager::llmModelsDir() {
    if (const auto paths = mmPaths()) return paths->appDataDir() + QStringLiteral("/models/llm");
    mmPrint(QStringLiteral("WARNING: init() не вызван, используем Linux fallback"));
    QString home = mmEnvHome();
    if (home.isEmpty()) home = QStringLiteral("/tmp");
    return home + QStringLiteral("/.local/share/varnel/models/llm");
}

QFuture<QList<LlmModelFile>> ModelManager::listLlmModels() { return mmListAll().future(); }

QFuture<QList<LlmModelFile>> ModelManager::listAppModels() { return mmListApp().future(); }

QFuture<bool> ModelManager::isGguf(const QString& path) { return mmGguf(path).future(); }

// A lower rank is listed earlier. The order of the tests matters, as a name can match several:
// "Qwen3-8B" gives 1, "qwen2.5-7b" gives 2, "Llama-3.1-8B" gives 3, "llama-2-7b" gives 4, and a
// DeepSeek distillation with "qwen" in its name gives 2, not 5.
int ModelManager::familyRank(const QString& name) {
    const QString n = name.toLower();
    const bool qwen3 = n.contains(QStringLiteral("qwen3"));
    if (qwen3 && n.contains(QStringLiteral("4b"))) return 0;
    if (qwen3 && n.contains(QStringLiteral("8b"))) return 1;
    if (qwen3) return 0;
    if (n.contains(QStringLiteral("qwen"))) return 2;
    if (n.contains(QStringLiteral("llama3")) || n.contains(QStringLiteral("llama-3"))) return 3;
    if (n.contains(QStringLiteral("llama"))) return 4;
    if (n.contains(QStringLiteral("deepseek"))) return 5;
    return 6;
}

// Existing model folders of other applications, each listed once. OLLAMA_MODELS is tried first, so
// its entry wins when another path leads to the same place.
QList<ModelManager::ExternalDir> ModelManager::externalModelDirs() {
    const auto paths = mmPaths();
    const QString home = paths ? paths->home() : mmEnvHome();
    QList<ExternalDir> dirs;
    QStringList seen;
    const auto keep = [&](ExternalKind kind, const QString& path) {
        if (!mmIsDir(path)) return false;
        // The canonical path resolves links: if ~/.ollama/models links to the system folder, the
        // two count as one. The entry itself keeps the path as it was given, tidied by cleanPath.
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (!seen.contains(canonical)) {
            seen << canonical;
            dirs << ExternalDir{kind, QDir::cleanPath(path)};
        }
        // True means that the folder exists, even if it was already listed. The LM Studio fallback
        // relies on this: the cache folder is tried only when ~/.lmstudio/models is missing.
        return true;
    };
    const QString fromEnv = qEnvironmentVariable("OLLAMA_MODELS");
    if (!fromEnv.isEmpty()) keep(ExternalKind::ollama, fromEnv);
    keep(ExternalKind::ollama, home + QStringLiteral("/.ollama/models"));
    keep(ExternalKind::ollama, QString::fromLatin1(kMmOllamaSystemFolder));
    if (!keep(ExternalKind::lmStudio, home + QStringLiteral("/.lmstudio/models"))) {
        keep(ExternalKind::lmStudio, home + QStringLiteral("/.cache/lm-studio/models"));
    }
    return dirs;
}

// The path ends in "library", so models kept under other namespaces of the registry are not found.
QString ModelManager::ollamaManifestsDir(const QString& modelsFolder) {
    return modelsFolder + QStringLiteral("/manifests/") + QString::fromLatin1(kMmOllamaRegistryFolder) +
           QStringLiteral("/library");
}

bool ModelManager::isOllamaDigest(const QString& digest) {
    // The whole text must match: \z also refuses a trailing newline, which $ would let through.
    // With 64 lower-case hex digits after the prefix there is no room for a slash or dots that
    // could lead out of "blobs".
    static const QRegularExpression form(QStringLiteral("\\Asha256:[0-9a-f]{64}\\z"));
    return form.match(digest).hasMatch();
}

QFuture<QString> ModelManager::downloadLlmModel(Progress progress) {
    return downloadLlmModel(std::move(progress), DownloadOptions());
}

QFuture<QString> ModelManager::downloadLlmModel(Progress progress, DownloadOptions options) {
    return mmDownload(std::move(progress), options).future();
}

// Discards the bytes that a cancelled or interrupted download left for resuming. A finished model
// is not touched, and a missing folder or file is no error.
void ModelManager::deletePartialLlmDownload() {
    const QString folder = llmModelsDir();
    if (!QFileInfo(folder).isDir()) return;
    const QString part = folder + u'/' + DefaultLlmModel::fileName() + QStringLiteral(".part");
    if (DownloadFile::exists(part)) DownloadFile::remove(part);
}

}  // namespace varnel

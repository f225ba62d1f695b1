/*
 * Downloads model files over HTTP, verifies them and installs them under the models folder,
 * reporting progress as a published status map. A batch takes its files in turn through fileJob,
 * which joins a transfer already running for the same path or starts a new one. The transfer
 * writes to a .part beside the target, resumes from it when present, and renames it only after the
 * length and any known checksum match. A failed file gives false and a failed status, and the
 * batch goes on. The coroutines share ownership of the service, so a shared_ptr must own it before
 * a download starts.
 */
#include "runtime/ModelDownloadService.h"

#include "core/AppLog.h"
#include "core/AtomicFile.h"
#include "core/Json.h"
#include "platform/AppPathsPort.h"
#include "runtime/CancelToken.h"
#include "runtime/DownloadFile.h"
#include "runtime/FileDigest.h"
#include "runtime/HttpRangeFetcher.h"
#include "runtime/HttpTransferError.h"
#include "runtime/ModelChecksumException.h"
#include "runtime/ModelRegistry.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace varnel {

namespace {

void modelLog(const QString& message, const QString& error = QString()) {
    AppLog::log(QStringLiteral("[ModelDownloadService] ") + message, QStringLiteral("setup"), error);
}

// One holder for the whole process, shared by all service instances. It is null until setAppPaths
// is called, and modelsDir then uses its fallbacks.
std::shared_ptr<AppPathsPort>& modelDownloadPaths() {
    static std::shared_ptr<AppPathsPort> paths;
    return paths;
}

// A failure of one model whose text is shown as it stands.
class ModelDownloadError : public VarnelError {
public:
    using VarnelError::VarnelError;
};

// Rethrows the stored exception to choose the text by its type, so the pointer must not be null.
QString modelErrorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ModelChecksumException& e) {
        return e.toString();
    } catch (...) {
        return describeException(std::current_exception());
    }
}

// What a transfer ended with, besides its bytes.
enum class ModelBodyEnd { complete, cut, cancelled };

}  // namespace

ModelDownloadService::ModelDownloadService() : ModelDownloadService(Options()) {}

ModelDownloadService::ModelDownloadService(Options options) : options_(std::move(options)) {}

// Running downloads hold a shared pointer to the service, so the stream is not closed under one of
// them.
ModelDownloadService::~ModelDownloadService() { stream_.close(); }

void ModelDownloadService::setAppPaths(std::shared_ptr<AppPathsPort> paths) { modelDownloadPaths() = std::move(paths); }

// The folder from the options wins, then the application's data folder, then one under HOME; with
// HOME=/home/u that is /home/u/.local/share/varnel/models. It is worked out on each call, so a
// later setAppPaths can change the answer.
QString ModelDownloadService::modelsDir() const {
    if (!options_.modelsDir.isEmpty()) return options_.modelsDir;
    if (auto paths = modelDownloadPaths()) return paths->appDataDir() + QStringLiteral("/models");
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) home = QStringLiteral("/tmp");
    return home + QStringLiteral("/.local/share/varnel/models");
}

QString ModelDownloadService::filePath(const ModelFileEntry& entry) const {
    return ModelRegistry::filePath(entry, modelsDir());
}

void ModelDownloadService::setStatus(const ModelFileEntry& entry, DownloadState state, qint64 received, qint64 total,
                                     std::optional<QString> error) {
    statuses_.insert(entry.id, ModelDownloadStatus{entry, state, received, total, std::move(error)});
}

// Publishes a separate copy, so later changes to statuses_ do not alter a map already handed out.
// Callers change the statuses first and publish afterwards, which lets a batch announce all its
// pending files at once.
void ModelDownloadService::publish() {
    if (stream_.isClosed()) return;
    ++publications_;
    const ModelDownloadStatusMap copy = statuses_;
    stream_.add(copy);
}

// Only entries still pending change; finished, failed and running ones keep their status, so the
// whole batch list can be passed.
void ModelDownloadService::cancelPending(const QList<ModelFileEntry>& entries) {
    for (const ModelFileEntry& e : entries) {
        auto it = statuses_.find(e.id);
        if (it == statuses_.end() || it->state != DownloadState::pending) continue;
        ModelDownloadStatus s = *it;
        s.state = DownloadState::cancelled;
        statuses_.insert(e.id, s);
    }
    publish();
}

QFuture<bool> ModelDownloadService::downloadModels(const QList<ModelFileEntry>& entries,
                                                  std::shared_ptr<CancelToken> token) {
    return batch(shared_from_this(), entries, std::move(token)).future();
}

// The list and the token are taken by value because the coroutine can outlive the call; references
// to the caller's objects could dangle after the first suspension.
CoResult<bool> ModelDownloadService::batch(std::shared_ptr<ModelDownloadService> self, QList<ModelFileEntry> entries,
                                           std::shared_ptr<CancelToken> token) {
    // Held in the coroutine's frame only: the service outlives every wait below.
    static_cast<void>(self);
    modelLog(QStringLiteral("Начало скачивания ") + QString::number(entries.size()) + QStringLiteral(" моделей"));
    auto client = HttpRangeFetcher::withSharedClient();
    for (const ModelFileEntry& e : entries) {
        setStatus(e, DownloadState::pending, 0, e.sizeBytes);
        if (token) tokens_.insert(e.id, token);
    }
    publish();
    bool ok = true;
    // Kept until the tokens are removed and only then rethrown, so the cleanup below also runs
    // when a file job throws.
    std::exception_ptr escaped;
    try {
        for (const ModelFileEntry& e : entries) {
            if (token && token->isCancelled()) {
                modelLog(QStringLiteral("Скачивание отменено (token)"));
                cancelPending(entries);
                ok = false;
                break;
            }
            // Files run one after another. A failure only turns the result false and the next file
            // is still tried; cancellation is what ends the loop early.
            const bool done = co_await fileJob(e, client, token);
            if (!done) ok = false;
        }
    } catch (...) {
        escaped = std::current_exception();
        ok = false;
    }
    client.reset();
    for (const ModelFileEntry& e : entries) {
        auto it = tokens_.find(e.id);
        // Another batch may have stored its own token under the same id meanwhile, so only an
        // entry that still holds this batch's token is removed.
        if (it != tokens_.end() && token && *it == token) tokens_.erase(it);
    }
    modelLog(QStringLiteral("Скачивание завершено: ") + (ok ? QStringLiteral("успех") : QStringLiteral("с ошибками/отменой")));
    if (escaped) std::rethrow_exception(escaped);
    co_return ok;
}

QFuture<bool> ModelDownloadService::downloadModel(const ModelFileEntry& entry, std::shared_ptr<HttpRangeFetcher> client,
                                                 std::shared_ptr<CancelToken> token) {
    if (!client) client = HttpRangeFetcher::withSharedClient();
    return fileJob(entry, std::move(client), std::move(token));
}

// Two transfers into one .part would mix their bytes, so jobs are keyed by target path and a
// second request gets the future of the first. A joined transfer keeps the client and the token it
// was started with.
QFuture<bool> ModelDownloadService::fileJob(const ModelFileEntry& entry, std::shared_ptr<HttpRangeFetcher> client,
                                            std::shared_ptr<CancelToken> token) {
    const QString path = filePath(entry);
    auto it = inFlight_.find(path);
    if (it != inFlight_.end()) {
        modelLog(entry.name + QStringLiteral(": уже скачивается другим пакетом — ждём его результат"));
        return *it;
    }
    QFuture<bool> f = tracked(shared_from_this(), entry, std::move(client), std::move(token), path).future();
    // A job that ends without waiting, such as one whose file already exists, has run its
    // inFlight_.remove before this line. Inserting its future now would leave a stale entry that
    // answers every later request for the path.
    if (!f.isFinished()) inFlight_.insert(path, f);
    return f;
}

CoResult<bool> ModelDownloadService::tracked(std::shared_ptr<ModelDownloadService> self, ModelFileEntry entry,
                                             std::shared_ptr<HttpRangeFetcher> client, std::shared_ptr<CancelToken> token,
                                             QString path) {
    // Passes a copy of self and keeps its own, so inFlight_ is still valid after the wait.
    const bool done = co_await one(self, std::move(entry), std::move(client), std::move(token));
    inFlight_.remove(path);
    co_return done;
}

// Handles one file from the folder check to the final name. Exceptions inside the try are caught
// and turned into a failed status, so the caller learns the outcome from the bool and the reason
// from the status map.
CoResult<bool> ModelDownloadService::one(std::shared_ptr<ModelDownloadService> self, ModelFileEntry entry,
                                         std::shared_ptr<HttpRangeFetcher> client, std::shared_ptr<CancelToken> token) {
    (void)self;  // keeps the service alive while the file downloads
    const QString& name = entry.name;
    const QString file = filePath(entry);
    // Lies in the same folder as the target, so the final rename stays within one directory and
    // the finished name appears in a single step.
    const QString part = file + QStringLiteral(".part");
    std::shared_ptr<HttpBodyStream> body;
    int listener = 0;
    // A listener of 0 means none is registered, so this may be called repeatedly and on every way
    // out.
    auto dropListener = [&] {
        if (token && listener) token->removeOnCancel(listener);
        listener = 0;
    };
    std::exception_ptr failure;
    try {
        modelLog(QStringLiteral("Скачивание ") + name + QStringLiteral(": ") + entry.url + QStringLiteral(" → ") + file);
        const QString folder = QFileInfo(file).absolutePath();
        if (!QDir().mkpath(folder)) throw ModelDownloadError(QStringLiteral("не удалось создать папку ") + folder);
        // Existence alone counts as complete, since the final name is given only after the checks.
        // The size is not compared here: a converted vocabulary no longer has the catalogue's
        // length.
        if (DownloadFile::exists(file)) {
            setStatus(entry, DownloadState::completed, entry.sizeBytes, entry.sizeBytes);
            publish();
            modelLog(name + QStringLiteral(": уже скачан, пропуск"));
            co_return true;
        }
        if (entry.url.isEmpty()) throw ModelDownloadError(QStringLiteral("нет адреса для скачивания: ") + entry.id);
        qint64 offset = 0;
        if (DownloadFile::exists(part)) {
            offset = DownloadFile::sizeOf(part);
            modelLog(QStringLiteral("Resume: ") + name + QStringLiteral(" с ") + QString::number(offset) + QStringLiteral(" байт"));
        }
        const qint64 size = entry.sizeBytes;
        // Only the missing bytes need room: with a size of 1000 and a .part of 400, 600 are asked
        // for. With an unknown size the check waits until the server has declared a length.
        if (size > offset) DownloadFile::requireFreeSpace(folder, size - offset);
        setStatus(entry, DownloadState::downloading, offset, size);
        publish();

        // A body that would make the file longer than the catalogue says is
        // another file: refused from its declared length or from the piece
        // that passes the size, before that piece reaches the disk.
        auto refuseLength = [&](qint64 length) {
            body->abort(QStringLiteral("longer than expected"));
            modelLog(name + QStringLiteral(": размер ") + QString::number(length) + QStringLiteral(" байт, ожидалось ~") +
                     QString::number(size) + QStringLiteral(" — файл повреждён"));
            throw ModelDownloadError(DownloadFile::wrongSizeText(length, size));
        };
        qint64 total = entry.sizeBytes;
        ModelBodyEnd end = ModelBodyEnd::complete;
        qint64 received = offset;
        // A .part as long as the catalogue says was cut off only before its
        // rename (the program ended there): check it as it is, no request.
        const bool partWhole = entry.sizeBytes > 0 && offset >= entry.sizeBytes;
        if (partWhole) {
            total = offset;
            modelLog(name + QStringLiteral(": .part уже полный (") + QString::number(offset) + QStringLiteral(" байт) — проверяем без сети"));
        }
        // Runs a second time only to start over from byte 0 after the server refused or misplaced
        // the resumed range. The request counter limits this to one restart; a repeat of the
        // problem ends in an error.
        for (int request = 0; !partWhole; ++request) {
            body = client->get(entry.url, options_.connectTimeoutMs, offset, options_.idleTimeoutMs);
            dropListener();
            if (token) {
                // A weak pointer keeps the token from prolonging the life of a body that this
                // download has already dropped.
                std::weak_ptr<HttpBodyStream> weak = body;
                listener = token->addOnCancel([weak] {
                    if (auto b = weak.lock()) b->abort(QStringLiteral("загрузка отменена пользователем"));
                });
            }
            std::exception_ptr headerFailure;
            try {
                co_await body->headers();
            } catch (...) {
                headerFailure = std::current_exception();
            }
            // Checked before the stored failure, so an error that arrives together with a
            // cancellation is reported as cancelled and not as failed.
            if (token && token->isCancelled()) {
                end = ModelBodyEnd::cancelled;
                break;
            }
            if (headerFailure) std::rethrow_exception(headerFailure);
            const int status = body->status();
            if (status == 206) {
                const QByteArray range = body->rawHeader("content-range");
                const std::optional<qint64> first =
                    body->hasRawHeader("content-range") ? HttpBodyStream::contentRangeStart(range) : std::nullopt;
                // A 206 whose start cannot be read is taken to begin at the requested offset; only
                // a start that is known to differ is rejected.
                if (first && *first != offset) {
                    // Appending a range that begins elsewhere would misalign
                    // the file: start over from byte 0.
                    body->abort(QStringLiteral("misaligned range"));
                    if (offset == 0 || request > 0) {
                        throw ModelDownloadError(QStringLiteral("HTTP 206 с Content-Range ") + QString::fromLatin1(range) +
                                                 QStringLiteral(" на запрос с байта ") + QString::number(offset));
                    }
                    modelLog(name + QStringLiteral(": сервер ответил с байта ") + QString::number(*first) +
                             QStringLiteral(" вместо ") + QString::number(offset) + QStringLiteral(" — качаем с нуля"));
                    DownloadFile::remove(part);
                    offset = 0;
                    received = 0;
                    continue;
                }
                const std::optional<qint64> rangeTotal = HttpBodyStream::contentRangeTotal(range);
                total = rangeTotal ? *rangeTotal : offset + body->contentLength().value_or(0);
                // Takes the larger of the two declared ends, as they may disagree. For a size of
                // 1000 resumed at 400, a range total of 1000 with a content length of 700 gives
                // 1100 and is refused.
                const qint64 declaredEnd = std::max(total, offset + body->contentLength().value_or(0));
                if (size > 0 && declaredEnd > size) refuseLength(declaredEnd);
            } else if (status == 200) {
                const qint64 length = body->contentLength().value_or(0);
                if (size > 0 && length > size) refuseLength(length);
                // Without a usable content length the catalogue's size becomes the expected total;
                // if that is 0 too, the length checks on total are skipped.
                total = length >= 1 ? length : entry.sizeBytes;
                // A 200 carries the whole file from byte 0, so the old .part must go; appending
                // would put a second beginning after the saved bytes.
                if (offset > 0) {
                    DownloadFile::remove(part);
                    offset = 0;
                    received = 0;
                }
            } else if (status == 416 && offset > 0 && request == 0) {
                // The server has no bytes past the .part: it is not a prefix
                // of this file. Start over from byte 0.
                co_await HttpBodyStream::discard(body);
                modelLog(name + QStringLiteral(": HTTP 416 на Range с ") + QString::number(offset) +
                         QStringLiteral(" — качаем с нуля"));
                DownloadFile::remove(part);
                offset = 0;
                received = 0;
                continue;
            } else {
                co_await HttpBodyStream::discard(body);
                throw ModelDownloadError(QStringLiteral("HTTP ") + QString::number(status));
            }
            break;
        }

        std::exception_ptr bodyFailure;
        if (end != ModelBodyEnd::cancelled && !partWhole) {
            if (size <= 0 && total > offset) DownloadFile::requireFreeSpace(folder, total - offset);
            // Where this body's bytes begin in the .part, so that they can be taken off again
            // without losing what earlier runs saved.
            const qint64 bodyStart = offset;
            DownloadFile out(part, offset == 0);
            for (;;) {
                QByteArray chunk;
                try {
                    chunk = co_await body->next();
                } catch (...) {
                    bodyFailure = std::current_exception();
                }
                // Comes before both the failure and the chunk: a cancelled transfer is not
                // reported as cut, and the piece just received is not written.
                if (token && token->isCancelled()) {
                    end = ModelBodyEnd::cancelled;
                    break;
                }
                if (bodyFailure) {
                    end = ModelBodyEnd::cut;
                    break;
                }
                if (chunk.isEmpty()) break;
                // Stops before the excess is written. With a size of 1000, a resume at 400 and 980
                // received, a chunk of 50 would reach 1030, so the .part goes back to 400 and the
                // download fails.
                if (size > 0 && received + chunk.size() > size) {
                    out.close();
                    DownloadFile::cutBack(part, bodyStart);
                    refuseLength(received + chunk.size());
                }
                out.append(chunk);
                received += chunk.size();
                setStatus(entry, DownloadState::downloading, received, total);
                publish();
            }
            out.close();
        }
        dropListener();
        body.reset();
        if (end == ModelBodyEnd::cancelled) {
            setStatus(entry, DownloadState::cancelled, received, total);
            publish();
            modelLog(name + QStringLiteral(": отменено на ") + QString::number(received) +
                     QStringLiteral(" байт (.part сохранён)"));
            co_return false;
        }
        // For a cut connection with a known total, the length check below decides and reports how
        // many bytes arrived. Without a total there is nothing to compare, so the failure itself
        // is reported.
        if (bodyFailure) {
            try {
                std::rethrow_exception(bodyFailure);
            } catch (const HttpTransferError& e) {
                // A silence past the limit says so; a cut connection counts as
                // an interrupted transfer below.
                if (e.kind() != HttpTransferError::Kind::transport || total <= 0) throw;
            }
        }
        // Whole only at the length the server declared and the catalogue's;
        // a transfer that stopped short keeps its bytes for the next batch.
        const qint64 actual = DownloadFile::sizeOf(part);
        if (total > 0 && actual < total) {
            throw ModelDownloadError(QStringLiteral("Загрузка прервана: ") + QString::number(actual) + QStringLiteral(" из ") +
                                     QString::number(total) + QStringLiteral(" байт"));
        }
        setStatus(entry, DownloadState::verifying, received, total);
        publish();
        // Both lengths are needed: a leftover .part of 1200 for a size of 1000 sets total to 1200
        // and passes the first test, and only the second one catches it.
        const bool wrongLength = (total > 0 && actual != total) || (size > 0 && actual != size);
        if (wrongLength) {
            const qint64 against = size > 0 ? size : total;
            modelLog(name + QStringLiteral(": размер ") + QString::number(actual) + QStringLiteral(" байт, ожидалось ~") +
                     QString::number(against) + QStringLiteral(" — файл повреждён"));
            // Left in place, the overlong .part would be taken as whole on the next try and fail
            // the same way again without a request.
            DownloadFile::remove(part);
            throw ModelDownloadError(DownloadFile::wrongSizeText(actual, against));
        }
        // A missing checksum and an empty one are treated alike: the file is then accepted on its
        // length alone.
        const QString expected = entry.sha256.value_or(QString());
        if (!expected.isEmpty()) {
            const QString hash = co_await DownloadFile::syncAndHash(part);
            modelLog(name + QStringLiteral(": sha256 verify expected=") + expected.left(16) + QStringLiteral("..., actual=") +
                     hash.left(16) + QStringLiteral("..."));
            if (!sha256Equals(hash, expected)) {
                modelLog(name + QStringLiteral(": sha256 MISMATCH — удаляем повреждённый .part"));
                // Here the .part is dropped, unlike after an interrupted transfer: its length is
                // right but its content is not, so resuming could never repair it.
                DownloadFile::remove(part);
                throw ModelChecksumException(entry.id, expected, hash);
            }
            modelLog(name + QStringLiteral(": sha256 ✓"));
        } else {
            modelLog(name + QStringLiteral(": sha256 не задан в каталоге — пропускаем verify (только проверка размера)"));
            // The bytes reach the disk before the name does.
            co_await DownloadFile::sync(part);
        }
        if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(file).constData()) != 0) {
            throw ModelDownloadError(QStringLiteral("не удалось переименовать ") + part + QStringLiteral(" → ") + file +
                                     QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
        }
        // Conversion rewrites the file under its final name and has to follow the checks, which
        // apply to the downloaded bytes. If it fails the file is removed, since the existence
        // check above would otherwise accept it as complete next time.
        if (entry.convertVocabTxtToJson) {
            try {
                convertVocabulary(file, entry.keepBlank);
            } catch (...) {
                DownloadFile::remove(file);
                throw;
            }
        }
        setStatus(entry, DownloadState::completed, received, total);
        publish();
        modelLog(name + QStringLiteral(": скачан (") + QString::number(received) + QStringLiteral(" байт)"));
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    // Errors leave the try with the cancel listener possibly still registered, so it is removed
    // here as well.
    dropListener();
    const QString text = modelErrorText(failure);
    modelLog(QStringLiteral("Ошибка скачивания ") + name + QStringLiteral(": ") + text, text);
    // The zeros are for display only; the next attempt takes its offset from the .part on disk.
    setStatus(entry, DownloadState::failed, 0, 0, text);
    publish();
    co_return false;
}

// Removes the finished file and any partial one, so a later download starts from byte 0. A failed
// removal is only logged, and the status entry is dropped either way.
void ModelDownloadService::deleteModel(const ModelFileEntry& entry) {
    const QString file = filePath(entry);
    for (const QString& path : {file, file + QStringLiteral(".part")}) {
        if (!DownloadFile::exists(path)) continue;
        QString error;
        if (DownloadFile::remove(path, &error)) {
            modelLog(QStringLiteral("Удалён файл модели ") + entry.id + QStringLiteral(": ") + path);
        } else {
            modelLog(QStringLiteral("Ошибка удаления ") + path + QStringLiteral(": ") + error, error);
        }
    }
    statuses_.remove(entry.id);
    publish();
}

void ModelDownloadService::deleteModels(const QList<ModelFileEntry>& entries) {
    modelLog(QStringLiteral("Удаление ") + QString::number(entries.size()) + QStringLiteral(" файлов моделей"));
    for (const ModelFileEntry& e : entries) deleteModel(e);
}

// Turns lines such as "abc 12" into "abc". The number is discarded, so a token's place in the list
// is its index and the lines must already be in order.
QStringList ModelDownloadService::parseVocabularyLines(const QStringList& lines, bool keepBlank) {
    QStringList tokens;
    for (const QString& line : lines) {
        if (line.isEmpty()) continue;
        const qsizetype blank = line.lastIndexOf(u' ');
        // Cutting at the last space, and only past position 0, keeps tokens that are spaces
        // themselves: a line of two spaces and "7" gives one space. A line without a space is kept
        // whole.
        tokens << (blank > 0 ? line.left(blank) : line);
    }
    // Only a blank marker in last place is removed, as taking one from elsewhere would shift the
    // indices of the tokens after it.
    if (!keepBlank && !tokens.isEmpty()) {
        const QString& last = tokens.last();
        if (last == QStringLiteral("<blk>") || last == QStringLiteral("<blank>") || last == QStringLiteral("<pad>")) tokens.removeLast();
    }
    return tokens;
}

void ModelDownloadService::convertVocabulary(const QString& path, bool keepBlank) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        throw ModelDownloadError(QStringLiteral("не удалось прочитать словарь ") + path + QStringLiteral(": ") + in.errorString());
    }
    const QByteArray bytes = in.readAll();
    in.close();
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    // Invalid bytes end the conversion, because the decoder would otherwise put replacement
    // characters into the tokens.
    if (utf8.hasError()) throw ModelDownloadError(QStringLiteral("словарь не в UTF-8: ") + path);
    const QStringList tokens = parseVocabularyLines(text.split(lineEnd), keepBlank);
    Json array = Json::array();
    for (const QString& t : tokens) array.push_back(t.toStdString());
    const Json doc = {{"tokens", std::move(array)}};
    QString error;
    // The result, of the form {"tokens":["a","b"]}, replaces the text at the same path. The input
    // was read whole and closed before this.
    if (!AtomicFile::write(path, QByteArray::fromStdString(doc.dump()), 0644, &error)) {
        throw ModelDownloadError(QStringLiteral("не удалось записать словарь ") + path + QStringLiteral(": ") + error);
    }
    modelLog(QStringLiteral("vocab .txt→.json: ") + QString::number(tokens.size()) + QStringLiteral(" токенов"));
}

}  // namespace varnel

/*
 * Downloads a component to a partial file, checks its SHA-256 and renames it into place, resuming
 * and retrying on the way. downloadAndVerify packs its arguments into a Job and starts the
 * coroutine run, which first tries files already on disk, then calls attempt until the bytes are
 * complete, hashes them and calls swap. Which failures are retried depends on the exception type:
 * a DownloadException ends the download, others lead to the next attempt. The map inFlight_ holds
 * one running future per destination and has no lock, so calls belong on one thread.
 */
#include "runtime/ComponentDownloader.h"

#include "core/AppLog.h"
#include "core/startup/CoTask.h"
#include "core/text/TextFormat.h"
#include "runtime/CancelToken.h"
#include "runtime/DownloadException.h"
#include "runtime/DownloadFile.h"
#include "runtime/DownloadSpeedTracker.h"
#include "runtime/HttpRangeFetcher.h"
#include "runtime/HttpTransferError.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace varnel {

namespace {

void componentLog(const QString& message, const QString& error = QString()) {
    AppLog::log(QStringLiteral("[ComponentDownloader] ") + message, QStringLiteral("runtime"), error);
}

// An attempt that failed in a way the next attempt may mend: an HTTP status,
// a body cut short, a misaligned answer.
class ComponentAttemptError : public VarnelError {
public:
    using VarnelError::VarnelError;
};

}  // namespace

// The state of one download, shared by the coroutines run and attempt, so that references into it
// stay valid across each suspension. Its self pointer keeps the downloader alive while the work is
// under way.
struct ComponentDownloader::Job {
    std::shared_ptr<ComponentDownloader> self;
    ManifestComponent component;
    QString destination;
    // Bytes not yet verified. The file stays after an interrupted transfer, so that a later
    // attempt or call can resume it.
    QString partial;
    // Verified bytes that could not be renamed over the destination; the next call tries to
    // install them before using the network.
    QString ready;
    Progress progress;
    QString url;
    std::shared_ptr<CancelToken> token;
    QElapsedTimer stopwatch;

    // A download without a token cannot be cancelled.
    bool cancelled() const { return token && token->isCancelled(); }
    // Without a progress handler this does nothing.
    void report(qint64 downloaded, ComponentDownloadState state, int retry) const {
        if (progress) progress(DownloadProgress{component.id, downloaded, component.sizeBytes, 0, state, retry});
    }
};

ComponentDownloader::ComponentDownloader() : ComponentDownloader(Options()) {}

// Fills in what the caller left out, so the rest of the class can use the rename function, the
// fetcher and the wait list without testing them.
ComponentDownloader::ComponentDownloader(Options options) : options_(std::move(options)) {
    if (!options_.rename) options_.rename = &ComponentDownloader::renameReplacing;
    if (!options_.fetcher) options_.fetcher = std::make_shared<HttpRangeFetcher>();
    // The list must not be empty, because run picks an entry by clamping the index to size - 1.
    if (options_.retryWaitsMs.isEmpty()) options_.retryWaitsMs = {0};
}

// POSIX rename replaces an existing destination in one step, so a reader sees either the old file
// or the new one. It works only within one file system, which holds for the side files because
// they lie next to the destination.
bool ComponentDownloader::renameReplacing(const QString& source, const QString& destination, QString* error) {
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(destination).constData()) == 0) return true;
    if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

QFuture<void> ComponentDownloader::downloadAndVerify(const ManifestComponent& component, const QString& destination,
                                                    Progress progress, const QString& url,
                                                    std::shared_ptr<CancelToken> token) {
    // A second call for the same destination gets the future already running. Its own progress
    // handler, URL and token are not used, so cancelling that token does not stop the shared
    // download.
    auto it = inFlight_.find(destination);
    if (it != inFlight_.end()) {
        componentLog(QStringLiteral("downloadAndVerify(") + component.id + QStringLiteral("): уже скачивается (") +
                     destination +
                     QStringLiteral(") — ожидаем существующий download вместо параллельного старта (ticket 009)"));
        return *it;
    }
    auto job = std::make_shared<Job>();
    // Requires that the downloader is owned by a std::shared_ptr; otherwise this throws
    // std::bad_weak_ptr.
    job->self = shared_from_this();
    job->component = component;
    job->destination = destination;
    job->partial = destination + QStringLiteral(".partial");
    job->ready = destination + QStringLiteral(".ready");
    job->progress = std::move(progress);
    job->url = url;
    job->token = std::move(token);
    QFuture<void> running = run(job).future();
    // The coroutine may finish before it returns here. Its own removal from the map has then
    // already happened, and inserting the future now would leave an entry that nobody removes,
    // answering later calls with an old result.
    if (!running.isFinished()) inFlight_.insert(destination, running);
    return running;
}

// Tries three sources in order: the .ready file, the destination itself, then the network. A
// failure is stored rather than thrown at once, so that the cleanup at the end runs on each path
// before the future completes.
CoTask ComponentDownloader::run(std::shared_ptr<Job> job) {
    job->stopwatch.start();
    const ManifestComponent& c = job->component;
    const qint64 size = c.sizeBytes;
    const QString& expected = c.sha256;
    std::exception_ptr failure;
    try {
        componentLog(QStringLiteral("start: id=") + c.id + QStringLiteral(", url=") + job->url + QStringLiteral(", dest=") +
                     job->destination + QStringLiteral(", expectedSize=") + QString::number(size) +
                     QStringLiteral(", expectedSha=") + expected.left(16) + QStringLiteral("..."));
        bool installed = false;
        // A verified leftover of an earlier call whose rename failed.
        if (DownloadFile::exists(job->ready)) {
            const QString hash = co_await DownloadFile::syncAndHash(job->ready);
            // The comparison is exact, letter case included, so the manifest must write its hash
            // the way syncAndHash does.
            if (hash == expected) {
                componentLog(QStringLiteral("найден .ready с валидным sha — пробуем swap без сети"));
                installed = co_await swap(job->ready, job->destination, c.id);
            } else {
                DownloadFile::remove(job->ready);
            }
        }
        // Also reached when the .ready file was valid but could not be renamed.
        if (!installed && DownloadFile::exists(job->destination)) {
            const QString hash = co_await DownloadFile::syncAndHash(job->destination);
            if (hash == expected) {
                componentLog(QStringLiteral("destination уже существует с валидным sha — skip"));
                installed = true;
            } else {
                // The mismatching file is not deleted; it stays until swap replaces it with
                // verified bytes.
                componentLog(QStringLiteral("destination существует но sha mismatch (") + hash + QStringLiteral(" != ") +
                             expected + QStringLiteral(") — перезапишем после скачки"));
            }
        }
        if (installed) {
            job->report(size, ComponentDownloadState::done, 0);
        } else {
            // Only the missing part needs room: with a size of 1000 and a partial of 300 bytes,
            // 700 are required, and a partial larger than the size requires 0. The check stands
            // before the retry loop, so a lack of space fails at once.
            try {
                DownloadFile::requireFreeSpace(QFileInfo(job->destination).absolutePath(),
                                               size - std::min(size, DownloadFile::sizeOf(job->partial)));
            } catch (const DownloadFileError& e) {
                throw DownloadException(c.id, e.message());
            }
            QString lastError;
            bool done = false;
            // The first pass is the initial attempt, so there are up to retries + 1 of them.
            for (int n = 0; n <= options_.retries && !done; ++n) {
                if (job->cancelled()) throw DownloadCancelledException(c.id);
                if (n > 0) {
                    // The last wait repeats when the list is shorter than the retries: with waits
                    // of 1000 and 5000, retries 1, 2 and 3 wait 1000, 5000 and 5000 ms.
                    const int waitMs = options_.retryWaitsMs[std::min<qsizetype>(n - 1, options_.retryWaitsMs.size() - 1)];
                    componentLog(QStringLiteral("retry ") + QString::number(n) + u'/' + QString::number(options_.retries) +
                                 QStringLiteral(" после ") + QString::number(waitMs / 1000) +
                                 QStringLiteral("s (prev error: ") + lastError + u')');
                    job->report(DownloadFile::sizeOf(job->partial), ComponentDownloadState::paused, n);
                    co_await DownloadFile::wait(waitMs, job->token);
                    // A cancel may have come during the wait, so it is checked again before
                    // another request goes out.
                    if (job->cancelled()) throw DownloadCancelledException(c.id);
                }
                std::exception_ptr attemptFailure;
                try {
                    // With a positive size, a normal return means the partial holds exactly that
                    // many bytes. Without one, only the hash below decides.
                    co_await attempt(job, n).future();
                    job->report(size, ComponentDownloadState::verifying, n);
                    const QString hash = co_await DownloadFile::syncAndHash(job->partial);
                    if (hash != expected) {
                        // Removed because a later call would otherwise resume from bytes already
                        // known to be wrong.
                        DownloadFile::remove(job->partial);
                        throw ChecksumMismatchException(c.id, expected, hash);
                    }
                    const bool swapped = co_await swap(job->partial, job->destination, c.id);
                    if (!swapped) {
                        QString error;
                        // The content is verified and only the rename failed, so it is kept under
                        // the .ready name. If this rename fails too, that is logged and the
                        // partial stays where it is.
                        if (!options_.rename(job->partial, job->ready, &error)) {
                            componentLog(QStringLiteral("не удалось сохранить .ready для ") + c.id + QStringLiteral(": ") +
                                         error);
                        }
                        throw SwapFailedException(c.id);
                    }
                    job->report(size, ComponentDownloadState::done, n);
                    componentLog(QStringLiteral("done: ") + c.id + QStringLiteral(", ") + formatFixed(bytesToMb(size), 2) +
                                 QStringLiteral(" MB за ") + QString::number(job->stopwatch.elapsed() / 1000) +
                                 QStringLiteral("s, retries=") + QString::number(n));
                    done = true;
                } catch (const DownloadException&) {
                    throw;  // cancelled, too long, wrong hash, swap failed: no retry
                } catch (...) {
                    attemptFailure = std::current_exception();
                }
                if (attemptFailure) {
                    lastError = describeException(attemptFailure);
                    componentLog(QStringLiteral("attempt ") + QString::number(n) + QStringLiteral(" failed: ") + lastError,
                                 lastError);
                    // The bytes kept on disk are reported, which is where the next attempt
                    // continues.
                    job->report(DownloadFile::sizeOf(job->partial), ComponentDownloadState::error, n);
                    // Ends the loop after the last attempt, so it is left normally only with done
                    // set.
                    if (n >= options_.retries) throw DownloadException::allAttemptsFailed(c.id, options_.retries, lastError);
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Done before the future completes, so a call made in reaction to its end starts a new
    // download instead of getting this one back.
    inFlight_.remove(job->destination);
    // May release the last owner of the downloader. From here on only the local failure is used,
    // no member.
    job->self.reset();
    if (failure) std::rethrow_exception(failure);
}

// Performs one HTTP transfer into the partial file, resuming at its current length. It returns
// once the body has been read to its end; hashing and renaming are left to run.
CoTask ComponentDownloader::attempt(std::shared_ptr<Job> job, int n) {
    const ManifestComponent& c = job->component;
    const qint64 size = c.sizeBytes;
    qint64 existing = DownloadFile::sizeOf(job->partial);
    // A partial of the full size or more leaves no byte to ask for: with a size of 1000 and 1000
    // bytes on disk, the range would begin past the end. It is emptied and fetched from byte 0.
    if (size > 0 && existing >= size) {
        componentLog(QStringLiteral("partial (") + QString::number(existing) + QStringLiteral("B) >= ожидаемого размера (") +
                     QString::number(size) + QStringLiteral("B) — повреждён, truncate и качаем заново"));
        DownloadFile::truncate(job->partial);
        existing = 0;
    }
    componentLog(QStringLiteral("attempt ") + QString::number(n) + QStringLiteral(": existing=") + QString::number(existing) +
                 QStringLiteral("B, requesting Range from ") + QString::number(existing));

    std::shared_ptr<HttpBodyStream> body;
    int listener = 0;
    // Takes the cancel listener off the token; an id of 0 stands for none, so repeated calls are
    // harmless. It runs before each new registration and on both ways out, so no listener outlives
    // the attempt.
    auto dropListener = [&] {
        if (job->token && listener) job->token->removeOnCancel(listener);
        listener = 0;
    };
    std::exception_ptr failure;
    try {
        // Sends at most two requests. The second follows only when a resumed range began at the
        // wrong byte, and it asks from 0, where another mismatch throws.
        for (int request = 0;; ++request) {
            body = options_.fetcher->get(job->url, options_.headerTimeoutMs, existing, options_.idleTimeoutMs);
            dropListener();
            if (job->token) {
                // The listener holds the stream weakly, so a token that lives longer does not keep
                // the connection object alive.
                std::weak_ptr<HttpBodyStream> weak = body;
                listener = job->token->addOnCancel([weak, id = c.id] {
                    componentLog(QStringLiteral("cancel requested for ") + id);
                    if (auto b = weak.lock()) b->abort(QStringLiteral("загрузка отменена пользователем"));
                });
            }
            co_await body->headers();
            const int status = body->status();
            componentLog(QStringLiteral("response: status=") + QString::number(status) + QStringLiteral(", contentLength=") +
                         (body->contentLength() ? QString::number(*body->contentLength()) : QStringLiteral("null")) +
                         QStringLiteral(", isPartial=") + (status == 206 ? QStringLiteral("true") : QStringLiteral("false")));
            if (status != 200 && status != 206) {
                co_await HttpBodyStream::discard(body);
                throw ComponentAttemptError(QStringLiteral("HTTP ") + QString::number(status) + QStringLiteral(" от ") +
                                            job->url);
            }
            if (status == 200 && existing > 0) {
                componentLog(QStringLiteral("сервер не поддерживает Range (status=") + QString::number(status) +
                             QStringLiteral(") — truncate partial и качаем с нуля"));
                // A 200 answer carries the whole file. Appending it to the old bytes would corrupt
                // the partial, so that is emptied and counting restarts at 0.
                DownloadFile::truncate(job->partial);
                existing = 0;
            }
            if (status == 206 && body->hasRawHeader("content-range")) {
                // A range that begins elsewhere would misalign the file.
                const QByteArray range = body->rawHeader("content-range");
                const std::optional<qint64> first = HttpBodyStream::contentRangeStart(range);
                // With 400 bytes on disk, "bytes 400-999/1000" passes and "bytes 0-999/1000" does
                // not. Without a start value the requested offset is assumed, and the hash in run
                // decides.
                if (first && *first != existing) {
                    body->abort(QStringLiteral("misaligned range"));
                    if (existing == 0 || request > 0) {
                        throw ComponentAttemptError(QStringLiteral("HTTP 206 с Content-Range ") + QString::fromLatin1(range) +
                                                    QStringLiteral(" на запрос с байта ") + QString::number(existing));
                    }
                    componentLog(QStringLiteral("сервер ответил с другого байта (Content-Range: ") +
                                 QString::fromLatin1(range) + QStringLiteral(", ожидали ") + QString::number(existing) +
                                 QStringLiteral(") — truncate partial и качаем с нуля"));
                    DownloadFile::truncate(job->partial);
                    existing = 0;
                    continue;
                }
            }
            break;
        }

        // A body that would make the file longer than the manifest says is
        // another file: refused from its declared length or from the piece
        // that passes the size, before that piece reaches the disk. No retry
        // mends it.
        const qint64 bodyStart = existing;
        // Does not return: the DownloadException it throws is the type that run passes on without
        // a retry.
        auto refuseLength = [&](qint64 length) {
            body->abort(QStringLiteral("longer than expected"));
            componentLog(QStringLiteral("размер ") + QString::number(length) + QStringLiteral("B больше ожидаемого (") +
                         QString::number(size) + QStringLiteral("B) — тело отброшено"));
            throw DownloadException(c.id, DownloadFile::wrongSizeText(length, size));
        };
        if (size > 0) {
            // With a size of 1000 and 400 bytes on disk, a declared body of 600 gives 1000 and
            // passes, while 700 gives 1100 and is refused. A missing length counts as 0 and leaves
            // the check to the loop below.
            const qint64 declared = existing + body->contentLength().value_or(0);
            const std::optional<qint64> rangeTotal = body->status() == 206 && body->hasRawHeader("content-range")
                                                         ? HttpBodyStream::contentRangeTotal(body->rawHeader("content-range"))
                                                         : std::nullopt;
            if (declared > size) refuseLength(declared);
            if (rangeTotal && *rangeTotal > size) refuseLength(*rangeTotal);
        }

        DownloadFile file(job->partial, false);
        DownloadSpeedTracker tracker(c.id, job->progress, n, existing, size);
        qint64 received = existing;
        std::exception_ptr bodyFailure;
        for (;;) {
            QByteArray chunk;
            try {
                chunk = co_await body->next();
            } catch (...) {
                // Held back so that cancellation can be tested first and the bytes received so far
                // can be counted.
                bodyFailure = std::current_exception();
            }
            // Tested before the body failure, because a cancel aborts the stream and would
            // otherwise look like a broken connection.
            if (job->cancelled()) throw DownloadCancelledException(c.id);
            if (bodyFailure) break;
            // An empty piece marks the end of the body.
            if (chunk.isEmpty()) break;
            if (size > 0 && received + chunk.size() > size) {
                file.close();
                // Drops what this answer has written and keeps the bytes from before it, whose
                // number is bodyStart. The file is closed first, so no open handle writes to it
                // afterwards.
                DownloadFile::cutBack(job->partial, bodyStart);
                refuseLength(received + chunk.size());
            }
            file.append(chunk);
            received += chunk.size();
            tracker.update(received);
        }
        file.close();
        if (size > 0 && received < size) {
            // A clean early close and a cut connection alike: the bytes stay
            // and the next attempt resumes them.
            bool transport = false;
            if (bodyFailure) {
                try {
                    std::rethrow_exception(bodyFailure);
                } catch (const HttpTransferError& e) {
                    transport = e.kind() == HttpTransferError::Kind::transport;
                } catch (...) {
                }
            }
            // If 600 of 1000 bytes arrived, the error names both counts, and the next attempt asks
            // from byte 600. Other kinds of failure keep their own exception, thrown below.
            if (!bodyFailure || transport) {
                throw ComponentAttemptError(QStringLiteral("тело ответа оборвано: ") + QString::number(received) +
                                            QStringLiteral(" из ") + QString::number(size) + QStringLiteral(" байт"));
            }
        }
        // Covers failures that are not a cut connection, and every body failure when no positive
        // size is known.
        if (bodyFailure) std::rethrow_exception(bodyFailure);
    } catch (...) {
        failure = std::current_exception();
    }
    dropListener();
    if (failure) {
        // An abort by the listener can surface as various errors, also while waiting for the
        // headers. Once the token is cancelled, they are all reported as a cancellation, which run
        // does not retry.
        if (job->cancelled()) throw DownloadCancelledException(c.id);
        std::rethrow_exception(failure);
    }
}

// Renames source over destination, trying several times in case the obstacle is temporary. Failure
// is returned as false rather than thrown, so that run can choose what to do with the verified
// bytes.
QFuture<bool> ComponentDownloader::swap(const QString& source, const QString& destination, const QString& componentId) {
    // The lambda captures nothing and takes its arguments by value. They are copied into the
    // coroutine's own frame, whereas captures would vanish with the temporary lambda at the first
    // suspension.
    return [](std::shared_ptr<ComponentDownloader> self, QString source, QString destination,
              QString id) -> CoResult<bool> {
        // At least one rename is tried, even with a setting of 0 or less.
        const int attempts = std::max(1, self->options_.swapAttempts);
        for (int t = 1; t <= attempts; ++t) {
            QString error;
            if (self->options_.rename(source, destination, &error)) co_return true;
            if (t == attempts) {
                componentLog(QStringLiteral("swap(") + id + QStringLiteral(") не удался за ") + QString::number(attempts) +
                             QStringLiteral(" попыток (") + error +
                             QStringLiteral(") — оставляем верифицированные байты для след. попытки без повторной сети"));
                co_return false;
            }
            componentLog(QStringLiteral("swap(") + id + QStringLiteral(") попытка ") + QString::number(t) + u'/' +
                         QString::number(attempts) + QStringLiteral(" не удалась (") + error +
                         QStringLiteral(") — retry через ") + QString::number(self->options_.swapIntervalMs) +
                         QStringLiteral("мс"));
            // Waits only between tries: three attempts have two waits. No token is passed, so a
            // cancel does not interrupt the installation of verified bytes.
            co_await DownloadFile::wait(self->options_.swapIntervalMs, nullptr);
        }
        co_return false;
    }(shared_from_this(), source, destination, componentId);
}

}  // namespace varnel

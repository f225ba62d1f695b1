/*
 * Downloads a new AppImage, puts it in place of the running one, starts it and goes back to the
 * old file if it does not hold. The path is downloadArtifact(), installFromAppImage(), then
 * relaunchAndVerify(), which ends in removeBackup() and exit or in rollback(). A journal in the
 * updates folder is written before the bundle's folder is changed, so that recoverAtStart() can
 * clear up or undo what a kill cut short; when it returns tried, commit() has to follow.
 * needsAdministrator_, set by the swap, sends the later file steps through pkexec.
 */
#include "platform/linux/UpdateApplier.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/AtomicFile.h"
#include "core/Json.h"
#include "core/startup/AppLifecycle.h"
#include "core/startup/CoTask.h"
#include "core/startup/SingleInstanceLock.h"
#include "platform/UpdateApplyException.h"
#include "runtime/DownloadFile.h"
#include "runtime/FileDigest.h"
#include "runtime/HttpRangeFetcher.h"
#include "runtime/HttpTransferError.h"
#include "runtime/ManifestComponent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtConcurrent/QtConcurrent>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace varnel {

namespace {

void applyLog(const QString& message) { AppLog::debugPrint(QStringLiteral("[update-apply] ") + message); }

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

QString applyErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Used on folders, so that a rename or removal in them survives a power cut; opening read-only is
// enough for that. It is a best effort, and a failure goes unnoticed.
void syncPath(const QString& path) {
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Copies a file to a new path (replacing it), flushes it to disk and sets
// its mode. Throws VarnelError with the reason.
void copyWhole(const QString& from, const QString& to, mode_t mode) {
    const int in = ::open(nativePath(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw VarnelError(from + QStringLiteral(": ") + applyErrnoText(errno));
    ::unlink(nativePath(to).constData());
    // The file starts new and private: with the old name unlinked, O_EXCL refuses anything that
    // turned up there in between, and the executable mode comes after the last byte, so a half
    // copy cannot be started.
    const int out = ::open(nativePath(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        throw VarnelError(to + QStringLiteral(": ") + applyErrnoText(e));
    }
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    int failure = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            // write() may take less than it was given: if it takes 600 of 1000 bytes, done becomes
            // 600 and the next turn offers the other 400.
            const ssize_t w = ::write(out, buffer.constData() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                failure = errno;
                break;
            }
            done += w;
        }
        if (failure) break;
    }
    // Each step runs if nothing failed before it, so failure keeps the first cause. close() counts
    // too, as some file systems report a lost write there; a copy that failed anywhere is removed.
    if (!failure && ::fchmod(out, mode) != 0) failure = errno;
    if (!failure && ::fsync(out) != 0) failure = errno;
    ::close(in);
    if (::close(out) != 0 && !failure) failure = errno;
    if (failure) {
        ::unlink(nativePath(to).constData());
        throw VarnelError(to + QStringLiteral(": ") + applyErrnoText(failure));
    }
}

bool removePath(const QString& path) { return ::unlink(nativePath(path).constData()) == 0 || errno == ENOENT; }

UpdateApplyException manualInstallError(const QString& message) {
    UpdateApplyFlags flags;
    flags.requiresManualInstall = true;
    return UpdateApplyException(message, flags);
}

UpdateApplyException healthCheckError(bool restored) {
    UpdateApplyFlags flags;
    flags.healthCheckFailed = true;
    return UpdateApplyException(
        restored ? QStringLiteral("Новая версия не запустилась — автоматически восстановлена предыдущая")
                 : QStringLiteral("Новая версия не запустилась, и восстановить предыдущую тоже не удалось — "
                                  "переустановите приложение вручную"),
        flags);
}

// Two names of one file share device and inode, which is how a hard-linked backup is told from a
// replaced bundle. A name that cannot be looked up compares as different.
bool isSameFile(const QString& a, const QString& b) {
    struct stat sa {}, sb {};
    if (::stat(nativePath(a).constData(), &sa) != 0 || ::stat(nativePath(b).constData(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

UpdateApplier::UpdateApplier(Settings settings, Operations operations)
    : settings_(std::move(settings)), ops_(std::move(operations)) {
    if (!ops_.bundlePath) ops_.bundlePath = &UpdateApplier::bundlePathDefault;
    if (!ops_.runProcess) ops_.runProcess = &UpdateApplier::runProcessDefault;
    if (!ops_.startDetached) {
        ops_.startDetached = [](const QString& program, const QStringList& arguments) -> qint64 {
            qint64 pid = 0;
            QProcess process;
            // A session of its own: the new version outlives this process's
            // terminal and process group. setsid(1) execs in place, so the
            // pid is the program's.
            const QString setsid = QStringLiteral("/usr/bin/setsid");
            if (QFileInfo(setsid).isExecutable()) {
                process.setProgram(setsid);
                process.setArguments(QStringList{program} + arguments);
            } else {
                process.setProgram(program);
                process.setArguments(arguments);
            }
            process.setStandardInputFile(QProcess::nullDevice());
            // With setsid in between, a bundle that cannot be executed is not reported here:
            // setsid starts, fails and ends, and the wait for stability finds the pid gone.
            if (!process.startDetached(&pid)) throw VarnelError(process.errorString());
            return pid;
        };
    }
    if (!ops_.isProcessAlive) ops_.isProcessAlive = &UpdateApplier::isProcessAliveDefault;
    // Comes after isProcessAlive is settled, because the lambda copies it, and so a check supplied
    // by the caller is used here too. The other way round it could copy an empty function.
    if (!ops_.waitUntilStable) {
        ops_.waitUntilStable = [alive = ops_.isProcessAlive](qint64 pid, int intervalMs, int timeoutMs) {
            return waitUntilStableDefault(alive, pid, intervalMs, timeoutMs);
        };
    }
    if (!ops_.exit) ops_.exit = &AppLifecycle::exitProcess;
    if (!ops_.isDirectoryWritable) ops_.isDirectoryWritable = &UpdateApplier::isDirectoryWritableDefault;
    if (!ops_.freeDiskBytes) ops_.freeDiskBytes = &UpdateApplier::freeDiskBytesDefault;
    if (!ops_.releaseInstanceGuard) {
        ops_.releaseInstanceGuard = [] { SingleInstanceLock::instance().close(); };
    }
    if (!ops_.reacquireInstanceGuard) {
        ops_.reacquireInstanceGuard = [] {
            // A launch that took the port meanwhile is answered there; this
            // process keeps running with what it gets back.
            SingleInstanceLock::instance().acquire();
        };
    }
}

QString UpdateApplier::bundlePathDefault() {
    const QString named = qEnvironmentVariable("APPIMAGE");
    if (named.isEmpty()) return QString();
    const QFileInfo info(named);
    // Links are resolved, so the staging and backup names lie beside the real file and the rename
    // replaces that file, not a link to it. A path that leads nowhere gives an empty text, the
    // sign for not running from an AppImage.
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty()) return QString();
    const QFileInfo target(canonical);
    if (!target.isFile() || !target.isExecutable()) return QString();
    return canonical;
}

QString UpdateApplier::appBundlePath() const { return ops_.bundlePath(); }

QString UpdateApplier::bundleFolder() const {
    const QString bundle = appBundlePath();
    return bundle.isEmpty() ? QString() : QFileInfo(bundle).absolutePath();
}

QString UpdateApplier::updatesFolder() const { return settings_.cacheFolder + QStringLiteral("/updates"); }
QString UpdateApplier::journalPath() const { return updatesFolder() + QStringLiteral("/pending.json"); }
// Both names lie in the bundle's own folder, hence on its file system, which rename() and link()
// need: for /opt/app.AppImage they are /opt/app.AppImage.new and /opt/app.AppImage.old. With an
// empty bundle path they would be bare suffixes, so swapIn() and recoverAtStart() test that path
// first.
QString UpdateApplier::stagingPath() const { return appBundlePath() + QStringLiteral(".new"); }
QString UpdateApplier::backupPath() const { return appBundlePath() + QStringLiteral(".old"); }

std::optional<qint64> UpdateApplier::freeDiskBytesDefault(const QString& folder) {
    struct statvfs fs {};
    if (::statvfs(nativePath(folder).constData(), &fs) != 0) {
        applyLog(QStringLiteral("не удалось узнать свободное место: ") + applyErrnoText(errno));
        return std::nullopt;
    }
    // f_bavail counts the blocks of f_frsize bytes open to ordinary users: 1000 blocks of 4096
    // make 4096000 bytes. A failed call gives no value instead of 0, so unknown is not taken for
    // full.
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

std::optional<qint64> UpdateApplier::freeDiskBytes(const QString& folder) const { return ops_.freeDiskBytes(folder); }

bool UpdateApplier::isDirectoryWritableDefault(const QString& folder) {
    // An unnamed file in the folder: written, then gone with its descriptor,
    // so a kill never leaves a probe behind.
    const int fd = ::open(nativePath(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        // These two errors can mean that the file system or kernel does not know O_TMPFILE, not
        // that the folder refuses writing, so access() decides instead.
        if (errno == EOPNOTSUPP || errno == EISDIR) return ::access(nativePath(folder).constData(), W_OK) == 0;
        return false;
    }
    const bool written = ::write(fd, "probe", 5) == 5;
    ::close(fd);
    return written;
}

bool UpdateApplier::isProcessAliveDefault(qint64 pid) {
    // kill() takes 0 and negative numbers for process groups, so they are turned away first.
    // Signal 0 tests without sending anything; EPERM means that the process exists but belongs to
    // another user.
    if (pid <= 0) return false;
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM) return false;
    // An ended process whose reaper has not collected it yet still takes
    // signals: its state in /proc says it is gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.read(4096);
    // The name in parentheses may itself hold spaces and brackets, so the state is looked for
    // after the last one: in 42 (a) b) S 1 it is the S, two places on. Z is a zombie, X a dead
    // process; a line that cannot be read leaves the answer at alive.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size()) return true;
    const char state = line.at(close + 2);
    return state != 'Z' && state != 'X';
}

// Makes one shell word of the text. A single quote inside closes the string, adds an escaped quote
// and opens the string again: it's becomes 'it'\''s'.
QString UpdateApplier::shellQuote(const QString& text) {
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QFuture<UpdateApplier::ProcessResult> UpdateApplier::runProcessDefault(const QString& program,
                                                                      const QStringList& arguments) {
    auto promise = std::make_shared<QPromise<ProcessResult>>();
    promise->start();
    auto* process = new QProcess();
    process->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process, [promise, process](int code, QProcess::ExitStatus status) {
        ProcessResult result;
        result.exitCode = status == QProcess::NormalExit ? code : -1;
        result.standardOutput = process->readAllStandardOutput();
        result.standardError = process->readAllStandardError();
        promise->addResult(result);
        promise->finish();
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [promise, process, program](QProcess::ProcessError e) {
        // finished is not emitted for a program that did not start, so this handler completes the
        // promise then. A crash reaches both signals and is left to finished; answering it here as
        // well would complete the promise twice.
        if (e != QProcess::FailedToStart) return;
        promise->setException(std::make_exception_ptr(
            StateError(QStringLiteral("Не удалось запустить ") + program + QStringLiteral(": ") + process->errorString())));
        promise->finish();
        process->deleteLater();
    });
    process->start(program, arguments);
    return promise->future();
}

QFuture<bool> UpdateApplier::waitUntilStableDefault(std::function<bool(qint64)> alive, qint64 pid, int intervalMs,
                                                    int timeoutMs) {
    // The lambda captures nothing: its values are parameters, which the coroutine keeps for
    // itself, while captures would go with the temporary lambda at the first wait.
    return [](std::function<bool(qint64)> alive, qint64 pid, int intervalMs, int timeoutMs) -> CoResult<bool> {
        QElapsedTimer clock;
        clock.start();
        // With an interval of 500 and a timeout of 2000 the process is looked at about 0, 500,
        // 1000 and 1500 ms in, and once more at the end; the first miss answers false at once.
        // With a timeout of 0 the last look is the whole test.
        while (clock.elapsed() < timeoutMs) {
            if (!alive(pid)) co_return false;
            co_await delayMs(intervalMs);
        }
        co_return alive(pid);
    }(std::move(alive), pid, intervalMs, timeoutMs);
}

QFuture<QString> UpdateApplier::downloadArtifact(const QString& fileName, Progress progress, const QString& sha256,
                                                 const QString& url) {
    return [](UpdateApplier* self, QString fileName, Progress progress, QString sha256, QString url) -> CoResult<QString> {
        if (!ManifestComponent::isSafeFileName(fileName)) {
            throw UpdateApplyException(QStringLiteral("Недопустимое имя файла обновления: ") + fileName);
        }
        const QString folder = self->updatesFolder();
        if (!QDir().mkpath(folder) || ::chmod(nativePath(folder).constData(), 0700) != 0) {
            throw UpdateApplyException(QStringLiteral("Не удалось записать файл: ") + folder);
        }
        const QString partial = folder + u'/' + fileName + QStringLiteral(".partial");
        const QString done = folder + u'/' + fileName;
        // The finished name is cleared first and filled by the rename at the end, after the digest
        // has matched, so a failed download leaves no older file there that could pass for this
        // one.
        removePath(done);
        HttpRangeFetcher fetcher;
        auto stream = fetcher.get(url, self->settings_.idleTimeoutMs, 0, self->settings_.idleTimeoutMs);
        try {
            co_await stream->headers();
        } catch (const std::exception& e) {
            throw UpdateApplyException(QStringLiteral("Скачивание не удалось: ") + errorText(e));
        }
        // Just 200 will do, as the file is written from its first byte; a partial answer (206) is
        // refused too. The body is discarded before the exception goes out.
        if (stream->status() != 200) {
            QFuture<void> drained = HttpBodyStream::discard(stream);
            co_await drained;
            throw UpdateApplyException(QStringLiteral("HTTP ") + QString::number(stream->status()) +
                                       QStringLiteral(" при скачивании ") + url);
        }
        std::optional<qint64> total;
        // A missing or zero length leaves total empty: progress then gets no total and the length
        // check below is skipped, which leaves the digest to decide.
        if (stream->contentLength() && *stream->contentLength() >= 1) total = stream->contentLength();
        qint64 received = 0;
        std::optional<UpdateApplyException> failure;
        try {
            ::unlink(nativePath(partial).constData());
            const int fd = ::open(nativePath(partial).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) ::close(fd);
            DownloadFile file(partial, /*truncate=*/true);
            for (;;) {
                QByteArray piece;
                try {
                    piece = co_await stream->next();
                } catch (const HttpTransferError& e) {
                    failure = UpdateApplyException(QStringLiteral("Скачивание не удалось: ") + e.message());
                    break;
                }
                if (piece.isEmpty()) break;
                file.append(piece);
                received += piece.size();
                if (progress) progress(received, total);
            }
            file.close();
            // A body that ends early without an error is caught here: 900 bytes received of 1000
            // announced is a failure.
            if (!failure && total && received != *total) {
                failure = UpdateApplyException(QStringLiteral("Скачивание не удалось: ") +
                                               DownloadFile::wrongSizeText(received, *total));
            }
        } catch (const std::exception& e) {
            failure = UpdateApplyException(QStringLiteral("Не удалось записать файл: ") + errorText(e));
        }
        if (failure) {
            stream->abort(QStringLiteral("download failed"));
            removePath(partial);
            throw *failure;
        }
        QString actual;
        try {
            actual = co_await DownloadFile::syncAndHash(partial);
        } catch (const std::exception& e) {
            removePath(partial);
            throw UpdateApplyException(QStringLiteral("Не удалось записать файл: ") + errorText(e));
        }
        if (!sha256Equals(actual, sha256)) {
            removePath(partial);
            throw UpdateApplyException(QStringLiteral("SHA256 mismatch: ожидали ") + sha256 +
                                       QStringLiteral(", получили ") + actual);
        }
        if (::rename(nativePath(partial).constData(), nativePath(done).constData()) != 0) {
            const int e = errno;
            removePath(partial);
            throw UpdateApplyException(QStringLiteral("Не удалось записать файл: ") + applyErrnoText(e));
        }
        applyLog(QStringLiteral("скачано и проверено: ") + done + QStringLiteral(" (") + QString::number(received) +
            QStringLiteral(" байт)"));
        co_return done;
    }(this, fileName, std::move(progress), sha256, url);
}

// Records the three paths that recoverAtStart() compares with its own, and the pid of the process
// in charge. tried is false while the updater works and becomes true at the new version's first
// start. Throws when the file cannot be written, so the caller stops before the step the journal
// is meant to cover.
void UpdateApplier::writeJournal(bool tried, qint64 pid) const {
    Json journal = Json::object();
    journal["bundle"] = appBundlePath().toStdString();
    journal["backup"] = backupPath().toStdString();
    journal["staging"] = stagingPath().toStdString();
    journal["fromVersion"] = settings_.currentVersion.toStdString();
    journal["updaterPid"] = pid;
    journal["tried"] = tried;
    QString error;
    if (!AtomicFile::write(journalPath(), QByteArray::fromStdString(journal.dump()), 0600, &error)) {
        throw UpdateApplyException(QStringLiteral("Не удалось заменить AppImage: ") + error);
    }
}

// Comes after the file steps of an update or rollback, because without the journal a later start
// knows nothing of a staging copy or backup. The folder is flushed so that the removed file does
// not come back after a power cut.
void UpdateApplier::removeJournal() const {
    removePath(journalPath());
    syncPath(updatesFolder());
}

QFuture<void> UpdateApplier::runAsAdministrator(const QString& command) {
    return [](UpdateApplier* self, QString command) -> CoTask {
        ProcessResult result;
        QStringList arguments;
        // A shell runs the command with administrator rights, so each path in it has to go through
        // shellQuote() first.
        arguments << QStringLiteral("/bin/sh") << QStringLiteral("-c") << command;
        const QString program = QStringLiteral("pkexec");
        try {
            QFuture<ProcessResult> running = self->ops_.runProcess(program, arguments);
            result = co_await running;
        } catch (const std::exception& e) {
            throw manualInstallError(QStringLiteral("Не удалось запросить права администратора: ") + errorText(e));
        }
        if (result.exitCode != 0) {
            throw manualInstallError(QStringLiteral("Установка отклонена или не удалась (нет прав администратора): ") +
                                     QString::fromUtf8(result.standardError).trimmed());
        }
    }(this, command);
}

QFuture<void> UpdateApplier::installFromAppImage(const QString& download) {
    return [](UpdateApplier* self, QString download) -> CoTask {
        // A download that did not get in is not kept.
        try {
            QFuture<void> swapped = self->swapIn(download);
            co_await swapped;
        } catch (...) {
            removePath(download);
            throw;
        }
    }(this, download);
}

QFuture<void> UpdateApplier::swapIn(const QString& download) {
    return [](UpdateApplier* self, QString download) -> CoTask {
        const QString bundle = self->appBundlePath();
        if (bundle.isEmpty()) throw UpdateApplyException(QStringLiteral("Не удалось заменить AppImage: программа запущена не из AppImage"));
        const QString staging = self->stagingPath();
        const QString backup = self->backupPath();
        const bool writable = self->ops_.isDirectoryWritable(self->bundleFolder());
        // Remembered for rollback() and removeBackup(), which have to take the same route.
        self->needsAdministrator_ = !writable;
        if (!writable) {
            QDir().mkpath(self->updatesFolder());
            self->writeJournal(false, QCoreApplication::applicationPid());
            const auto q = &UpdateApplier::shellQuote;
            try {
                // The same steps as below in one command, so that one pkexec call covers the swap.
                // && stops at the first failing step; mv comes last, and until then the bundle
                // keeps its old content.
                const QString command =
                    QStringLiteral("rm -f ") + q(staging) + QStringLiteral(" && cp ") + q(download) + u' ' + q(staging) +
                    QStringLiteral(" && chmod 0755 ") + q(staging) + QStringLiteral(" && rm -f ") + q(backup) +
                    QStringLiteral(" && ln ") + q(bundle) + u' ' + q(backup) + QStringLiteral(" && mv -f ") + q(staging) +
                    u' ' + q(bundle);
                QFuture<void> swapped = self->runAsAdministrator(command);
                co_await swapped;
            } catch (...) {
                self->removeJournal();
                throw;
            }
            removePath(download);
            applyLog(QStringLiteral("AppImage заменён (pkexec): ") + bundle);
            co_return;
        }
        // The journal first: a start after a kill from here on finds the
        // staging copy and the backup by it.
        self->writeJournal(false, QCoreApplication::applicationPid());
        try {
            QFuture<void> copied = QtConcurrent::run([download, staging] { copyWhole(download, staging, 0755); });
            co_await copied;
        } catch (const std::exception& e) {
            removePath(staging);
            self->removeJournal();
            throw UpdateApplyException(QStringLiteral("Не удалось записать файл: ") + errorText(e));
        }
        // The backup first: a hard link, a copy where links are refused.
        removePath(backup);
        QString failure;
        // The link gives the old program a second name. The rename then points the bundle's name
        // at the new file, and the old content stays under the backup's name.
        if (::link(nativePath(bundle).constData(), nativePath(backup).constData()) != 0) {
            try {
                QFuture<void> copied = QtConcurrent::run([bundle, backup] { copyWhole(bundle, backup, 0755); });
                co_await copied;
            } catch (const std::exception& e) {
                failure = errorText(e);
            }
        }
        // rename() replaces the bundle in one step, so a kill leaves either the old or the new
        // program under that name. Up to here bundle and backup hold the same content, by which
        // recoverAtStart() sees that the swap did not happen.
        if (failure.isEmpty() && ::rename(nativePath(staging).constData(), nativePath(bundle).constData()) != 0) {
            failure = applyErrnoText(errno);
        }
        if (!failure.isEmpty()) {
            removePath(staging);
            removePath(backup);
            self->removeJournal();
            throw UpdateApplyException(QStringLiteral("Не удалось заменить AppImage: ") + failure);
        }
        // The journal stays after a successful swap, with tried still false: relaunchAndVerify()
        // removes it, or the next start reads it.
        syncPath(self->bundleFolder());
        removePath(download);
        applyLog(QStringLiteral("AppImage заменён: ") + bundle);
    }(this, download);
}

QFuture<bool> UpdateApplier::rollback() {
    return [](UpdateApplier* self) -> CoResult<bool> {
        const QString bundle = self->appBundlePath();
        const QString backup = self->backupPath();
        try {
            if (self->needsAdministrator_) {
                const QString command = QStringLiteral("mv -f ") + shellQuote(backup) + u' ' + shellQuote(bundle);
                QFuture<void> moved = self->runAsAdministrator(command);
                co_await moved;
            } else if (::rename(nativePath(backup).constData(), nativePath(bundle).constData()) != 0) {
                applyLog(QStringLiteral("откат не удался: ") + applyErrnoText(errno));
                // The journal is kept on failure, so a later start still finds the unfinished
                // update.
                co_return false;
            }
        } catch (const std::exception& e) {
            applyLog(QStringLiteral("откат не удался: ") + errorText(e));
            co_return false;
        }
        syncPath(self->bundleFolder());
        self->removeJournal();
        co_return true;
    }(this);
}

QFuture<void> UpdateApplier::removeBackup() {
    return [](UpdateApplier* self) -> CoTask {
        const QString backup = self->backupPath();
        if (self->needsAdministrator_) {
            // This is a further pkexec call, which the user may refuse. The new version runs
            // already, so a backup left behind is logged and does not fail the update.
            try {
                const QString command = QStringLiteral("rm -f ") + shellQuote(backup);
                QFuture<void> removed = self->runAsAdministrator(command);
                co_await removed;
            } catch (const std::exception& e) {
                applyLog(QStringLiteral("резервная копия осталась: ") + errorText(e));
            }
        } else {
            removePath(backup);
        }
    }(this);
}

QFuture<void> UpdateApplier::relaunchAndVerify() {
    return [](UpdateApplier* self) -> CoTask {
        const QString bundle = self->appBundlePath();
        // Given up before the start, or the new version would find the old one still holding the
        // guard. A failed start and a failed check both take it back, as this process then goes on
        // running.
        self->ops_.releaseInstanceGuard();
        qint64 pid = 0;
        try {
            pid = self->ops_.startDetached(bundle, QStringList());
        } catch (const std::exception& e) {
            self->ops_.reacquireInstanceGuard();
            throw UpdateApplyException(QStringLiteral("Не удалось запустить обновлённую версию: ") + errorText(e));
        }
        applyLog(QStringLiteral("новая версия запущена, pid=") + QString::number(pid));
        // A recoverAtStart() in the new process finds this one alive by the journal's pid and
        // leaves the files alone, so just one side acts on them. The coroutine uses self after the
        // wait, so the applier has to live until it ends.
        const bool stable = co_await self->ops_.waitUntilStable(pid, self->settings_.stableIntervalMs,
                                                                self->settings_.stableTimeoutMs);
        if (stable) {
            co_await self->removeBackup();
            self->removeJournal();
            applyLog(QStringLiteral("новая версия работает — завершаем старую"));
            self->ops_.exit(0);
            // Reached when a supplied exit operation returns; going on from here would roll back a
            // version that works.
            co_return;
        }
        const bool restored = co_await self->rollback();
        applyLog(restored ? QStringLiteral("новая версия не устояла — предыдущая восстановлена")
                          : QStringLiteral("новая версия не устояла, откат не удался"));
        self->ops_.reacquireInstanceGuard();
        throw healthCheckError(restored);
    }(this);
}

UpdateApplier::Recovery UpdateApplier::recoverAtStart() {
    // A program that does not run from an AppImage leaves a journal alone.
    if (appBundlePath().isEmpty()) return Recovery::none;
    QFile file(journalPath());
    if (!file.open(QIODevice::ReadOnly)) return Recovery::none;
    Json journal;
    try {
        journal = Json::parse(file.readAll().toStdString());
    } catch (const std::exception&) {
        // A damaged journal is read as an empty one: its paths are then missing, the comparison
        // below fails and the journal is removed.
        journal = Json::object();
    }
    file.close();
    const auto text = [&journal](const char* key) {
        const auto it = journal.find(key);
        return it != journal.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    qint64 updater = 0;
    bool tried = false;
    try {
        updater = journal.value("updaterPid", qint64(0));
        tried = journal.value("tried", false);
    } catch (const std::exception&) {
    }
    // A live updater still owns the update. This process's own pid is no sign of one: after a
    // restart of the system the same number may have come round again.
    if (updater > 0 && updater != QCoreApplication::applicationPid() && ops_.isProcessAlive(updater)) {
        return Recovery::none;
    }
    const QString bundle = text("bundle");
    const QString backup = text("backup");
    const QString staging = text("staging");
    // Only the files this program's own names lead to are touched.
    if (bundle.isEmpty() || bundle != appBundlePath() || backup != backupPath() || staging != stagingPath()) {
        applyLog(QStringLiteral("журнал обновления не относится к этой программе — удалён"));
        removeJournal();
        return Recovery::cleaned;
    }
    removePath(staging);
    // Cheap tests come first: no backup, the same inode, then the sizes and last the digests,
    // which recognise a backup made by copying. Files of 90 and 91 bytes differ without being
    // read.
    const bool hasBackup = QFileInfo::exists(backup);
    if (!hasBackup || isSameFile(bundle, backup) ||
        (QFileInfo(bundle).size() == QFileInfo(backup).size() && sha256OfFile(bundle) == sha256OfFile(backup))) {
        // The swap never happened: the bundle is the old program.
        removePath(backup);
        removeJournal();
        applyLog(QStringLiteral("незавершённое обновление убрано"));
        return Recovery::cleaned;
    }
    // tried is true when an earlier start reached the end of this method and commit() did not
    // follow, so that version counts as failed. The rename changes the file on disk; the process
    // now running is still the new program.
    if (tried) {
        if (::rename(nativePath(backup).constData(), nativePath(bundle).constData()) != 0) {
            applyLog(QStringLiteral("откат не удался: ") + applyErrnoText(errno));
            // Journal and backup are left, so the next start tries the rollback again.
            return Recovery::none;
        }
        syncPath(bundleFolder());
        removeJournal();
        applyLog(QStringLiteral("новая версия не запустилась — восстановлена предыдущая"));
        return Recovery::rolledBack;
    }
    try {
        // This process is now the one to watch: a second launch meanwhile
        // finds it alive and leaves the update be.
        writeJournal(true, QCoreApplication::applicationPid());
    } catch (const std::exception& e) {
        applyLog(errorText(e));
        return Recovery::none;
    }
    applyLog(QStringLiteral("первый запуск новой версии — ждём, что она устоит"));
    // commit() has to be called once this version holds. The first start finds tried false, writes
    // true and returns here; if it dies without commit(), the second finds true and a dead pid,
    // and rolls back.
    return Recovery::tried;
}

void UpdateApplier::commit() {
    // Backup before journal: a kill in between leaves a journal without a backup, which the next
    // start clears away. The other way round, a backup could stay with nothing leading to it.
    removePath(backupPath());
    removeJournal();
    applyLog(QStringLiteral("обновление завершено"));
}

}  // namespace varnel

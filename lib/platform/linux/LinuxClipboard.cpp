/*
 * Runs one xclip process per clipboard request and reports its outcome through a future. The
 * process ending, its failure to start and a timer compete; the first settles the promise and the
 * others leave it alone. The handlers run on the thread that made the request, so that thread
 * needs a running event loop, and plain flags do without a lock. A QProcess here has no parent: it
 * is deleted after it ends or fails to start, which is why a timed-out one is killed rather than
 * deleted directly.
 */
#include "platform/linux/LinuxClipboard.h"

#include "core/AppLog.h"
#include "core/Errors.h"

#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QTimer>
#include <memory>

namespace varnel {

namespace {
const QString kClipboardPrefix = QStringLiteral("[LinuxClipboard] ");

void clipboardSay(const QString& text) { AppLog::debugPrint(kClipboardPrefix + text); }

// One xclip run: the first of its end, its failure to start and the wait
// settles the promise.
struct XclipRead {
    QPromise<std::optional<QString>> promise;
    bool settled = false;
    void settle(std::optional<QString> value) {
        if (settled) return;
        settled = true;
        promise.addResult(std::move(value));
        promise.finish();
    }
};
}  // namespace

LinuxClipboard::LinuxClipboard(int waitMs, QString program) : waitMs_(waitMs), program_(std::move(program)) {}

QFuture<std::optional<QString>> LinuxClipboard::getText() {
    clipboardSay(QStringLiteral("getText (xclip)"));
    return read(QStringLiteral("clipboard"), QStringLiteral("getText"));
}

QFuture<std::optional<QString>> LinuxClipboard::getPrimarySelection() {
    clipboardSay(QStringLiteral("getPrimarySelection (xclip)"));
    return read(QStringLiteral("primary"), QStringLiteral("getPrimarySelection"));
}

// A non-zero exit, a blank selection, a failed start and a timeout all give none, so a caller
// cannot tell them apart; the log can. The what argument is used for that log alone.
QFuture<std::optional<QString>> LinuxClipboard::read(const QString& selection, const QString& what) {
    auto state = std::make_shared<XclipRead>();
    state->promise.start();
    QFuture<std::optional<QString>> future = state->promise.future();

    auto* process = new QProcess();
    process->setProgram(program_);
    process->setArguments({QStringLiteral("-o"), QStringLiteral("-selection"), selection});
    // xclip sees the end of its input at once instead of an open pipe.
    process->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process, [process, state, what](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        if (state->settled) return;  // killed after its wait
        if (status != QProcess::NormalExit || code != 0) {
            clipboardSay(QStringLiteral("xclip exitCode=%1").arg(code));
            state->settle(std::nullopt);
            return;
        }
        // Outer whitespace is removed, so "  a\n" gives "a" and a selection of blanks counts as
        // none.
        const QString text = QString::fromUtf8(process->readAllStandardOutput()).trimmed();
        clipboardSay(QStringLiteral("%1: %2 символов").arg(what).arg(text.size()));
        state->settle(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, state](QProcess::ProcessError error) {
        // A failed start is not followed by finished, so it must settle and delete here. A crash,
        // which is how a kill is reported, does reach finished and is left to it.
        if (error != QProcess::FailedToStart) return;
        clipboardSay(QStringLiteral("xclip ошибка: ") + process->errorString());
        state->settle(std::nullopt);
        process->deleteLater();
    });
    const int waitMs = waitMs_;
    QTimer::singleShot(waitMs, Qt::PreciseTimer, process, [process, state, waitMs] {
        // The process may have ended but still await its deletion when the timer fires.
        if (state->settled) return;
        clipboardSay(QStringLiteral("xclip ошибка: нет ответа за %1 мс, процесс остановлен").arg(waitMs));
        // Settled before the kill, so that the finished handler finds the request closed and does
        // not log the killed process as a second failure.
        state->settle(std::nullopt);
        process->kill();  // its end deletes it
    });
    // Started after the handlers are connected, since a failure may be signalled from within
    // start().
    process->start();
    return future;
}

QFuture<void> LinuxClipboard::writeText(const QString& text) {
    clipboardSay(QStringLiteral("writeText (xclip): %1 символов").arg(text.size()));
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    // Shared, because each handler below holds its own copy of settle and all of them must see the
    // same flag.
    auto settled = std::make_shared<bool>(false);
    auto settle = [promise, settled](const QString& error) {
        if (*settled) return;
        *settled = true;
        // An empty error means success; other text reaches the caller as an exception stored in
        // the future.
        if (!error.isEmpty()) promise->setException(std::make_exception_ptr(VarnelError(error)));
        promise->finish();
    };

    auto* process = new QProcess();
    process->setProgram(program_);
    process->setArguments({QStringLiteral("-i"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    // The owner xclip leaves behind keeps what it inherited: no pipe of ours
    // but its input may stay open, or our end would wait for it.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::started, process, [process, text] {
        process->write(text.toUtf8());
        // The channel closes once the pending bytes are written; xclip reads until that end of
        // input, so without it the write would run into the timeout.
        process->closeWriteChannel();
    });
    QObject::connect(process, &QProcess::finished, process, [process, settle](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        if (status != QProcess::NormalExit || code != 0) {
            settle(QStringLiteral("xclip exitCode=%1").arg(code));
        } else {
            settle(QString());
        }
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, settle](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        settle(QStringLiteral("xclip ошибка: ") + process->errorString());
        process->deleteLater();
    });
    const int waitMs = waitMs_;
    QTimer::singleShot(waitMs, Qt::PreciseTimer, process, [process, settle, waitMs] {
        // Does nothing when the request has already been settled, and kill() has no effect on a
        // process that has ended.
        settle(QStringLiteral("xclip ошибка: нет ответа за %1 мс, процесс остановлен").arg(waitMs));
        process->kill();  // its end deletes it
    });
    process->start();
    return future;
}

}  // namespace varnel

/*
 * Runs external programs without blocking and reports their end through futures. Both entry points
 * wire a QProcess to a shared promise: run collects standard output as a whole, while stream cuts
 * both channels into lines for a handler. The process has no parent object; the handler that
 * settles the promise, for a finished program or one that failed to start, also schedules its
 * deletion, and the shared done flag lets this happen once. The calling thread needs a running
 * event loop, or no signal arrives.
 */
#include "runtime/ChildProgram.h"

#include "core/Errors.h"

#include <QPromise>
#include <QProcess>

#include <memory>

namespace varnel {

namespace {

// Cuts a byte stream into lines; keeps an unfinished line (and a CR that may
// be the first half of CRLF) until more arrives or the stream ends.
class ChildLineSplitter {
public:
    // With "ab\r" and then "\ncd", the first call emits nothing, because the CR is the last byte.
    // The second sees "ab\r\ncd", emits "ab" once and keeps "cd".
    template <typename Emit>
    void feed(const QByteArray& bytes, Emit emit) {
        pending_ += bytes;
        qsizetype start = 0;
        for (qsizetype i = 0; i < pending_.size(); ++i) {
            const char c = pending_[i];
            if (c == '\n') {
                emit(pending_.mid(start, i - start));
                start = i + 1;
            } else if (c == '\r') {
                if (i + 1 == pending_.size()) break;  // wait: CRLF or a lone CR
                emit(pending_.mid(start, i - start));
                if (pending_[i + 1] == '\n') ++i;
                start = i + 1;
            }
        }
        // Everything before start has been emitted; the unfinished line and a held CR stay for the
        // next call.
        pending_.remove(0, start);
    }
    template <typename Emit>
    void finish(Emit emit) {
        // No LF can follow any more, so a held CR counts as the line end: "ab\r" gives "ab". An
        // empty remainder gives no line.
        if (pending_.endsWith('\r')) pending_.chop(1);
        if (!pending_.isEmpty()) emit(pending_);
        pending_.clear();
    }

private:
    QByteArray pending_;
};

// The null device gives a child that reads its input an immediate end of file, so it does not wait
// for input. The caller owns the returned object.
QProcess* newChildProcess() {
    auto* process = new QProcess;
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    return process;
}

}  // namespace

QFuture<ChildProgram::Outcome> ChildProgram::run(const QString& program, const QStringList& arguments) {
    // QPromise can only be moved, so both handlers share it through a pointer.
    auto promise = std::make_shared<QPromise<Outcome>>();
    promise->start();
    QProcess* process = newChildProcess();
    auto done = std::make_shared<bool>(false);
    QObject::connect(process, &QProcess::finished, process, [process, promise, done](int code, QProcess::ExitStatus status) {
        if (*done) return;
        *done = true;
        // A nonzero exit code is a result, not a failure of the future. After a crash the code
        // carries no meaning and is replaced by -1.
        promise->addResult(Outcome{status == QProcess::NormalExit ? code : -1, process->readAllStandardOutput()});
        promise->finish();
        // The handler runs inside a signal of this very process, so deletion has to wait for the
        // event loop.
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, promise, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || *done) return;  // the others end in finished()
        *done = true;
        promise->setException(std::make_exception_ptr(StateError(process->errorString())));
        promise->finish();
        process->deleteLater();
    });
    // Started after the connections are made, since a failure to start may be signalled before
    // start returns.
    process->start(program, arguments, QIODevice::ReadOnly);
    return promise->future();
}

QFuture<int> ChildProgram::stream(const QString& program, const QStringList& arguments, LineHandler onLine) {
    auto promise = std::make_shared<QPromise<int>>();
    promise->start();
    QProcess* process = newChildProcess();
    auto done = std::make_shared<bool>(false);
    auto out = std::make_shared<ChildLineSplitter>();
    auto err = std::make_shared<ChildLineSplitter>();
    auto handler = std::make_shared<LineHandler>(std::move(onLine));
    auto emitTo = [handler](Channel channel) {
        // Lines are cut from bytes before decoding, so a UTF-8 character split between two reads
        // is whole again here.
        return [handler, channel](const QByteArray& line) { (*handler)(channel, QString::fromUtf8(line)); };
    };
    auto readOut = [process, out, emitTo] { out->feed(process->readAllStandardOutput(), emitTo(Channel::output)); };
    auto readErr = [process, err, emitTo] { err->feed(process->readAllStandardError(), emitTo(Channel::error)); };
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, readOut);
    QObject::connect(process, &QProcess::readyReadStandardError, process, readErr);
    QObject::connect(process, &QProcess::finished, process,
                     [process, promise, done, out, err, emitTo, readOut, readErr](int code, QProcess::ExitStatus status) {
        if (*done) return;
        *done = true;
        try {
            // Bytes still buffered are read first, then finish emits the unfinished last lines,
            // and only then is the exit code set. The future therefore completes after the last
            // line was handed over.
            readOut();
            readErr();
            out->finish(emitTo(Channel::output));
            err->finish(emitTo(Channel::error));
            promise->addResult(status == QProcess::NormalExit ? code : -1);
        } catch (...) {
            // A handler that throws during this final reading fails the future instead of letting
            // the exception escape into the event loop.
            promise->setException(std::current_exception());
        }
        promise->finish();
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, promise, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || *done) return;
        *done = true;
        promise->setException(std::make_exception_ptr(StateError(process->errorString())));
        promise->finish();
        process->deleteLater();
    });
    process->start(program, arguments, QIODevice::ReadOnly);
    return promise->future();
}

}  // namespace varnel

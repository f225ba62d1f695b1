/*
 * Runs a child program through QProcess and turns its two output pipes into line signals. start
 * only launches it; QProcess then reports back through the lambdas wired in the constructor, which
 * set the state flags, feed pipe data to drain and end in onFinished. Those flags decide whether
 * pid, exitCode and writeLine answer or throw, so the started signal has to arrive before they can
 * be used. The exit code goes out twice, through the promise behind exitCode and as the exited
 * signal.
 */
#include "stt/FasterWhisperProcess.h"

#include "core/Errors.h"

#include <QProcess>
#include <QStringDecoder>

namespace varnel {

namespace {

StateError notConnected() { return StateError(QStringLiteral("stdio is not connected")); }

}  // namespace

FasterWhisperProcess::FasterWhisperProcess(QObject* parent)
    : QObject(parent), process_(new QProcess(this)), exitPromise_(std::make_shared<QPromise<int>>()) {
    // Marks the promise as running, so a future taken before the exit waits for the result instead
    // of looking unstarted.
    exitPromise_->start();
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    connect(process_, &QProcess::started, this, [this] {
        // Both flags are set before the signal goes out, so a slot on started may call writeLine
        // at once.
        started_ = true;
        inputOpen_ = true;
        Q_EMIT started();
    });
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        switch (error) {
            case QProcess::FailedToStart:
                if (!started_) Q_EMIT failedToStart(process_->errorString());
                break;
            case QProcess::ReadError:
                Q_EMIT stdoutError(process_->errorString());
                break;
            case QProcess::WriteError:
                // A failed write closes the input only; the end of the child still comes through
                // finished.
                inputOpen_ = false;
                break;
            default:
                break;
        }
    });
    connect(process_, &QProcess::readyReadStandardOutput, this, [this] { drain(false, false); });
    connect(process_, &QProcess::readyReadStandardError, this, [this] { drain(true, false); });
    connect(process_, &QProcess::finished, this,
            [this](int code, QProcess::ExitStatus status) { onFinished(code, int(status)); });
}

FasterWhisperProcess::~FasterWhisperProcess() {
    // The signals are cut first, because waitForFinished would otherwise run onFinished and emit
    // from an object already being destroyed.
    disconnect(process_, nullptr, this, nullptr);
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
    if (!exited_) {
        // Callers may still hold a future, so it is completed here with the code that a SIGKILL
        // gives, 9 negated.
        exitPromise_->addResult(-9);
        exitPromise_->finish();
    }
}

void FasterWhisperProcess::start(const QString& program, const QStringList& arguments) {
    process_->setProgram(program);
    process_->setArguments(arguments);
    process_->start(QIODevice::ReadWrite);
}

qint64 FasterWhisperProcess::pid() const {
    if (!started_) throw notConnected();
    return process_->processId() > 0 ? process_->processId() : 0;
}

QFuture<int> FasterWhisperProcess::exitCode() const {
    if (!started_) throw notConnected();
    return exitPromise_->future();
}

void FasterWhisperProcess::writeLine(const QByteArray& line) {
    if (!started_ || !inputOpen_ || exited_) throw notConnected();
    QByteArray bytes = line;
    bytes += '\n';
    if (process_->write(bytes) != bytes.size()) {
        throw StateError(QStringLiteral("write to the server failed: ") + process_->errorString());
    }
}

void FasterWhisperProcess::closeInput() {
    inputOpen_ = false;
    // QProcess closes the channel once the bytes already queued are written, so earlier lines
    // still reach the child.
    process_->closeWriteChannel();
}

bool FasterWhisperProcess::isRunning() const { return process_->state() != QProcess::NotRunning; }

void FasterWhisperProcess::terminate() {
    if (isRunning()) process_->terminate();
}

void FasterWhisperProcess::kill() {
    if (isRunning()) process_->kill();
}

// Cuts the collected bytes into lines and keeps the rest for the next call. With "ab\ncd" pending,
// "ab" is emitted, from becomes 3 and "cd" stays; with atEnd set, "cd" is emitted too.
void FasterWhisperProcess::drain(bool err, bool atEnd) {
    QByteArray& pending = err ? errPending_ : outPending_;
    pending += err ? process_->readAllStandardError() : process_->readAllStandardOutput();
    qsizetype from = 0;
    for (;;) {
        const qsizetype nl = pending.indexOf('\n', from);
        QByteArray raw;
        if (nl >= 0) {
            raw = pending.mid(from, nl - from);
            from = nl + 1;
        } else if (atEnd && from < pending.size()) {
            raw = pending.mid(from);
            from = pending.size();
        } else {
            break;
        }
        // Stateless makes a character cut off at the line's end an error instead of carrying it
        // into the next line.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString line = decoder(raw);
        if (decoder.hasError()) {
            const QString what = QStringLiteral("malformed UTF-8 in a line of ") + QString::number(raw.size()) +
                                 QStringLiteral(" bytes");
            if (err) {
                Q_EMIT stderrError(what);
            } else {
                Q_EMIT stdoutError(what);
            }
            continue;
        }
        if (err) {
            Q_EMIT stderrLine(line);
        } else {
            Q_EMIT stdoutLine(line);
        }
    }
    pending.remove(0, from);
}

void FasterWhisperProcess::onFinished(int code, int status) {
    // Both pipes are emptied first, so no line follows stdoutEof or exited.
    drain(true, true);
    drain(false, true);
    Q_EMIT stdoutEof();
    exited_ = true;
    inputOpen_ = false;
    // For a crash on Unix QProcess gives the signal number as the code, so signal 9 becomes -9.
    exitCodeValue_ = status == QProcess::CrashExit ? -code : code;
    exitPromise_->addResult(exitCodeValue_);
    exitPromise_->finish();
    Q_EMIT exited(exitCodeValue_);
}

}  // namespace varnel

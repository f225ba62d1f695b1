#pragma once

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <memory>

class QProcess;

namespace varnel {

// The faster-whisper server as a child process: started without a shell
// (program and arguments as a list), standard input, output and error
// piped, the environment and working folder inherited. Output arrives as
// lines (split at line feeds, decoded as UTF-8; a line that is not UTF-8 is
// reported as a stream error and dropped; a last line without a line feed
// comes when the stream ends). Lives on the thread that created it, whose
// event loop delivers its signals.
class FasterWhisperProcess : public QObject {
    Q_OBJECT
public:
    explicit FasterWhisperProcess(QObject* parent = nullptr);
    // A child still running is killed (SIGKILL) and reaped.
    ~FasterWhisperProcess() override;

    // Starts the program; started or failedToStart follows.
    void start(const QString& program, const QStringList& arguments);

    // The accessors fail with the StateError "stdio is not connected" when
    // the stream or process they need is not there (not started yet, failed
    // to start, or, for the input, closed or the child gone).
    qint64 pid() const;
    // Completes with the exit code once the child has exited (a child ended
    // by a signal gives minus the signal number).
    QFuture<int> exitCode() const;
    // Writes one line (a line feed is appended) to the child's input.
    void writeLine(const QByteArray& line);
    void closeInput();

    bool isRunning() const;
    bool hasExited() const { return exited_; }
    int exitCodeValue() const { return exitCodeValue_; }

    void terminate();  // SIGTERM
    void kill();       // SIGKILL

Q_SIGNALS:
    void started();
    void failedToStart(const QString& error);
    void stdoutLine(const QString& line);
    void stderrLine(const QString& line);
    void stdoutError(const QString& error);
    void stderrError(const QString& error);
    void stdoutEof();
    void exited(int code);

private:
    void drain(bool err, bool atEnd);
    void onFinished(int code, int status);

    QProcess* process_;
    QByteArray outPending_;
    QByteArray errPending_;
    bool started_ = false;
    bool inputOpen_ = false;
    bool exited_ = false;
    int exitCodeValue_ = 0;
    std::shared_ptr<QPromise<int>> exitPromise_;
};

}  // namespace varnel

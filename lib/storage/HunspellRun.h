#pragma once

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QStringList>
#include <functional>

class QProcess;
class QTimer;

namespace varnel {

// One run of the spell checker's process (or its availability probe) on the
// spell thread, never on the main loop, whose start, reads and ends it could
// otherwise hold up: started with an
// argument list (no shell, the parent's environment and folder), given its
// whole input, its standard output read to the end within a limit (the end:
// the output the caller's test calls complete, or the process's exit), then
// its exit within another. Standard error goes to the null device, so a chatty
// or slow one never holds the run. A run that fails or ends while the
// process still lives sends it SIGTERM, then SIGKILL after a grace time,
// and completes once the process is gone (or a last wait after SIGKILL
// passed, for a process stuck in the kernel). The
// process is killed when the spell thread ends, which it does with the
// program (also at SIGTERM or a crash). The future carries the output, or a
// VarnelError with the reason; it completes on the spell thread.
class HunspellRun : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int outputMs = 5000;
        int exitMs = 2000;
        int terminateMs = 500;
        // After SIGKILL, the longest wait for the process to be gone.
        int killMs = 5000;
    };

    using OutputComplete = std::function<bool(const QByteArray& output)>;

    static QFuture<QByteArray> start(const QString& program, const QStringList& arguments, const QByteArray& input,
                                     const Limits& limits, OutputComplete complete = {});

private:
    HunspellRun(const Limits& limits, OutputComplete complete);
    void begin(const QString& program, const QStringList& arguments, const QByteArray& input);
    void outputDone();
    void fail(const QString& reason);
    void succeed();
    // Ends the process if it still runs, then settles the promise.
    void finish();
    void settle();

    Limits limits_;
    OutputComplete complete_;
    QPromise<QByteArray> promise_;
    QProcess* process_ = nullptr;
    QTimer* outputTimer_ = nullptr;
    QTimer* exitTimer_ = nullptr;
    bool exited_ = false;
    bool outputComplete_ = false;
    bool finishing_ = false;
    bool settled_ = false;
    QString failure_;
    QByteArray output_;
};

}  // namespace varnel

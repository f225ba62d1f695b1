#pragma once

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <QPromise>

#include "core/Errors.h"

namespace varnel {

// A failure reported by a worker ("ackError" with its "message"), or the
// loss of the worker before it answered.
class WorkerError : public VarnelError {
public:
    using VarnelError::VarnelError;
};

class WorkerPort;

namespace detail {
struct WorkerChannel;
}

// The worker's end of a port. Requests arrive as maps with "cmd"; the worker
// answers with maps carrying "type". A request that needs an answer carries
// "ackId", which ack()/ackError() send back.
class WorkerContext {
public:
    explicit WorkerContext(std::shared_ptr<detail::WorkerChannel> channel);

    // Next request, in sending order. Waits up to timeoutMs (-1: forever);
    // std::nullopt on time-out or when the port is closed and drained.
    std::optional<QVariantMap> receive(int timeoutMs = -1);
    // Posts a reply or event to the main side (kept in posting order).
    void post(const QVariantMap& message);
    // Posts several at once: the main side handles them in one go, with
    // nothing of its own between them.
    void postAll(const QList<QVariantMap>& messages);
    void ack(const QVariant& ackId, QVariantMap payload = {});
    void ackError(const QVariant& ackId, const QString& message);
    // True once the main side closed the port (stop requested).
    bool isClosed() const;
    const QString& name() const;

    // For a worker that runs a Qt event loop: from now on every arriving
    // request, and the closing of the port, calls onArrival on the thread of
    // receiver (an object of the worker's own thread), which then takes the
    // requests with receive(0). Arrivals close together may share one call,
    // and a call may find nothing left. A null receiver stops the calls;
    // clear it before receiver is destroyed.
    void wakeOnArrival(QObject* receiver, std::function<void()> onArrival);
    // What WorkerPort::interrupt() runs on the main side's thread, while the
    // worker may be inside a long call: it must only raise a flag the call
    // polls (thread-safe, quick, never touching the worker's objects). Empty:
    // none.
    void onInterrupt(std::function<void()> interrupt);
    // The same for WorkerPort::nudge(kind): a hint that a long call in
    // flight is no longer worth finishing, beside the interrupt; kind is the
    // worker's own code for why. Empty: none.
    void onNudge(std::function<void(int kind)> nudge);

private:
    std::shared_ptr<detail::WorkerChannel> channel_;
};

// The main side of a worker: a thread with its own loop that shares no
// mutable state with the main loop and talks only through maps.
class WorkerPort : public QObject {
    Q_OBJECT
public:
    using Body = std::function<void(WorkerContext&)>;

    // Starts a worker thread running body(context).
    static std::unique_ptr<WorkerPort> spawn(const QString& name, Body body);
    ~WorkerPort() override;

    // Sends a request without waiting for an answer. weight: what the
    // request counts in queuedWeight until the worker takes it (the
    // samples of a chunk of audio, say).
    void send(const QVariantMap& message, qint64 weight = 0);
    // The weight of the requests sent and not yet taken by the worker.
    qint64 queuedWeight() const;
    // Sends a request with a fresh "ackId"; the future yields the "ack" map,
    // or fails with WorkerError on "ackError" (its "message"), on time-out
    // (timeoutMs > 0) and when the worker ends or the port closes first.
    QFuture<QVariantMap> request(QVariantMap message, int timeoutMs = 0);

    // Runs the worker's interrupt (WorkerContext::onInterrupt) here and now,
    // ahead of every queued request; nothing when the worker set none.
    void interrupt();
    // Runs the worker's nudge (WorkerContext::onNudge) the same way.
    void nudge(int kind = 0);
    // Closes the port: the worker's receive() drains and then returns nullopt,
    // pending requests fail. Idempotent.
    void close();
    // Waits up to timeoutMs for the worker to finish. A worker that does not
    // finish is detached with an ERROR line (threads cannot be killed) and
    // false is returned.
    bool join(int timeoutMs);
    // Closes the port and lets the worker finish on its own: nothing waits
    // for it and nothing it uses goes away under it (it keeps its end of the
    // port). For a worker that may sit in a long native call.
    void abandon();
    bool isFinished() const;
    // The processor time the worker's thread has used so far, in
    // nanoseconds; nothing once its body returned or it was detached. A
    // worker waiting its turn on a busy machine still gains some; one
    // blocked in a call gains none.
    std::optional<qint64> cpuTimeNs() const;
    const QString& name() const { return name_; }

Q_SIGNALS:
    // Every reply or event except acks, in posting order.
    void message(const QVariantMap& message);
    // The worker body returned (or threw).
    void finished();

private:
    WorkerPort(const QString& name, std::shared_ptr<detail::WorkerChannel> channel);
    Q_INVOKABLE void drain();
    void failPending(const QString& reason);

    QString name_;
    std::shared_ptr<detail::WorkerChannel> channel_;
    std::thread thread_;
    qint64 nextAckId_ = 1;
    std::map<qint64, std::shared_ptr<QPromise<QVariantMap>>> pending_;
    bool finishedSignalled_ = false;
};

namespace detail {
struct WorkerChannel {
    QString name;
    mutable std::mutex mutex;
    std::condition_variable inboundReady;
    std::condition_variable finishedCv;
    std::deque<QVariantMap> inbound;
    std::deque<qint64> inboundWeights;  // one per inbound request
    qint64 queuedWeight = 0;            // their sum
    std::deque<QVariantMap> outbound;
    bool closed = false;
    bool finished = false;
    bool drainScheduled = false;
    void scheduleDrain();  // with mutex held: the port handles outbound soon
    QPointer<WorkerPort> port;  // guarded by mutex; null once the port is gone
    // The worker's wake-up (wakeOnArrival), guarded by mutex.
    QObject* wakeReceiver = nullptr;
    std::function<void()> wake;
    bool wakeScheduled = false;
    void scheduleWake();  // with mutex held
    std::function<void()> interrupt;  // guarded by mutex
    std::function<void(int)> nudge;   // guarded by mutex
};
}  // namespace detail

}  // namespace varnel

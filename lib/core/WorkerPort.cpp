/*
 * Runs a body on its own thread and carries maps between it and the thread that owns the port.
 * Both ends share one WorkerChannel, whose mutex guards the queues, flags and callbacks. Requests
 * enter inbound through send() and leave by receive(); replies enter outbound through post(), and
 * a queued drain() on the port's thread settles futures from acks and emits the rest as signals.
 * The thread holds the channel by shared pointer, so it survives a port that let the thread go.
 */
#include "core/WorkerPort.h"

#include "core/AbandonedWorkers.h"
#include "core/AppLog.h"

#include <QMetaObject>
#include <QTimer>
#include <chrono>
#include <pthread.h>
#include <time.h>

namespace varnel {

using detail::WorkerChannel;

WorkerContext::WorkerContext(std::shared_ptr<WorkerChannel> channel) : channel_(std::move(channel)) {}

// Closing does not discard what is queued: requests still in inbound are handed out first, and
// only an empty queue gives nullopt. With timeoutMs 0 this is a plain poll.
std::optional<QVariantMap> WorkerContext::receive(int timeoutMs) {
    std::unique_lock<std::mutex> lock(channel_->mutex);
    auto ready = [this] { return !channel_->inbound.empty() || channel_->closed; };
    if (timeoutMs < 0) {
        channel_->inboundReady.wait(lock, ready);
    } else if (!channel_->inboundReady.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return std::nullopt;
    }
    if (channel_->inbound.empty()) return std::nullopt;
    QVariantMap m = std::move(channel_->inbound.front());
    channel_->inbound.pop_front();
    // The weight deque moves in step with inbound. With weights 480 and 320 queued the sum is 800,
    // and taking the first request leaves 320.
    channel_->queuedWeight -= channel_->inboundWeights.front();
    channel_->inboundWeights.pop_front();
    return m;
}

void WorkerContext::post(const QVariantMap& message) {
    std::lock_guard<std::mutex> lock(channel_->mutex);
    channel_->outbound.push_back(message);
    channel_->scheduleDrain();
}

void WorkerContext::postAll(const QList<QVariantMap>& messages) {
    if (messages.isEmpty()) return;
    std::lock_guard<std::mutex> lock(channel_->mutex);
    // One insert under one lock, so a drain's swap takes the whole group or none of it.
    channel_->outbound.insert(channel_->outbound.end(), messages.begin(), messages.end());
    channel_->scheduleDrain();
}

// The two inserts replace any "type" or "ackId" already in payload, so those keys are reserved.
void WorkerContext::ack(const QVariant& ackId, QVariantMap payload) {
    payload.insert(QStringLiteral("type"), QStringLiteral("ack"));
    payload.insert(QStringLiteral("ackId"), ackId);
    post(payload);
}

void WorkerContext::ackError(const QVariant& ackId, const QString& message) {
    post(QVariantMap{{QStringLiteral("type"), QStringLiteral("ackError")},
                     {QStringLiteral("ackId"), ackId},
                     {QStringLiteral("message"), message}});
}

bool WorkerContext::isClosed() const {
    std::lock_guard<std::mutex> lock(channel_->mutex);
    return channel_->closed;
}

const QString& WorkerContext::name() const { return channel_->name; }

// Requests queued before the call, or a port already closed, schedule a wake at once; otherwise a
// worker that registers late would wait for the next arrival.
void WorkerContext::wakeOnArrival(QObject* receiver, std::function<void()> onArrival) {
    std::lock_guard<std::mutex> lock(channel_->mutex);
    channel_->wakeReceiver = receiver;
    channel_->wake = receiver ? std::move(onArrival) : std::function<void()>();
    channel_->wakeScheduled = false;
    if (receiver && (!channel_->inbound.empty() || channel_->closed)) channel_->scheduleWake();
}

// The callback later runs with the channel mutex held. It must not call back into the context,
// even isClosed(), because the mutex is not recursive. In return, once this method has replaced a
// callback, the old one is no longer running.
void WorkerContext::onInterrupt(std::function<void()> interrupt) {
    std::lock_guard<std::mutex> lock(channel_->mutex);
    channel_->interrupt = std::move(interrupt);
}

void WorkerContext::onNudge(std::function<void(int kind)> nudge) {
    std::lock_guard<std::mutex> lock(channel_->mutex);
    channel_->nudge = std::move(nudge);
}

namespace detail {
// The flag folds many posts into one queued drain. Without a port nothing is scheduled and the
// messages stay in outbound. The queued connection matters: a direct call would run drain() under
// the mutex held here, which it locks itself.
void WorkerChannel::scheduleDrain() {
    if (drainScheduled || !port) return;
    drainScheduled = true;
    QMetaObject::invokeMethod(port.data(), "drain", Qt::QueuedConnection);
}

void WorkerChannel::scheduleWake() {
    if (!wakeReceiver || wakeScheduled) return;
    wakeScheduled = true;
    // A posted call dies with its receiver; the worker clears the receiver
    // (wakeOnArrival(nullptr), under the mutex) before destroying it.
    QMetaObject::invokeMethod(
        wakeReceiver,
        [this] {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Cleared before the callback runs, so a request arriving while it works schedules
                // another wake. The callback is copied and called outside the lock because it is
                // expected to call receive(), which takes the same mutex.
                wakeScheduled = false;
                fn = wake;
            }
            if (fn) fn();
        },
        Qt::QueuedConnection);
}
}  // namespace detail

WorkerPort::WorkerPort(const QString& name, std::shared_ptr<WorkerChannel> channel)
    : name_(name), channel_(std::move(channel)) {}

std::unique_ptr<WorkerPort> WorkerPort::spawn(const QString& name, Body body) {
    auto channel = std::make_shared<WorkerChannel>();
    channel->name = name;
    std::unique_ptr<WorkerPort> port(new WorkerPort(name, channel));
    // Set before the thread starts, so even a body that returns at once finds a port to schedule
    // its drain on.
    channel->port = port.get();
    port->thread_ = std::thread([channel, body = std::move(body)]() mutable {
        // Named for /proc and the debuggers (at most 15 bytes); threads it
        // starts, a math library's team among them, inherit the name.
        ::pthread_setname_np(::pthread_self(), channel->name.toUtf8().left(15).constData());
        WorkerContext ctx(channel);
        // An exception leaving a std::thread function would end the process, so a failing body is
        // logged and then treated like one that returned.
        try {
            body(ctx);
        } catch (const std::exception& e) {
            AppLog::log(QStringLiteral("ERROR worker '%1' failed: %2").arg(channel->name, QString::fromUtf8(e.what())),
                        QStringLiteral("worker"), QString(), QString(), kLogError);
        } catch (...) {
            AppLog::log(QStringLiteral("ERROR worker '%1' failed").arg(channel->name), QStringLiteral("worker"),
                        QString(), QString(), kLogError);
        }
        // Set only after the body is done, so everything it posted is already in outbound when
        // finished becomes visible.
        std::lock_guard<std::mutex> lock(channel->mutex);
        channel->finished = true;
        channel->finishedCv.notify_all();
        channel->scheduleDrain();
    });
    return port;
}

// The port is cleared from the channel before the wait, so a worker still posting or ending
// schedules no drain on an object being destroyed. The join then waits at most two seconds and
// detaches on time-out, since destroying a joinable std::thread would terminate the process.
WorkerPort::~WorkerPort() {
    close();
    {
        std::lock_guard<std::mutex> lock(channel_->mutex);
        channel_->port = nullptr;
    }
    if (thread_.joinable()) join(2000);
    failPending(QStringLiteral("worker '%1' disposed").arg(name_));
}

void WorkerPort::send(const QVariantMap& message, qint64 weight) {
    std::lock_guard<std::mutex> lock(channel_->mutex);
    // An ended worker never reads again: nothing is kept for it.
    if (channel_->closed || channel_->finished) return;
    channel_->inbound.push_back(message);
    channel_->inboundWeights.push_back(weight);
    channel_->queuedWeight += weight;
    channel_->inboundReady.notify_one();
    channel_->scheduleWake();
}

// On a closed or ended worker the returned future has already failed. Otherwise the promise waits
// in pending_ under its id until an ack, an error, the time-out or failPending() removes it. An
// "ackId" the caller put in message is overwritten. A timeoutMs of 0 or less sets no timer.
QFuture<QVariantMap> WorkerPort::request(QVariantMap message, int timeoutMs) {
    auto promise = std::make_shared<QPromise<QVariantMap>>();
    promise->start();
    QFuture<QVariantMap> future = promise->future();
    bool closed = false;
    {
        std::lock_guard<std::mutex> lock(channel_->mutex);
        closed = channel_->closed || channel_->finished;
    }
    if (closed) {
        promise->setException(std::make_exception_ptr(WorkerError(QStringLiteral("worker '%1' is closed").arg(name_))));
        promise->finish();
        return future;
    }
    const qint64 id = nextAckId_++;
    message.insert(QStringLiteral("ackId"), id);
    pending_[id] = promise;
    if (timeoutMs > 0) {
        QPointer<WorkerPort> self(this);
        QTimer::singleShot(timeoutMs, this, [self, id, timeoutMs] {
            if (!self) return;
            auto it = self->pending_.find(id);
            if (it == self->pending_.end()) return;
            auto p = it->second;
            // Removed before it is settled, because finish() may run continuations that change
            // pending_. An answer arriving later finds no entry, and drain() skips it.
            self->pending_.erase(it);
            p->setException(std::make_exception_ptr(
                WorkerError(QStringLiteral("worker '%1' did not answer in %2 ms").arg(self->name_).arg(timeoutMs))));
            p->finish();
        });
    }
    send(message);
    return future;
}

qint64 WorkerPort::queuedWeight() const {
    std::lock_guard<std::mutex> lock(channel_->mutex);
    return channel_->queuedWeight;
}

void WorkerPort::interrupt() {
    std::lock_guard<std::mutex> lock(channel_->mutex);
    if (channel_->interrupt) channel_->interrupt();
}

void WorkerPort::nudge(int kind) {
    std::lock_guard<std::mutex> lock(channel_->mutex);
    if (channel_->nudge) channel_->nudge(kind);
}

void WorkerPort::close() {
    {
        std::lock_guard<std::mutex> lock(channel_->mutex);
        if (channel_->closed) return;
        channel_->closed = true;
        // Wakes a body blocked in receive(); the wake below reaches one that sits in a Qt event
        // loop instead.
        channel_->inboundReady.notify_all();
        channel_->scheduleWake();
    }
    // Done after the lock is released: continuations of the failed futures may call send() or
    // request(), which lock the same mutex.
    failPending(QStringLiteral("worker '%1' closed").arg(name_));
}

// std::thread has no timed join, so the wait is on the finished flag. Once that is set, little but
// the thread's own exit remains and the real join is short. With no thread attached, after an
// earlier join or detach, the result is true.
bool WorkerPort::join(int timeoutMs) {
    if (!thread_.joinable()) return true;
    bool done = false;
    {
        std::unique_lock<std::mutex> lock(channel_->mutex);
        done = channel_->finishedCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                             [this] { return channel_->finished; });
    }
    if (done) {
        thread_.join();
        return true;
    }
    AppLog::log(QStringLiteral("ERROR worker '%1' did not stop within %2 ms; detached").arg(name_).arg(timeoutMs),
                QStringLiteral("worker"), QString(), QString(), kLogError);
    AbandonedWorkers::note(channel_);
    thread_.detach();
    return false;
}

void WorkerPort::abandon() {
    close();
    if (thread_.joinable()) {
        AbandonedWorkers::note(channel_);
        thread_.detach();
    }
}

bool WorkerPort::isFinished() const {
    std::lock_guard<std::mutex> lock(channel_->mutex);
    return channel_->finished;
}

std::optional<qint64> WorkerPort::cpuTimeNs() const {
    // Under the lock the body cannot return, so the thread is still there.
    std::lock_guard<std::mutex> lock(channel_->mutex);
    if (channel_->finished || !thread_.joinable()) return std::nullopt;
    clockid_t clock;
    timespec now{};
    // native_handle() is not const, hence the cast. A clock reading of 1 s and 500,000,000 ns
    // comes back as 1,500,000,000.
    if (pthread_getcpuclockid(const_cast<std::thread&>(thread_).native_handle(), &clock) != 0 ||
        clock_gettime(clock, &now) != 0) {
        return std::nullopt;
    }
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void WorkerPort::failPending(const QString& reason) {
    // The map is moved out first, so requests made by a continuation cannot disturb the loop,
    // which from here on touches only local data and reason.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, p] : pending) {
        p->setException(std::make_exception_ptr(WorkerError(reason)));
        p->finish();
    }
}

void WorkerPort::drain() {
    std::deque<QVariantMap> batch;
    bool workerDone = false;
    {
        std::lock_guard<std::mutex> lock(channel_->mutex);
        // Swap and flag reset share one lock: a message posted after it schedules a fresh drain,
        // and finished read here means the body's last posts are in this batch.
        batch.swap(channel_->outbound);
        channel_->drainScheduled = false;
        workerDone = channel_->finished;
    }
    QPointer<WorkerPort> self(this);
    // For a batch of event, ack 3, event: the first is emitted, the ack settles request 3 with its
    // whole map, then the last is emitted. Receivers may delete the port at any step, so self is
    // checked before members are used again.
    for (const QVariantMap& m : batch) {
        const QString type = m.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("ack") || type == QLatin1String("ackError")) {
            const qint64 id = m.value(QStringLiteral("ackId")).toLongLong();
            auto it = pending_.find(id);
            if (it == pending_.end()) continue;  // timed out or never asked
            auto p = it->second;
            pending_.erase(it);
            if (type == QLatin1String("ack")) {
                p->addResult(m);
            } else {
                p->setException(std::make_exception_ptr(WorkerError(m.value(QStringLiteral("message")).toString())));
            }
            p->finish();  // continuations may run here, and may let go of this port
            if (!self) return;
        } else {
            Q_EMIT message(m);
            if (!self) return;
        }
    }
    // Runs after the batch, so answers the worker gave before ending still count and only
    // unanswered requests fail. The channel's flag stays set, so finishedSignalled_ keeps a later
    // drain from emitting the signal again.
    if (workerDone && !finishedSignalled_) {
        finishedSignalled_ = true;
        failPending(QStringLiteral("worker '%1' ended before answering").arg(name_));
        Q_EMIT finished();
    }
}

}  // namespace varnel

/*
 * Tests WorkerPort, which runs a body function on a worker and exchanges QVariantMap messages with
 * it. The test side sends plain messages or requests; the body takes them from WorkerContext and
 * answers with post, ack or ackError. Posts come back through the message signal, while acks
 * settle the future of the matching request. The later tests cover the ways a worker ends:
 * returning, throwing, being closed, ignoring the close, or being abandoned while busy.
 */
#include "core/Async.h"
#include "core/WorkerPort.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace varnel;

namespace {

// An echo worker: "echo" replies with an event, "ask" acks, "fail" ackErrors,
// "quit" ends the worker.
void echoBody(WorkerContext& ctx) {
    // An empty result from receive ends the loop, which is how closing the port stops this body. A
    // command that matches no branch gets no answer, and the tests use "ignored" for exactly that.
    while (auto m = ctx.receive()) {
        const QString cmd = m->value("cmd").toString();
        if (cmd == "echo") {
            ctx.post({{"type", "echo"}, {"n", m->value("n")}});
        } else if (cmd == "ask") {
            ctx.ack(m->value("ackId"), {{"answer", m->value("n").toInt() * 2}});
        } else if (cmd == "fail") {
            ctx.ackError(m->value("ackId"), "Модель не найдена");
        } else if (cmd == "quit") {
            return;
        }
    }
}

TEST(WorkerPortTest, EventsArriveInOrder) {
    auto port = WorkerPort::spawn("echo", echoBody);
    std::vector<int> seen;
    QObject::connect(port.get(), &WorkerPort::message, [&](const QVariantMap& m) { seen.push_back(m["n"].toInt()); });
    for (int i = 0; i < 200; ++i) port->send({{"cmd", "echo"}, {"n", i}});
    // This request is queued behind the 200 echoes, so its ack also serves as a barrier: once it
    // arrives, the earlier events must have been delivered.
    auto done = port->request({{"cmd", "ask"}, {"n", 1}});
    awaitFuture(done);
    // A fatal check, because the loop below indexes seen up to 199.
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
}

TEST(WorkerPortTest, RequestResolvesOnAckAndFailsOnAckError) {
    auto port = WorkerPort::spawn("echo", echoBody);
    QVariantMap reply = awaitFuture(port->request({{"cmd", "ask"}, {"n", 21}}));
    EXPECT_EQ(reply["type"].toString(), "ack");
    EXPECT_EQ(reply["answer"].toInt(), 42);
    try {
        awaitFuture(port->request({{"cmd", "fail"}}));
        FAIL() << "expected WorkerError";
    } catch (const WorkerError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Модель не найдена"));
    }
}

TEST(WorkerPortTest, UnansweredRequestTimesOut) {
    auto port = WorkerPort::spawn("echo", echoBody);
    EXPECT_THROW(awaitFuture(port->request({{"cmd", "ignored"}}, 50)), WorkerError);
}

TEST(WorkerPortTest, PendingRequestsFailWhenTheWorkerEnds) {
    auto port = WorkerPort::spawn("echo", echoBody);
    QSignalSpy finished(port.get(), &WorkerPort::finished);
    // The body returns on "quit" before it can read the "ask" behind it, so that request can be
    // settled only by the end of the worker.
    port->send({{"cmd", "quit"}});
    auto pending = port->request({{"cmd", "ask"}, {"n", 1}});
    EXPECT_THROW(awaitFuture(pending), WorkerError);
    // The signal may already have arrived while the future was awaited. Waiting alone would then
    // look for a second emission and time out, so the count is tested first.
    EXPECT_TRUE(finished.count() == 1 || finished.wait(2000));
    EXPECT_TRUE(port->join(1000));
}

TEST(WorkerPortTest, CloseEndsReceiveAndFailsPendingRequests) {
    auto port = WorkerPort::spawn("echo", echoBody);
    auto pending = port->request({{"cmd", "ignored"}});
    port->close();
    EXPECT_THROW(awaitFuture(pending), WorkerError);
    EXPECT_TRUE(port->join(2000));
    EXPECT_TRUE(port->isFinished());
    EXPECT_THROW(awaitFuture(port->request({{"cmd", "ask"}})), WorkerError) << "requests after close fail at once";
}

TEST(WorkerPortTest, AWorkerThatIgnoresCloseIsDetachedAfterTheBound) {
    // Shared ownership keeps the flag alive for the detached thread, which may still read it after
    // this test has returned.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto port = WorkerPort::spawn("stuck", [stop](WorkerContext&) {
        while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    port->close();
    EXPECT_FALSE(port->join(50));
    stop->store(true);
}

TEST(WorkerPortTest, ThrowingBodyEndsTheWorkerAndFailsRequests) {
    auto port = WorkerPort::spawn("throws", [](WorkerContext& ctx) {
        // Waiting for a message first makes the throw happen after the request has reached the
        // worker.
        ctx.receive();
        throw std::runtime_error("native crash stand-in");
    });
    EXPECT_THROW(awaitFuture(port->request({{"cmd", "x"}})), WorkerError);
    EXPECT_TRUE(port->join(1000));
}

// A worker that runs a Qt event loop: it is woken by arriving requests and
// by the closing of its port, and its timers run while it waits.
void loopBody(WorkerContext& ctx) {
    QEventLoop loop;
    QObject receiver;
    QTimer ticker;
    int ticks = 0;
    QObject::connect(&ticker, &QTimer::timeout, &receiver, [&] {
        if (++ticks == 3) ctx.post({{"type", "ticked"}});
    });
    ticker.start(5);
    ctx.wakeOnArrival(&receiver, [&] {
        // The queue is drained without blocking, so one wake-up can serve several messages. The
        // close check comes after the drain, letting messages that were still handed out be
        // answered before the loop quits.
        while (auto m = ctx.receive(0)) {
            const QString cmd = m->value("cmd").toString();
            if (cmd == "echo") ctx.post({{"type", "echo"}, {"n", m->value("n")}});
            if (cmd == "ask") ctx.ack(m->value("ackId"));
        }
        if (ctx.isClosed()) loop.quit();
    });
    loop.exec();
    // The callback refers to loop and receiver, both locals, so it is removed before they go out
    // of scope.
    ctx.wakeOnArrival(nullptr, {});
    ctx.post({{"type", "bye"}});
}

TEST(WorkerPortTest, AnEventLoopWorkerWakesOnArrivalAndOnClose) {
    auto port = WorkerPort::spawn("loop", loopBody);
    std::vector<int> seen;
    bool ticked = false;
    QObject::connect(port.get(), &WorkerPort::message, [&](const QVariantMap& m) {
        if (m["type"] == "echo") seen.push_back(m["n"].toInt());
        if (m["type"] == "ticked") ticked = true;
    });
    for (int i = 0; i < 500; ++i) port->send({{"cmd", "echo"}, {"n", i}});
    awaitFuture(port->request({{"cmd", "ask"}}));
    ASSERT_EQ(seen.size(), 500u);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(seen[i], i);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticked; }, 10000)) << "timers run between requests";

    QSignalSpy finished(port.get(), &WorkerPort::finished);
    port->close();  // only the wake-up tells the loop about it
    EXPECT_TRUE(finished.wait(10000));
    EXPECT_TRUE(port->join(1000));
}

TEST(WorkerPortTest, AnAbandonedWorkerFinishesOnItsOwn) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto gate = std::make_shared<std::atomic<bool>>(false);
    auto port = WorkerPort::spawn("busy", [done, gate](WorkerContext& ctx) {
        while (!gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(ctx.isClosed());
        while (ctx.receive(0)) {
        }
        ctx.post({{"type", "late"}});  // nobody listens any more: dropped
        done->store(true);
    });
    auto pending = port->request({{"cmd", "x"}});
    port->abandon();
    EXPECT_THROW(awaitFuture(pending), WorkerError);
    port.reset();  // returns at once although the worker is still busy
    // The gate opens after the port is destroyed, which proves that the worker can outlive its
    // port and still finish.
    gate->store(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return done->load(); }, 10000));
}

}  // namespace

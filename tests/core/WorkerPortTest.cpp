#include "core/Async.h"
#include "core/WorkerPort.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace varnel;

namespace {

// An echo worker: "echo" replies with an event, "ask" acks, "fail" ackErrors,
// "quit" ends the worker.
void echoBody(WorkerContext& ctx) {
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
    auto done = port->request({{"cmd", "ask"}, {"n", 1}});
    awaitFuture(done);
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
    port->send({{"cmd", "quit"}});
    auto pending = port->request({{"cmd", "ask"}, {"n", 1}});
    EXPECT_THROW(awaitFuture(pending), WorkerError);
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
        ctx.receive();
        throw std::runtime_error("native crash stand-in");
    });
    EXPECT_THROW(awaitFuture(port->request({{"cmd", "x"}})), WorkerError);
    EXPECT_TRUE(port->join(1000));
}

}  // namespace

/*
 * Checks the proxy that runs a speech engine in a worker thread: order of commands and results,
 * how failures reach the caller, and how workers end. The fixture builds proxies around a scripted
 * engine; a test puts actions into the script by call name, drives the proxy from its own thread,
 * and reads the journal and the captured log. The script has to be filled before the worker gets
 * to the call in question. Futures and signals arrive through the test thread's event loop, so
 * tests wait by running events. After each test the thread count must fall back to where it began.
 */
#include "stt/IsolateSttEngine.h"

#include "audio/AudioChunk.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/WorkerPort.h"
#include "stt/SttEngineRegistry.h"
#include "stt/SttIsolate.h"
#include "support/LogCapture.h"
#include "support/ScriptedSttEngine.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <atomic>

#include <thread>

using namespace varnel;
using namespace varnel::test;

namespace {

using Script = ScriptedSttEngineScript;

// Counts the process's threads through their entries in /proc, the test's own thread included.
int threadCount() { return static_cast<int>(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

// The index goes into frameCount and the timestamp, so a chunk can be recognised on the worker's
// side: chunk(7) has frameCount 7 and lies at 70000 µs.
AudioChunk chunk(int index) {
    AudioChunk c;
    c.samples = QList<float>(160, 0.25f);
    c.frameCount = index;
    c.timestamp = std::chrono::microseconds(index * 10000);
    return c;
}

// Turns the outcome of a future into one string to compare: empty for success, the message of a
// StateError, or a marker in angle brackets for a timeout or another exception type. A future that
// is already settled can be passed again, as some tests do to print the message.
QString failureOf(QFuture<void> f, int timeoutMs = 30000) {
    try {
        awaitFuture(f, timeoutMs);
    } catch (const AwaitTimeout&) {
        return "<still pending>";
    } catch (const StateError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return "<not a StateError> " + QString::fromUtf8(e.what());
    }
    return QString();
}

// Every test runs the real worker thread, with a scripted engine inside.
class IsolateTest : public ::testing::Test {
protected:
    std::unique_ptr<IsolateSttEngine> proxy(SttEngineType type = SttEngineType::gigaamRnnt,
                                            IsolateSttEngine::Spawner spawn = {}) {
        // The creator receives the script the fixture holds at this moment. A test that replaces
        // script has to do so before calling proxy() or ready().
        return std::make_unique<IsolateSttEngine>(type, sandbox.path("assets"), std::nullopt,
                                                  ScriptedSttEngine::creator(script), std::move(spawn));
    }
    // A proxy whose worker is up and whose init has completed.
    std::unique_ptr<IsolateSttEngine> ready() {
        auto p = proxy();
        awaitFuture(p->init({}));
        return p;
    }
    std::shared_ptr<ScriptedJournal> journal() const { return script->journal; }

    // Workers end on their own after dispose; none may outlive the test (and
    // print into its log capture).
    void TearDown() override {
        // Compares with <=, since a thread that was running at the start may itself have ended
        // meanwhile.
        EXPECT_TRUE(QTest::qWaitFor([&] { return threadCount() <= threadsBefore; }, 30000))
            << "threads before: " << threadsBefore << ", now: " << threadCount();
    }

    // Declared first, so it is counted before the other members are built. GoogleTest makes a new
    // fixture for each test, so the baseline is fresh too.
    const int threadsBefore = threadCount();
    UserDirsSandbox sandbox;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    LogCapture log;
};

// Creation is held on a latch while 103 further commands are sent; none of them may reach the
// engine until creation is over, and then they must come in call order.
TEST_F(IsolateTest, CommandsSentBeforeTheWorkerIsUpReachTheEngineInCallOrderAfterInited) {
    auto creating = std::make_shared<Latch>();
    script->actions["create"] = ScriptedSttEngine::blockingOn(creating);
    auto p = proxy();
    QFuture<void> init = p->init({});
    p->startStream();
    for (int i = 0; i < 100; ++i) p->pushAudio(chunk(i));
    QFuture<void> segment = p->endSegment();

    // Once this returns the worker is inside the creation call, so the check of the journal below
    // looks at a worker that is really held up.
    ASSERT_TRUE(journal()->waitFor("create"));
    QTest::qWait(50);  // the worker has every command by now, and holds them
    EXPECT_EQ(journal()->calls(), QStringList({"create"}));
    EXPECT_FALSE(init.isFinished());

    creating->open();
    awaitFuture(init);
    awaitFuture(segment);
    const auto entries = journal()->entries();
    // create, init, startStream, 100 chunks and endSegment make 104 entries; chunk i therefore
    // sits at index 3 + i and endSegment at 103.
    ASSERT_EQ(entries.size(), 104);
    EXPECT_EQ(entries[0].call, "create");
    EXPECT_EQ(entries[1].call, "init");
    EXPECT_EQ(entries[2].call, "startStream");
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(entries[3 + i].call, "pushAudio");
        EXPECT_EQ(entries[3 + i].chunk, i);
    }
    EXPECT_EQ(entries[103].call, "endSegment");
    for (const auto& e : entries) EXPECT_NE(e.thread, std::this_thread::get_id()) << "the engine lives in the worker";
}

// One acknowledged command with its scripted behaviour, the failure its caller sees and the line
// the worker prints. The call name is both the key in the script and the choice of method.
struct OutcomeRow {
    const char* call;
    ScriptedSttEngine::Action action;
    QString failure;      // empty: acknowledged
    QString consoleLine;  // empty: none
};

TEST_F(IsolateTest, AcknowledgedCommandOutcomes) {
    const std::vector<OutcomeRow> rows = {
        {"endSegment", {}, "", ""},
        {"endStream", ScriptedSttEngine::failing("модель занята"), "[IsolateSttEngine] модель занята",
         "[stt-isolate] cmd=endStream error: модель занята"},
        {"cancelStream", ScriptedSttEngine::throwing("cancel threw"), "[IsolateSttEngine] cancel threw",
         "[stt-isolate] cmd=cancelStream error: cancel threw"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.call);
        // A fresh script for each row keeps the previous row's action and journal out of this one.
        // It has to be in place before ready() hands it to the new proxy.
        script = std::make_shared<Script>();
        // An empty action leaves the script without an entry for the call, which is the successful
        // case.
        if (row.action) script->actions[row.call] = row.action;
        log.clear();
        auto p = ready();
        // Names other than the first two fall through to cancelStream, so a new row for another
        // command needs its own branch here.
        QFuture<void> f = QString(row.call) == "endSegment" ? p->endSegment()
                          : QString(row.call) == "endStream" ? p->endStream()
                                                              : p->cancelStream();
        EXPECT_EQ(failureOf(f), row.failure);
        if (row.consoleLine.isEmpty()) {
            EXPECT_FALSE(log.has("[stt-isolate] cmd=")) << log.text().toStdString();
        } else {
            EXPECT_TRUE(log.hasLine(row.consoleLine)) << log.text().toStdString();
        }
        awaitFuture(p->dispose());
    }
}

TEST_F(IsolateTest, AThrowingPushAudioOnlyPrintsInTheWorker) {
    script->actions["pushAudio"] = ScriptedSttEngine::throwing("bad chunk");
    auto p = ready();
    // pushAudio returns no future, so an error could show up only as a result or in the log. Both
    // result signals are counted to show that nothing is emitted in its place.
    int messages = 0;
    QObject::connect(p.get(), &SttEngine::partialResults, [&] { ++messages; });
    QObject::connect(p.get(), &SttEngine::finalResults, [&] { ++messages; });
    p->pushAudio(chunk(1));
    // Commands are handled in order, so this answer also means that pushAudio has already thrown
    // and its line can be checked without waiting.
    awaitFuture(p->endSegment());  // the worker still serves
    EXPECT_TRUE(log.hasLine("[stt-isolate] cmd=pushAudio error: bad chunk")) << log.text().toStdString();
    EXPECT_EQ(messages, 0);
    EXPECT_FALSE(log.has("изолят упал"));
    EXPECT_EQ(journal()->count("endSegment"), 1);
}

// The raw protocol: a map with an unknown "cmd" gets no answer (its request
// stays pending until the worker ends), a map without "cmd" is ignored.
TEST_F(IsolateTest, UnknownCommandsAreIgnoredWithoutAnAnswer) {
    SttWorkerArgs args;
    auto creator = ScriptedSttEngine::creator(script);
    // Runs the worker's main function on a bare port, without the proxy, since the proxy has no
    // way to send malformed maps. The arguments are captured by value because the body runs on
    // another thread.
    auto port = WorkerPort::spawn("raw", [args, creator](WorkerContext& ctx) { SttIsolate::main(ctx, args, creator); });
    QStringList types;
    QObject::connect(port.get(), &WorkerPort::message, [&](const QVariantMap& m) { types << m["type"].toString(); });
    QFuture<QVariantMap> unknown = port->request({{"cmd", "rewind"}});
    // Neither map has a "cmd"; an ackId or a type alone must not be taken for a command.
    port->send({{"ackId", 99}});
    port->send({{"type", "ack"}, {"ackId", 1}});
    // This request was sent last, so its answer shows that the worker has passed the three maps
    // before it. The unknown request is then pending for good, not merely late.
    awaitFuture(port->request({{"cmd", "endSegment"}}));
    EXPECT_FALSE(unknown.isFinished());
    // The two messages of the start are all that comes through; replies to requests settle their
    // futures and are not emitted as messages.
    EXPECT_EQ(types, QStringList({"commandPort", "inited"}));

    awaitFuture(port->request({{"cmd", "dispose"}}));
    EXPECT_THROW(awaitFuture(unknown), WorkerError) << "failed once the worker ended";
    EXPECT_TRUE(port->join(10000));
    EXPECT_EQ(journal()->calls(), QStringList({"create", "init", "endSegment", "dispose"}));
}

TEST_F(IsolateTest, AnUnansweredCommandIsFailedByDispose) {
    // The proxy itself sends only known commands; one the worker does not
    // answer (here: an endSegment whose call never finishes) is failed when
    // dispose lets the worker go.
    script->actions["endSegment"] = ScriptedSttEngine::never();
    auto p = ready();
    QFuture<void> segment = p->endSegment();
    QTest::qWait(100);
    EXPECT_FALSE(segment.isFinished());
    awaitFuture(p->dispose(), 20000);
    // Just the prefix is compared, so the test does not depend on the wording of the reason.
    EXPECT_TRUE(failureOf(segment).startsWith("[IsolateSttEngine] ")) << failureOf(segment).toStdString();
}

// The first failure is remembered: a later init gives the same message even with another model
// path, and no second creation is tried.
TEST_F(IsolateTest, FailedCreationFailsInitOnceAndForAll) {
    script->actions["create"] = ScriptedSttEngine::throwing("модель не найдена");
    auto p = proxy();
    EXPECT_EQ(failureOf(p->init({})), "[IsolateSttEngine] модель не найдена");
    // The failed init and the end of the worker reach the proxy separately, so the log line may
    // come after the future has failed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.has("изолят завершился до готовности"); }, 10000));
    EXPECT_TRUE(log.hasLine("[stt-isolate:gigaamRnnt] изолят завершился до готовности")) << log.text().toStdString();
    EngineConfig other;
    other.modelPath = "/elsewhere";
    QFuture<void> again = p->init(other);
    // Checked without running events in between, so the future must already be settled when init
    // returns.
    EXPECT_TRUE(again.isFinished()) << "fails at once";
    EXPECT_EQ(failureOf(again), "[IsolateSttEngine] модель не найдена");
    EXPECT_EQ(journal()->count("create"), 1);
    EXPECT_TRUE(failureOf(p->endSegment()).startsWith("[IsolateSttEngine] ")) << "commands fail, not hang";
    awaitFuture(p->dispose(), 20000);
}

// The new model path has no effect once the engine is up: the journal still shows a single create.
TEST_F(IsolateTest, SecondInitAfterSuccessCompletesAtOnce) {
    auto p = ready();
    EngineConfig other;
    other.modelPath = "/elsewhere";
    QFuture<void> again = p->init(other);
    EXPECT_TRUE(again.isFinished());
    EXPECT_EQ(failureOf(again), "");
    EXPECT_EQ(journal()->count("create"), 1);
    awaitFuture(p->dispose());
}

TEST_F(IsolateTest, NameFollowsTheCreatedEngineAndTheTypeStaysTheRequestedOne) {
    // The worker creates a different engine from the one asked for. name() and usingMlx() have to
    // follow what was created, while engineType() keeps the request.
    script->createdType = SttEngineType::whisper;
    script->usingMlx = true;
    auto p = proxy();
    EXPECT_EQ(p->name(), SttEngineRegistry::displayName(SttEngineType::gigaamRnnt)) << "before inited";
    EXPECT_FALSE(p->usingMlx());
    awaitFuture(p->init({}));
    EXPECT_EQ(p->name(), SttEngineRegistry::displayName(SttEngineType::whisper));
    EXPECT_EQ(p->engineType(), SttEngineType::gigaamRnnt);
    EXPECT_TRUE(p->usingMlx());
    awaitFuture(p->dispose());
}

TEST_F(IsolateTest, AThrowInAWorkerTimerIsReportedAndTheWorkerStillAnswers) {
    script->actions["startStream"] = [](ScriptedSttEngine* e) {
        // The engine is the timer's context object, so the lambda runs in the worker's thread. By
        // then startStream has returned, so the exception belongs to no command and can only be
        // reported as a fault of the worker.
        QTimer::singleShot(1, e, [] { throw StateError("tick failed"); });
        return readyFuture();
    };
    auto p = ready();
    p->startStream();
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.has("изолят упал"); }, 10000));
    EXPECT_TRUE(log.hasLine("[stt-isolate:gigaamRnnt] изолят упал: tick failed")) << log.text().toStdString();
    // The answers to endSegment and dispose show that the exception did not end the worker's event
    // loop.
    awaitFuture(p->endSegment());
    awaitFuture(p->dispose());
    EXPECT_EQ(journal()->count("dispose"), 1);
}

TEST_F(IsolateTest, AThrowInAWorkerHandlerFailsAPendingInit) {
    // Two failures are lined up for one init: a throw from a timer after 1 ms and the init's own
    // exception after 50 ms. The caller must get the first, and the second must not disturb the
    // settled future.
    script->actions["init"] = [](ScriptedSttEngine* e) {
        QTimer::singleShot(1, e, [] { throw StateError("loader thread died"); });
        auto late = std::make_shared<QPromise<void>>();
        late->start();
        // The promise is settled in the end, so the worker's init does finish and the worker can
        // close down, which the wait for the log line below relies on.
        QTimer::singleShot(50, e, [late] {
            late->setException(std::make_exception_ptr(StateError("init gave up")));
            late->finish();
        });
        return late->future();
    };
    auto p = proxy();
    EXPECT_EQ(failureOf(p->init({})), "[IsolateSttEngine] loader thread died") << "the first failure counts";
    EXPECT_TRUE(log.hasLine("[stt-isolate:gigaamRnnt] изолят упал: loader thread died"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.has("изолят завершился до готовности"); }, 10000));
    awaitFuture(p->dispose(), 20000);
}

// The spawner throws in the caller's thread, so init is settled by the time it returns. It passes
// on the original std::runtime_error, whereas the queued commands in the next test fail with a
// prefixed StateError.
TEST_F(IsolateTest, ASpawnFailureIsPrintedAndFailsInit) {
    auto p = proxy(SttEngineType::whisper, [](const QString&, WorkerPort::Body) -> std::unique_ptr<WorkerPort> {
        throw std::runtime_error("no more threads");
    });
    QFuture<void> init = p->init({});
    EXPECT_TRUE(init.isFinished());
    EXPECT_THROW(awaitFuture(init), std::runtime_error);
    EXPECT_TRUE(log.hasLine("[stt-isolate:whisper] spawn failed: no more threads")) << log.text().toStdString();
    EXPECT_FALSE(p->hasWorker());
    // With no worker to wait for, dispose completes at once.
    EXPECT_TRUE(p->dispose().isFinished());
}

// What was queued for a worker that could not be started fails with the
// reason, and so does every later command, at once; audio is not kept.
TEST_F(IsolateTest, AFailedSpawnFailsWhatWasQueuedAndEveryLaterCommandAtOnce) {
    auto p = proxy(SttEngineType::whisper, [](const QString&, WorkerPort::Body) -> std::unique_ptr<WorkerPort> {
        throw std::runtime_error("no more threads");
    });
    // Sent before init, so there is no worker yet and the command waits in the proxy. The init on
    // the next line tries to spawn one, and its failure settles both.
    QFuture<void> queued = p->endSegment();
    QFuture<void> init = p->init({});
    EXPECT_TRUE(queued.isFinished());
    EXPECT_EQ(failureOf(queued), "[IsolateSttEngine] the worker could not be started: no more threads");
    EXPECT_TRUE(p->hasEnded());
    // pushAudio has no future to fail; the log line checked below is the only trace of the dropped
    // chunk.
    p->pushAudio(chunk(1));
    QFuture<void> later = p->endStream();
    EXPECT_TRUE(later.isFinished()) << "fails at once";
    // The reason differs from the queued command's: that one was waiting when the spawn failed,
    // this one came after the end.
    EXPECT_EQ(failureOf(later), "[IsolateSttEngine] the worker has ended");
    EXPECT_TRUE(log.hasLine("[stt-isolate:whisper] worker has ended — pushAudio and what follows dropped"))
        << log.text().toStdString();
    EXPECT_TRUE(p->dispose().isFinished());
}

// A failed engine load ends the worker: from then on nothing queues behind
// it, every acknowledged command fails at once, and restart brings a fresh
// worker with the first configuration that serves the next dictation.
TEST_F(IsolateTest, AfterAFailedLoadNothingQueuesAndARestartServesAFreshWorker) {
    // Counts creations across both workers. It is atomic because the action runs on worker
    // threads: the first call sees 0 and throws, the second sees 1 and succeeds.
    auto loads = std::make_shared<std::atomic<int>>(0);
    script->actions["create"] = [loads](ScriptedSttEngine*) -> QFuture<void> {
        if (loads->fetch_add(1) == 0) throw StateError("модель не загрузилась");
        return readyFuture();
    };
    auto p = proxy();
    EXPECT_FALSE(failureOf(p->restart()).isEmpty()) << "nothing to restart before init";
    EXPECT_EQ(failureOf(p->init({})), "[IsolateSttEngine] модель не загрузилась");
    // init fails before the proxy has necessarily noticed the end of the thread, so the state is
    // awaited before testing how it treats commands.
    ASSERT_TRUE(QTest::qWaitFor([&] { return p->hasEnded(); }, 10000));
    p->startStream();
    for (int i = 1; i <= 3; ++i) p->pushAudio(chunk(i));
    QFuture<void> ended = p->endStream();
    EXPECT_TRUE(ended.isFinished()) << "fails at once";
    EXPECT_EQ(failureOf(ended), "[IsolateSttEngine] the worker has ended");
    // Five commands are dropped, startStream, three chunks and endStream, but one line stands for
    // them all and names the first.
    EXPECT_EQ(log.count("[stt-isolate:gigaamRnnt] worker has ended — startStream and what follows dropped"), 1);

    awaitFuture(p->restart(), 30000);
    EXPECT_FALSE(p->hasEnded());
    EXPECT_TRUE(p->isInitialised());
    EXPECT_FALSE(failureOf(p->restart()).isEmpty()) << "a live worker is not restarted";
    p->startStream();
    // Index 7 differs from the 1 to 3 sent to the ended worker, so any chunk carried over into the
    // new one would show in the list below.
    p->pushAudio(chunk(7));
    EXPECT_EQ(failureOf(p->endStream()), "");
    QList<int> pushed;
    for (const auto& e : journal()->entries()) {
        if (e.call == "pushAudio") pushed << e.chunk;
    }
    EXPECT_EQ(pushed, QList<int>{7}) << "the audio sent to the ended worker went nowhere";
    // One create from the failed load and one from the restart; the refused restarts added none.
    EXPECT_EQ(journal()->count("create"), 2);
    awaitFuture(p->dispose());
}

TEST_F(IsolateTest, AWorkerThatEndsBeforeAnnouncingItselfFailsInitAndItsQueue) {
    auto p = proxy(SttEngineType::gigaamRnnt, [](const QString& name, WorkerPort::Body) {
        // Drops the body it was given and starts a thread that returns at once, so the proxy sees
        // a worker end without a single message from it.
        return WorkerPort::spawn(name, [](WorkerContext&) {});  // ends at once, says nothing
    });
    QFuture<void> init = p->init({});
    QFuture<void> queued = p->endSegment();
    EXPECT_EQ(failureOf(init), "[IsolateSttEngine] изолят завершился неожиданно до init");
    // The command queued behind init fails with the same reason, since it was never sent to a
    // worker that was ready.
    EXPECT_EQ(failureOf(queued), "[IsolateSttEngine] изолят завершился неожиданно до init");
    EXPECT_TRUE(log.hasLine("[stt-isolate:gigaamRnnt] изолят завершился до готовности"));
    QFuture<void> later = p->cancelStream();
    EXPECT_TRUE(later.isFinished()) << "fails at once";
    EXPECT_TRUE(failureOf(later).startsWith("[IsolateSttEngine] "));
    awaitFuture(p->dispose(), 20000);
}

TEST_F(IsolateTest, ASegmentsFinalArrivesBeforeItsEndSegmentCompletes) {
    script->actions["endSegment"] = ScriptedSttEngine::emittingFinal("привет мир");
    auto p = ready();
    QStringList order;
    QObject::connect(p.get(), &SttEngine::finalResults, [&](const FinalResult& f) { order << "final:" + f.text; });
    // As the context of then(), it makes the continuation run in the test's thread, so order is
    // written from one thread only. It is declared after order and is therefore destroyed first.
    QObject watcher;
    QFuture<void> segment = p->endSegment();
    segment.then(&watcher, [&] { order << "ack"; });
    awaitFuture(segment);
    // The continuation is delivered through the event loop and may still be due when awaitFuture
    // returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return order.size() == 2; }, 10000));
    EXPECT_EQ(order, QStringList({"final:привет мир", "ack"}));
    awaitFuture(p->dispose());
}

// Partials and finals travel as different signals but must keep one common order. Multiples of 3
// are partials, so the run has 3334 partials and 6666 finals.
TEST_F(IsolateTest, TenThousandResultsKeepTheirOrder) {
    constexpr int kResults = 10000;
    script->actions["endStream"] = [](ScriptedSttEngine* e) {
        for (int i = 0; i < kResults; ++i) {
            if (i % 3 == 0) {
                e->emitPartial(ScriptedSttEngine::partialResult(QString::number(i)));
            } else {
                e->emitFinal(ScriptedSttEngine::finalResult(QString::number(i)));
            }
        }
        return readyFuture();
    };
    auto p = ready();
    QStringList seen;
    QObject::connect(p.get(), &SttEngine::partialResults, [&](const PartialResult& r) { seen << "p" + r.text; });
    QObject::connect(p.get(), &SttEngine::finalResults, [&](const FinalResult& r) { seen << "f" + r.text; });
    awaitFuture(p->endStream());
    // Checked with no further wait: the answer to endStream must come after the results emitted
    // during the call.
    ASSERT_EQ(seen.size(), kResults);
    for (int i = 0; i < kResults; ++i) ASSERT_EQ(seen[i], (i % 3 == 0 ? "p" : "f") + QString::number(i));
    awaitFuture(p->dispose());
}

TEST_F(IsolateTest, DisposeWhileACallIsBlockedReturnsAfterTheLimitAndTheWorkerDisposesLater) {
    auto blocked = std::make_shared<Latch>();
    script->actions["endSegment"] = ScriptedSttEngine::blockingOn(blocked);
    auto p = ready();
    QSignalSpy closed(p.get(), &SttEngine::resultsClosed);
    QFuture<void> segment = p->endSegment();
    // The worker has to be inside endSegment before dispose is called, or there would be nothing
    // to time out on.
    ASSERT_TRUE(journal()->waitFor("endSegment"));

    QFuture<void> disposed = p->dispose();
    EXPECT_FALSE(disposed.isFinished());
    // The proxy gives up on the worker after 5000 ms, as the log line says; the 20 s here leave
    // room for that.
    awaitFuture(disposed, 20000);
    EXPECT_TRUE(log.hasLine("[stt-isolate:gigaamRnnt] dispose ack timeout/error: no answer within 5000 ms"))
        << log.text().toStdString();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(failureOf(segment).startsWith("[IsolateSttEngine] "));
    EXPECT_EQ(journal()->count("dispose"), 0) << "nothing touches the engine while its call runs";
    EXPECT_FALSE(p->hasWorker());

    // Lets the stuck call return. The proxy let go of the worker earlier, so the engine's dispose
    // now has to happen without it, on the worker's own thread.
    blocked->open();
    ASSERT_TRUE(journal()->waitFor("dispose"));
    // Leaves time for a wrong second dispose to show up in the journal.
    QTest::qWait(100);
    const auto entries = journal()->entries();
    EXPECT_EQ(journal()->count("dispose"), 1);
    ASSERT_GE(entries.size(), 2);
    EXPECT_EQ(entries.back().call, "dispose");
    EXPECT_EQ(entries[entries.size() - 2].call, "endSegment");
    EXPECT_EQ(entries.back().thread, entries[entries.size() - 2].thread) << "on the worker's thread";
    EXPECT_NE(entries.back().thread, std::this_thread::get_id());

    EXPECT_TRUE(p->dispose().isFinished()) << "a second dispose does nothing";
    EXPECT_EQ(closed.count(), 1);
}

// The worker is started by init, so here there is nothing to end: no signal, no closed results and
// no engine calls.
TEST_F(IsolateTest, DisposeBeforeInitDoesNothing) {
    auto p = proxy();
    QSignalSpy closed(p.get(), &SttEngine::resultsClosed);
    QFuture<void> disposed = p->dispose();
    EXPECT_TRUE(disposed.isFinished());
    EXPECT_EQ(closed.count(), 0);
    EXPECT_FALSE(p->resultsAreClosed());
    EXPECT_EQ(journal()->calls(), QStringList());
}

TEST_F(IsolateTest, ASecondDisposeDoesNothing) {
    auto p = ready();
    QSignalSpy closed(p.get(), &SttEngine::resultsClosed);
    awaitFuture(p->dispose());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(p->dispose().isFinished());
    EXPECT_EQ(closed.count(), 1);
    ASSERT_TRUE(journal()->waitFor("dispose"));
    // Gives a second dispose command, had one been sent, time to reach the journal.
    QTest::qWait(50);
    EXPECT_EQ(journal()->count("dispose"), 1);
    EXPECT_FALSE(log.has("dispose ack timeout/error"));
}

// Promises a test keeps past the worker's end, so that nothing settles them.
std::vector<std::shared_ptr<QPromise<void>>>& keptPromises() {
    // Allocated once and not deleted, so no QPromise destructor runs even at program exit.
    // Destroying an unfinished QPromise cancels and finishes its future, which would settle the
    // command the test wants left open.
    static auto* kept = new std::vector<std::shared_ptr<QPromise<void>>>();
    return *kept;
}

TEST_F(IsolateTest, CommandsPendingWhenTheWorkerEndsFailAfterTheAnswersBeforeIt) {
    auto held = std::make_shared<QPromise<void>>();
    keptPromises().push_back(held);
    script->actions["endStream"] = [held](ScriptedSttEngine*) {
        held->start();
        // The loop stops after the current event, so the worker ends in an orderly way while the
        // promise is started but not finished.
        QThread::currentThread()->exit();  // the worker's loop ends with endStream unanswered
        return held->future();
    };
    auto p = ready();
    QStringList order;
    QObject watcher;
    QFuture<void> segment = p->endSegment();
    QFuture<void> stream = p->endStream();
    // A continuation that takes the future itself also runs after a failure, and a future holding
    // an exception reports isCanceled().
    segment.then(&watcher, [&](QFuture<void> f) { order << (f.isCanceled() ? "segment failed" : "segment ok"); });
    stream.then(&watcher, [&](QFuture<void> f) { order << (f.isCanceled() ? "stream failed" : "stream ok"); });
    EXPECT_EQ(failureOf(stream), "[IsolateSttEngine] worker 'stt-isolate:gigaamRnnt' ended before answering");
    EXPECT_EQ(failureOf(segment), "");
    EXPECT_TRUE(QTest::qWaitFor([&] { return order.size() == 2; }, 10000));
    // The answer to endSegment was sent before the worker ended, so it must be delivered first and
    // not be swept up with the failure of endStream.
    EXPECT_EQ(order, QStringList({"segment ok", "stream failed"}));
    EXPECT_FALSE(log.has("изолят завершился до готовности")) << "the worker was ready";
    EXPECT_TRUE(failureOf(p->cancelStream()).startsWith("[IsolateSttEngine] ")) << "later commands fail at once";
    awaitFuture(p->dispose(), 20000);
}

TEST_F(IsolateTest, TwoHundredProxiesLeaveNoThreadBehind) {
    // Counted here again, with the fixture complete, so the comparison covers just the 200 workers
    // of the loop.
    const int before = threadCount();
    for (int i = 0; i < 200; ++i) {
        auto p = proxy();
        awaitFuture(p->init({}));
        p->startStream();
        p->pushAudio(chunk(i));
        awaitFuture(p->endSegment());
        awaitFuture(p->dispose());
    }
    // Threads finish after their dispose is answered, so the count is given up to 30 s to come
    // down.
    EXPECT_TRUE(QTest::qWaitFor([&] { return threadCount() <= before; }, 30000))
        << "threads before: " << before << ", now: " << threadCount();
    EXPECT_EQ(journal()->count("dispose"), 200);
    EXPECT_FALSE(log.has("dispose ack timeout/error"));
}

}  // namespace

// An engine slower than real time: the worker's queue stops growing at its
// bound, the proxy says so once, and the audio after it is held, not
// dropped: once the engine catches up, the end of the stream hands the
// engine every sample, in order, before the final.
TEST_F(IsolateTest, ASlowEngineQueuesAtMostItsBoundAndTheEndOfTheStreamHearsEverySample) {
    // 600 chunks of 1600 samples are 960000 samples, the total the final and the checks below must
    // reach.
    constexpr int kChunks = 600;  // 60 s in 100 ms chunks
    constexpr int kChunkSamples = 1600;
    auto latch = std::make_shared<Latch>();
    auto heard = std::make_shared<std::vector<float>>();
    // The worker's thread appends to the vectors and the test's thread reads them, so both sides
    // take this lock.
    auto heardMutex = std::make_shared<std::mutex>();
    // The engine stops in the first pushAudio it gets, so the audio after it has to pile up in
    // front of it.
    script->actions["pushAudio"] = ScriptedSttEngine::blockingOn(latch);
    // The copies beside the samples stay in step through the held pieces.
    auto copies = std::make_shared<std::vector<float>>();
    // One value per frame of 160 samples, so this vector grows at 1/160 of the rate of the other
    // two.
    auto speech = std::make_shared<std::vector<float>>();
    script->onChunk = [heard, heardMutex, copies, speech](ScriptedSttEngine&, const AudioChunk& c) {
        std::lock_guard<std::mutex> lock(*heardMutex);
        heard->insert(heard->end(), c.samples.begin(), c.samples.end());
        copies->insert(copies->end(), c.unsuppressed.begin(), c.unsuppressed.end());
        speech->insert(speech->end(), c.speechProbabilities.begin(), c.speechProbabilities.end());
    };
    script->actions["endStream"] = [heard, heardMutex](ScriptedSttEngine* e) {
        std::lock_guard<std::mutex> lock(*heardMutex);
        // The final's text is the number of samples heard so far. A final emitted before the held
        // audio was handed over would show a smaller number.
        e->emitFinal(ScriptedSttEngine::finalResult(QString::number(heard->size())));
        return readyFuture();
    };
    auto p = ready();
    QStringList finals;
    QObject::connect(p.get(), &SttEngine::finalResults, [&](const FinalResult& r) { finals << r.text; });
    p->startStream();
    qint64 mostQueued = 0;
    for (int i = 0; i < kChunks; ++i) {
        AudioChunk c;
        c.samples = QList<float>(kChunkSamples, static_cast<float>(i) / 1000.0f);
        // The copy is the negated sample, so a mix-up of the two lists shows in the value: chunk 5
        // has 0.005 in samples and -0.005 here.
        c.unsuppressed = QList<float>(kChunkSamples, -static_cast<float>(i) / 1000.0f);
        c.frameCount = kChunkSamples / 160;
        c.speechProbabilities = QList<float>(c.frameCount, static_cast<float>(i) / 1000.0f);
        c.timestamp = std::chrono::microseconds(qint64(i) * 100000);
        // Chunks 99, 199 and so on to 599 carry the flag, so held audio also crosses segment ends.
        c.isFinal = i % 100 == 99;  // a VAD segment's end every 10 s
        p->pushAudio(c);
        // Read after every push, since the peak matters and not the value at the end.
        mostQueued = std::max(mostQueued, p->queuedSamples());
    }
    EXPECT_LE(mostQueued, IsolateSttEngine::kMaxQueuedSamples);
    // What is not queued must be held. One chunk of slack is allowed, for audio that is already
    // with the engine and in neither count.
    EXPECT_GE(p->heldSamples(), qint64(kChunks) * kChunkSamples - IsolateSttEngine::kMaxQueuedSamples - kChunkSamples);
    EXPECT_EQ(log.count("the recogniser is slower than real time: 30 s of audio wait for it — the rest is held for the final"), 1);

    // From here on pushAudio no longer blocks, so the engine can work off the queue and the held
    // audio before endStream is answered.
    latch->open();
    awaitFuture(p->endStream(), 60000);
    EXPECT_EQ(p->heldSamples(), 0);
    ASSERT_EQ(finals, QStringList{QString::number(kChunks * kChunkSamples)});
    std::lock_guard<std::mutex> lock(*heardMutex);
    ASSERT_EQ(heard->size(), std::size_t(kChunks) * kChunkSamples);
    // Looks at the first and last sample of each chunk's place: chunk 2 covers 3200 to 4799 and
    // must have 0.002 at both ends. A lost, doubled or swapped piece shifts these values.
    for (int i = 0; i < kChunks; ++i) {
        ASSERT_FLOAT_EQ((*heard)[std::size_t(i) * kChunkSamples], static_cast<float>(i) / 1000.0f) << "chunk " << i;
        ASSERT_FLOAT_EQ((*heard)[std::size_t(i + 1) * kChunkSamples - 1], static_cast<float>(i) / 1000.0f) << "chunk " << i;
    }
    ASSERT_EQ(copies->size(), heard->size());
    // 960000 samples give 6000 probabilities, 10 for each chunk; chunk i therefore starts at index
    // 10 * i below.
    ASSERT_EQ(speech->size(), heard->size() / 160);
    for (int i = 0; i < kChunks; ++i) {
        ASSERT_FLOAT_EQ((*copies)[std::size_t(i + 1) * kChunkSamples - 1], -static_cast<float>(i) / 1000.0f) << "chunk " << i;
        ASSERT_FLOAT_EQ((*speech)[std::size_t(i) * (kChunkSamples / 160)], static_cast<float>(i) / 1000.0f) << "chunk " << i;
    }
    awaitFuture(p->dispose());
}

// The engine worker's transport, with a scripted engine in a real worker:
//   - round trip: pushAudio on the main loop → the engine's partial for that
//     chunk back on the main loop, at 100 chunks/s (10 ms chunks): p50, p99,
//     max;
//   - queue depth: the same feed into an engine that needs 15 ms per 10 ms
//     chunk (slower than real time): chunks sent but not yet answered, at the
//     end of the feed and at most, and the time the backlog takes to drain.
//
// Usage: stt_isolate_bench [--chunks N] [--slow-chunks N]
#include "BenchStats.h"
#include "audio/AudioChunk.h"
#include "core/Async.h"
#include "stt/IsolateSttEngine.h"
#include "support/ScriptedSttEngine.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace varnel;
using namespace varnel::test;

using varnel::bench::percentile;

namespace {

struct Feed {
    std::vector<qint64> sentNs;
    std::vector<qint64> answeredNs;
    int answered = 0;
    int maxDepth = 0;
    int depthAtEnd = 0;
    qint64 feedEndNs = 0;
    qint64 drainedNs = 0;
};

// Feeds `chunks` chunks at 100 per second; the engine spends workMs on each.
Feed run(int chunks, int workMs) {
    auto script = std::make_shared<ScriptedSttEngineScript>();
    script->onChunk = [workMs](ScriptedSttEngine& engine, const AudioChunk& chunk) {
        if (workMs > 0) QThread::msleep(workMs);
        engine.emitPartial(ScriptedSttEngine::partialResult(QString::number(chunk.frameCount)));
    };
    IsolateSttEngine proxy(SttEngineType::gigaamRnnt, QDir::tempPath(), std::nullopt, ScriptedSttEngine::creator(script));
    awaitFuture(proxy.init({}), 60000);
    proxy.startStream();

    Feed feed;
    feed.sentNs.assign(chunks, 0);
    feed.answeredNs.assign(chunks, 0);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&proxy, &SttEngine::partialResults, [&](const PartialResult& r) {
        const int i = r.text.toInt();
        if (i >= 0 && i < chunks) feed.answeredNs[i] = clock.nsecsElapsed();
        ++feed.answered;
    });
    AudioChunk chunk;
    chunk.samples = QList<float>(160, 0.1f);
    int next = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (next >= chunks) return;
        chunk.frameCount = next;
        feed.sentNs[next] = clock.nsecsElapsed();
        proxy.pushAudio(chunk);
        ++next;
        feed.maxDepth = std::max(feed.maxDepth, next - feed.answered);
        if (next == chunks) {
            feed.feedEndNs = clock.nsecsElapsed();
            feed.depthAtEnd = next - feed.answered;
        }
    });
    ticker.start(10);
    while (feed.answered < chunks) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    feed.drainedNs = clock.nsecsElapsed();
    ticker.stop();
    awaitFuture(proxy.dispose(), 60000);
    return feed;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    UserDirsSandbox sandbox;
    int chunks = 3000;
    int slowChunks = 500;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--chunks") chunks = args[i + 1].toInt();
        if (args[i] == "--slow-chunks") slowChunks = args[i + 1].toInt();
    }
    std::printf("cores: %d\n", QThread::idealThreadCount());

    const Feed fast = run(chunks, 0);
    std::vector<double> trip;
    for (int i = 0; i < chunks; ++i) trip.push_back((fast.answeredNs[i] - fast.sentNs[i]) / 1000.0);
    auto rate = [](const Feed& f, int n) { return n > 1 ? (n - 1) / ((f.feedEndNs - f.sentNs[0]) / 1e9) : 0.0; };
    std::printf("round trip pushAudio -> partial, %d chunks at 100/s (fed at %.1f/s): p50 %.0f us, p99 %.0f us, "
                "max %.0f us\n",
                chunks, rate(fast, chunks), percentile(trip, 0.5), percentile(trip, 0.99),
                *std::max_element(trip.begin(), trip.end()));

    const Feed slow = run(slowChunks, 15);
    std::printf("engine at 15 ms per 10 ms chunk, %d chunks at 100/s (fed at %.1f/s): queue depth %d at the end of "
                "the feed, max %d; backlog drained %.0f ms after the last chunk\n",
                slowChunks, rate(slow, slowChunks), slow.depthAtEnd, slow.maxDepth, (slow.drainedNs - slow.feedEndNs) / 1e6);
    return 0;
}

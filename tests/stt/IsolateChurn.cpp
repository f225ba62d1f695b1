// Engine workers as a whole program, for what a test inside the shared test
// binary cannot show:
//   churn N   N proxies created, inited, used and disposed; afterwards no
//             thread is left (run under valgrind as well);
//   abandon   a worker stuck in an engine call is let go by dispose and the
//             process still exits cleanly.
#include "audio/AudioChunk.h"
#include "core/Async.h"
#include "stt/IsolateSttEngine.h"
#include "support/ScriptedSttEngine.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTextStream>

#include <cstdio>

using namespace varnel;
using namespace varnel::test;

namespace {

// Linux lists one directory per thread of the process here, the main thread included, so the
// number means something only against an earlier count.
int threadCount() {
    return static_cast<int>(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Returns the exit status 1, so a check can print its reason and leave with one return statement.
int fail(const QString& why) {
    std::fprintf(stderr, "FAILED: %s\n", why.toUtf8().constData());
    return 1;
}

std::unique_ptr<IsolateSttEngine> makeProxy(const std::shared_ptr<ScriptedSttEngineScript>& script) {
    return std::make_unique<IsolateSttEngine>(SttEngineType::gigaamRnnt, QDir::tempPath(), std::nullopt,
                                              ScriptedSttEngine::creator(script));
}

// Runs the proxies one after another on one shared script, so the journal adds up over the whole
// run and is compared with count at the end.
int churn(int count) {
    auto script = std::make_shared<ScriptedSttEngineScript>();
    script->actions["endSegment"] = ScriptedSttEngine::emittingFinal("готово");
    // Taken before the first proxy exists, as the baseline for the check after the loop.
    const int before = threadCount();
    int finals = 0;
    for (int i = 0; i < count; ++i) {
        auto proxy = makeProxy(script);
        QObject::connect(proxy.get(), &SttEngine::finalResults, [&finals] { ++finals; });
        awaitFuture(proxy->init({}), 60000);
        proxy->startStream();
        AudioChunk chunk;
        // 1600 samples in 10 frames, that is 160 samples a frame.
        chunk.samples = QList<float>(1600, 0.1f);
        chunk.frameCount = 10;
        proxy->pushAudio(chunk);
        awaitFuture(proxy->endSegment(), 60000);
        awaitFuture(proxy->dispose(), 60000);
    }
    // Tests for inequality, so a final delivered twice fails as well as a lost one.
    if (finals != count) return fail(QStringLiteral("%1 finals for %2 segments").arg(finals).arg(count));
    if (script->journal->count(QStringLiteral("dispose")) != count) return fail(QStringLiteral("engines not disposed"));
    QElapsedTimer waited;
    waited.start();
    // A worker's thread may still be winding down when its dispose future completes, so the count
    // is polled for up to 120 s while events keep running.
    while (threadCount() > before && waited.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (threadCount() > before) {
        return fail(QStringLiteral("%1 threads before, %2 after").arg(before).arg(threadCount()));
    }
    std::printf("churn: %d proxies, no thread left\n", count);
    return 0;
}

int abandon() {
    auto script = std::make_shared<ScriptedSttEngineScript>();
    auto never = std::make_shared<Latch>();  // never opened
    script->actions["endSegment"] = ScriptedSttEngine::blockingOn(never);
    auto proxy = makeProxy(script);
    awaitFuture(proxy->init({}), 60000);
    QFuture<void> segment = proxy->endSegment();
    // Dispose must find the worker already inside the call. Without this wait it could get there
    // first and the blocked case would not be exercised.
    if (!script->journal->waitFor(QStringLiteral("endSegment"))) return fail(QStringLiteral("endSegment not reached"));
    awaitFuture(proxy->dispose(), 60000);
    // Dispose has to settle the pending command too, or a caller waiting for it would hang. Just
    // the settling is checked here, not the error.
    if (!segment.isFinished()) return fail(QStringLiteral("the blocked command was not failed"));
    // Destroys the proxy while the worker is still blocked, so the destructor must not wait for
    // that thread either.
    proxy.reset();
    std::printf("abandon: the worker is still inside its call; exiting\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    UserDirsSandbox sandbox;
    const QStringList args = app.arguments();
    // Without N the run makes 200 proxies.
    if (args.size() >= 2 && args[1] == QLatin1String("churn")) return churn(args.value(2, "200").toInt());
    if (args.size() >= 2 && args[1] == QLatin1String("abandon")) return abandon();
    return fail(QStringLiteral("usage: stt_isolate_churn churn [N] | abandon"));
}

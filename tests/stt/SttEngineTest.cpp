/*
 * Checks how the engine base class delivers results, using a small engine that needs no model.
 * Partial and final results go out as signals to whoever is connected at that moment, until
 * disposal closes them. The fake engine counts a chunk only after init and startStream, and turns
 * the count into the text of a final, so each text tells how many chunks its segment had.
 */
#include "stt/SttEngine.h"
#include "stt/SttEngineRegistry.h"
#include "support/TestSupport.h"

#include <QPromise>
#include <gtest/gtest.h>

using namespace varnel;
using namespace std::chrono;

namespace {

// The smallest engine that keeps the contract: it counts pushed chunks and
// publishes one final per ended segment that had audio.
class CountingEngine : public SttEngine {
public:
    CountingEngine() : SttEngine(SttEngineType::gigaamRnnt) {}
    QFuture<void> init(const EngineConfig&) override {
        initialised_ = true;
        return done();
    }
    // The count restarts here, so chunks of an earlier stream cannot leak into the first final of
    // this one.
    void startStream() override {
        streaming_ = true;
        chunks_ = 0;
    }
    void pushAudio(const AudioChunk&) override {}
    // Stands in for pushAudio without needing a real chunk. Outside an initialised, running stream
    // the call is ignored.
    void push() {
        if (initialised_ && streaming_) ++chunks_;
    }
    QFuture<void> endSegment() override {
        // The text is the chunk count, and the times are fixed placeholders that the test does not
        // look at.
        if (chunks_ > 0) publishFinal({QString::number(chunks_), 0, 0us, 1s, 0us, SttDecodeType::greedy, {}, {}});
        chunks_ = 0;
        return done();
    }
    QFuture<void> endStream() override {
        // Ends the open segment first, so its final is published before the stream stops.
        auto f = endSegment();
        streaming_ = false;
        return f;
    }
    QFuture<void> cancelStream() override {
        chunks_ = 0;
        streaming_ = false;
        return done();
    }
    QFuture<void> dispose() override {
        closeResults();
        return done();
    }
    QString name() const override { return SttEngineRegistry::displayName(engineType()); }
    bool isReady() const override { return true; }
    void partial(const QString& t) { publishPartial({t, 0.7, false, std::nullopt, std::nullopt}); }

private:
    // Returns a future that is already finished, so waitForFinished on it returns at once.
    static QFuture<void> done() {
        QPromise<void> p;
        p.start();
        p.finish();
        return p.future();
    }
    bool initialised_ = false;
    bool streaming_ = false;
    int chunks_ = 0;
};

}  // namespace

TEST(SttEngineTest, BroadcastResultsAndClosing) {
    CountingEngine engine;
    EXPECT_EQ(engine.name(), QStringLiteral("GigaAM v3 e2e"));
    EXPECT_FALSE(engine.usingMlx());
    EXPECT_EQ(engine.engineType(), SttEngineType::gigaamRnnt);

    QStringList early, late, partials;
    int closed = 0;
    // Connected without a context object, the lambdas run directly inside the publishing call, so
    // the lists are up to date without an event loop.
    QObject::connect(&engine, &SttEngine::finalResults, [&](const FinalResult& f) { early.append(f.text); });
    QObject::connect(&engine, &SttEngine::partialResults, [&](const PartialResult& p) { partials.append(p.text); });
    QObject::connect(&engine, &SttEngine::resultsClosed, [&] { ++closed; });

    engine.push();  // before init: nothing
    engine.init({}).waitForFinished();
    engine.push();  // before startStream: nothing
    engine.startStream();
    engine.endSegment().waitForFinished();  // no audio: no final from this engine
    engine.push();
    engine.push();
    engine.partial(QStringLiteral("при"));
    engine.endSegment().waitForFinished();
    // A listener that subscribes late misses the finals already published.
    QObject::connect(&engine, &SttEngine::finalResults, [&](const FinalResult& f) { late.append(f.text); });
    engine.push();
    engine.cancelStream().waitForFinished();  // dropped without a final
    engine.startStream();
    engine.push();
    engine.endStream().waitForFinished();
    engine.dispose().waitForFinished();
    engine.dispose().waitForFinished();
    engine.partial(QStringLiteral("после"));

    // "2" is the segment with two pushes and "1" the stream started after the cancel; the
    // cancelled chunk appears nowhere.
    EXPECT_EQ(early, (QStringList{"2", "1"}));
    EXPECT_EQ(late, QStringList{"1"});
    EXPECT_EQ(partials, QStringList{"при"});
    // Two dispose calls, yet the closing signal is sent once.
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(engine.resultsAreClosed());
}

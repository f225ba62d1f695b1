#pragma once

#include "core/enums/Enums.h"
#include "stt/EngineConfig.h"
#include "stt/FinalResult.h"
#include "stt/PartialResult.h"

#include <QFuture>
#include <QObject>
#include <memory>
#include <QString>

namespace varnel {

class DecodeInterrupt;

struct AudioChunk;

// The one interface through which the application uses speech
// recognition. Every engine family implements it with an adapter, and the
// worker proxy implements it by forwarding to an adapter in a worker.
//
// Calling order: init once (awaited); any number of streams — startStream,
// pushAudio for every chunk in capture order, endSegment (awaited) as often
// as a final is wanted, then endStream or cancelStream; dispose once.
// All calls arrive on one event loop, one at a time.
//
// Results are broadcast: partialResults and finalResults reach whoever is
// connected when they are published; nothing is kept for later listeners.
// The final of a segment arrives through finalResults, not as the value of
// endSegment, so a caller that needs it connects before calling endSegment.
// dispose closes both streams: resultsClosed is emitted once and nothing is
// published afterwards. decodeBacklogChanged says when the decodes of a
// long dictation fell behind real time (behind true, with the audio not
// yet decoded) and when they caught up, or the stream ended (false).
class SttEngine : public QObject {
    Q_OBJECT

public:
    explicit SttEngine(SttEngineType type, QObject* parent = nullptr) : QObject(parent), type_(type) {}
    ~SttEngine() override;

    // Loads libraries, models and native contexts; completes when the engine
    // can stream, fails when it cannot (a second init on an adapter fails).
    virtual QFuture<void> init(const EngineConfig& config) = 0;
    // A new stream: buffer and per-stream state cleared, segment start 0.
    virtual void startStream() = 0;
    // Appends the chunk to the current segment; ignored before init and
    // (except by the faster-whisper adapter) outside a stream.
    virtual void pushAudio(const AudioChunk& chunk) = 0;
    // Decodes the buffered samples through the family's guards and
    // publishes at most one final; the buffer is cleared.
    virtual QFuture<void> endSegment() = 0;
    // Finishes the last segment as endSegment does, then stops streaming.
    virtual QFuture<void> endStream() = 0;
    // Drops the buffered samples without a final.
    virtual QFuture<void> cancelStream() = 0;
    // Frees every native context, stream and buffer and closes both result
    // streams; the engine is not used afterwards.
    virtual QFuture<void> dispose() = 0;

    // The display name (for adapters the registry display name of the type).
    virtual QString name() const = 0;
    // True once init has completed (and until dispose).
    virtual bool isReady() const = 0;
    // True while the engine decodes through the MLX library.
    virtual bool usingMlx() const { return false; }
    // The flag the stop raises from the main side's thread, ahead of
    // endStream or cancelStream, to cut a preview decode in flight short
    // (the final is never cut). Null: the engine has none.
    virtual std::shared_ptr<DecodeInterrupt> previewInterrupt() const { return nullptr; }
    // The flag the main side raises from its thread when it has just sent a
    // chunk that ends in a pause: a preview in flight is cut, as the final's
    // early decode at the pause follows (the stop raises it too). Null: none.
    virtual std::shared_ptr<DecodeInterrupt> pauseInterrupt() const { return nullptr; }
    // The flag the main side raises from its thread just before it sends the
    // first chunk with speech after a pause: the final's early decode at
    // that pause is stale and is cut. Null: none.
    virtual std::shared_ptr<DecodeInterrupt> resumeInterrupt() const { return nullptr; }
    // Cuts a preview in flight short now and keeps further previews of this
    // stream from decoding (any thread that owns the engine's proxy may call
    // it; the stop does, before it waits for the capture to end). Nothing
    // for an engine without previews.
    virtual void cutPreview() {}
    // The flag that aborts the final's decode in flight (its passes poll
    // it): the user's cancel and the stop's hang guard raise it from the
    // main side's thread; the next stream lowers it. Null: none.
    virtual std::shared_ptr<DecodeInterrupt> finalAbortInterrupt() const { return nullptr; }
    // Aborts the final's decode in flight now, from the thread that owns the
    // engine (or its proxy); true when the engine can (its decode then ends
    // without a final, at once or when its pass next polls the flag).
    virtual bool abortFinal();
    SttEngineType engineType() const { return type_; }

    bool resultsAreClosed() const { return closed_; }

Q_SIGNALS:
    void partialResults(const varnel::PartialResult& result);
    void finalResults(const varnel::FinalResult& result);
    void decodeBacklogChanged(bool behind, qint64 backlogMs);
    void resultsClosed();

protected:
    // Publish on the streams; no-ops once they are closed.
    void publishPartial(const PartialResult& result) {
        if (!closed_) Q_EMIT partialResults(result);
    }
    void publishFinal(const FinalResult& result) {
        if (!closed_) Q_EMIT finalResults(result);
    }
    void publishBacklog(bool behind, qint64 backlogMs) {
        if (!closed_) Q_EMIT decodeBacklogChanged(behind, backlogMs);
    }
    // Closes both streams (once); implementations call it from dispose.
    void closeResults() {
        if (closed_) return;
        closed_ = true;
        Q_EMIT resultsClosed();
    }

private:
    SttEngineType type_;
    bool closed_ = false;
};

}  // namespace varnel

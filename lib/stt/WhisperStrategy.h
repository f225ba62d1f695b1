#pragma once

#include "stt/FinalResult.h"
#include "stt/PartialResult.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <optional>
#include <vector>

namespace varnel {

struct AudioChunk;

// One way of turning a realtime whisper stream into results (short
// utterances, a long sliding session, continuous agreement). The engine
// starts it, hands it every chunk, finishes it with a trigger ("speechEnd",
// "endSegment", "endStream", "overflowFinalize") and forwards its partials.
class WhisperStrategy : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~WhisperStrategy() override;

    virtual void start() = 0;
    // Starts with audio taken over from a short dictation that grew too long
    // (none: as start). Strategies that cannot take audio over just start.
    virtual void openSession(std::optional<std::vector<float>> prefill);
    virtual void pushAudio(const AudioChunk& chunk) = 0;
    // A final chunk arrived: the engine finishes with "speechEnd".
    virtual bool speechEndPending() const = 0;
    // Always answers one final, possibly empty.
    virtual QFuture<FinalResult> finish(const QString& trigger) = 0;
    // Timers and audio dropped, partials closed; not used afterwards.
    virtual void stop() = 0;

Q_SIGNALS:
    void partialResults(const varnel::PartialResult& result);
    // The decodes fell behind real time (true, with the audio not yet
    // decoded) or caught up (false); only strategies that can fall behind.
    void backlogChanged(bool behind, qint64 backlogMs);
};

}  // namespace varnel

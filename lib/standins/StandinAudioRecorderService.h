#pragma once

#include "audio/BroadcastStream.h"
#include "audio/TimestampedPcm.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace varnel {

// The recorder until WAV recording is built: the recorder's interface, but
// it keeps no audio at all. start takes the raw sample stream without
// listening to it, stop answers none and cancel wipes nothing, so no
// recording (and nothing unsealed) ever reaches the disk.
class StandinAudioRecorderService {
public:
    // parts: the collaborators the real recorder is built from (kept only so
    // the service module creates them in order).
    explicit StandinAudioRecorderService(std::vector<std::shared_ptr<void>> parts = {});
    virtual ~StandinAudioRecorderService() = default;

    // A second start while recording only prints that it is ignored.
    virtual QFuture<void> start(BroadcastStream<TimestampedPcm>& blocks);
    // The finished WAV path: always none here.
    virtual QFuture<std::optional<QString>> stop();
    virtual QFuture<void> cancel();
    // Byte length of the raw file (0: there is none).
    virtual QFuture<qint64> flushedPcmLength();
    // Bytes of the raw file from start up to end (empty: there is none).
    virtual QFuture<QByteArray> readPcmRange(qint64 start, qint64 end);

    bool isRecording() const { return recording_; }

protected:
    bool recording_ = false;

private:
    std::vector<std::shared_ptr<void>> parts_;
};

}  // namespace varnel

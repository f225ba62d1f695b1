#pragma once

#include "audio/AudioEngineConfig.h"
#include "audio/VadEvent.h"
#include "core/BroadcastStream.h"
#include "core/startup/CoTask.h"
#include "meetings/MeetingLiveHint.h"
#include "meetings/PcmChunkAccumulator.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class AudioDevicePort;
class AudioEngineV3;
class AudioRecorderService;
class SystemSnapshotDecoder;

// The microphone's capture settings in a meeting: no noise suppression, the
// dictation's pauses.
AudioEngineConfig meetingMicProfile();
// The system audio's: a 600 ms hard pause, so a burst's hint comes soon
// after the other side stops; the device is the system-audio source.
AudioEngineConfig meetingSystemProfile(std::optional<QString> deviceId);

// Records a meeting: two capture engines of its own (the microphone, and
// what the computer plays through the sound server's monitor source) feed
// the recorder's two-channel WAV, microphone left. Every speech burst of the
// system channel is recognised once by the snapshot decoder and published
// as a live hint. Idle or capturing; main loop only. Lines
// "[MeetingCapture] …".
class MeetingCaptureController : public std::enable_shared_from_this<MeetingCaptureController> {
public:
    using LogFn = std::function<void(const QString&)>;

    MeetingCaptureController(std::shared_ptr<AudioEngineV3> microphone, std::shared_ptr<AudioEngineV3> system,
                             std::shared_ptr<AudioDevicePort> devices, std::shared_ptr<AudioRecorderService> recorder,
                             std::shared_ptr<SystemSnapshotDecoder> decoder, LogFn log);
    ~MeetingCaptureController();

    // True once both engines capture and the recorder runs (at once when
    // already capturing; a start while one runs gets that one's result). False when there is no system-audio source, an
    // engine does not start or the recorder does not: whatever had started
    // is stopped again and nothing is kept.
    QFuture<bool> start();
    // The finished WAV's path; none when not capturing or the recorder gave
    // none. Fails as the recorder's stop does.
    QFuture<std::optional<QString>> stop();
    // Ends capture without a file.
    QFuture<void> cancel();

    BroadcastStream<MeetingLiveHint>& hints() { return hints_; }
    bool isCapturing() const { return capturing_; }
    const std::shared_ptr<AudioEngineV3>& microphoneEngine() const { return microphone_; }
    const std::shared_ptr<AudioEngineV3>& systemEngine() const { return system_; }

private:
    static CoResult<bool> runStart(std::shared_ptr<MeetingCaptureController> self);
    static CoResult<std::optional<QString>> runStop(std::shared_ptr<MeetingCaptureController> self);
    static CoTask runCancel(std::shared_ptr<MeetingCaptureController> self);
    // Stops the microphone's capture, then the system's; failures ignored.
    QFuture<void> stopBoth();
    void attachSnapshotFeed();
    void detachSnapshotFeed();
    void onSystemVadEvent(const VadEvent& event);
    void log(const QString& line) const;

    std::shared_ptr<AudioEngineV3> microphone_;
    std::shared_ptr<AudioEngineV3> system_;
    std::shared_ptr<AudioDevicePort> devices_;
    std::shared_ptr<AudioRecorderService> recorder_;
    std::shared_ptr<SystemSnapshotDecoder> decoder_;
    LogFn log_;

    bool capturing_ = false;
    std::optional<QFuture<bool>> starting_;
    int rawListener_ = 0;
    int vadListener_ = 0;
    PcmChunkAccumulator accumulator_;
    BroadcastStream<MeetingLiveHint> hints_;
};

}  // namespace varnel

#pragma once

#include "audio/AudioEngineConfig.h"
#include "core/enums/Enums.h"
#include "core/startup/CoTask.h"

#include <QFuture>
#include <QObject>
#include <memory>
#include <optional>

namespace varnel {

class AudioDevicePort;
class AudioEngineV3;

// The one owner of microphone capture on the main loop: keeps the audio
// worker warm between recordings, starts and pauses capture, and retries a
// failed start once after a full re-initialisation (an unplugged or replaced
// device). Listeners of changed() hear every state change.
class AudioSession : public QObject {
    Q_OBJECT
public:
    AudioSession(std::shared_ptr<AudioEngineV3> engine, std::shared_ptr<AudioDevicePort> devices,
                 QObject* parent = nullptr);

    AudioSessionState state() const { return state_; }
    AudioEngineV3& engine() { return *engine_; }

    // True once capture runs (at once when it already does); false after the
    // start and its one retry both failed (state idle).
    QFuture<bool> startCapture(std::optional<AudioEngineConfig> config = std::nullopt);
    // Pauses capture (the worker stays warm); only while capturing. Completes
    // when the worker has sent its last chunk (see AudioEngineV3::stopCapture).
    QFuture<void> stopCapture();
    // From idle or released: warms the worker up, on the device and with the
    // noise suppression of `config` when given (those of the next capture, so
    // that its start does not open the microphone again). Never fails: a
    // failure is printed and ends in idle.
    QFuture<void> warmUp(std::optional<AudioEngineConfig> config = std::nullopt);
    // The shutdown step "audio": disposes the audio client, unless the
    // session is released already.
    QFuture<void> release();

Q_SIGNALS:
    void changed();

private:
    void setState(AudioSessionState next);
    void routeCapture(const std::optional<AudioEngineConfig>& config);
    CoTask runStart(std::optional<AudioEngineConfig> config, std::shared_ptr<bool> answer);
    CoTask runWarmUp(std::optional<AudioEngineConfig> config);
    CoTask runRelease();

    std::shared_ptr<AudioEngineV3> engine_;
    std::shared_ptr<AudioDevicePort> devices_;
    AudioSessionState state_ = AudioSessionState::idle;
};

}  // namespace varnel

#pragma once

#include "audio/AudioCapabilities.h"
#include "audio/AudioDeviceInfo.h"
#include "core/Async.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <optional>

namespace varnel {

// Audio input devices: the list, the capabilities of the audio library and
// the routing of capture to a device.
class AudioDevicePort {
public:
    virtual ~AudioDevicePort() = default;
    // The inputs and monitors the machine offers, in the sound server's order.
    virtual QFuture<QList<AudioDeviceInfo>> listInputDevices() = 0;
    // What the audio library can do on this machine.
    virtual AudioCapabilities capabilities() = 0;
    virtual QFuture<bool> selectDevice(const QString& deviceId) = 0;
    // Moves the running capture to a device (empty: the default); a port
    // that cannot only says so. The device the audio worker opened stays in
    // use then.
    virtual void routeActiveCaptureTo(const QString& deviceId) = 0;
    // The device id that captures what the computer plays, or none when
    // there is no such source.
    virtual QFuture<std::optional<QString>> systemAudioSourceId();
};

inline QFuture<std::optional<QString>> AudioDevicePort::systemAudioSourceId() {
    return readyFuture(std::optional<QString>());
}

}  // namespace varnel

#pragma once

#include <QFuture>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace varnel {

// Audio input devices: the list, the capabilities of the audio library and
// the routing of capture to a device.
class AudioDevicePort {
public:
    virtual ~AudioDevicePort() = default;
    // Each device as a map with "id", "name" and "isDefault".
    virtual QFuture<QVariantList> listInputDevices() = 0;
    // Capability flags by name ("systemAudio", "deviceSelection", ...).
    virtual QVariantMap capabilities() = 0;
    virtual QFuture<bool> selectDevice(const QString& deviceId) = 0;
    // Moves the running capture to a device (empty: the default); a port
    // that cannot only says so. The device the audio worker opened stays in
    // use then.
    virtual void routeActiveCaptureTo(const QString& deviceId) = 0;
};

}  // namespace varnel

#pragma once

#include "platform/AudioDevicePort.h"

namespace varnel {

// The audio device port on Linux. Device selection is not built yet: it
// lists no devices, selects none, and cannot move a running capture (the
// device the audio worker opened with its configuration stays in use).
class LinuxAudioDevice : public AudioDevicePort {
public:
    QFuture<QVariantList> listInputDevices() override;
    QVariantMap capabilities() override { return {}; }
    QFuture<bool> selectDevice(const QString& deviceId) override;
    void routeActiveCaptureTo(const QString& deviceId) override;
};

}  // namespace varnel

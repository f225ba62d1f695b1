#pragma once

#include "platform/AudioDevicePort.h"

namespace varnel {

// Audio device port until the audio library is bound: no devices.
class StandinAudioDevice : public AudioDevicePort {
public:
    QFuture<QVariantList> listInputDevices() override;
    QVariantMap capabilities() override { return {}; }
    QFuture<bool> selectDevice(const QString& deviceId) override;
};

}  // namespace varnel

#pragma once

#include "platform/AudioVolumePort.h"

#include <QHash>

namespace varnel {

// Input volume port until the audio library is bound: remembers what was set.
class StandinAudioVolume : public AudioVolumePort {
public:
    QFuture<std::optional<double>> inputVolume(const QString& deviceId) override;
    QFuture<bool> setInputVolume(const QString& deviceId, double volume) override;

private:
    QHash<QString, double> lastSeen_;
};

}  // namespace varnel

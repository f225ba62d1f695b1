#pragma once

#include <QFuture>
#include <QString>
#include <optional>

namespace varnel {

// The input volume of a device, 0..1.
class AudioVolumePort {
public:
    virtual ~AudioVolumePort() = default;
    virtual QFuture<std::optional<double>> inputVolume(const QString& deviceId) = 0;
    virtual QFuture<bool> setInputVolume(const QString& deviceId, double volume) = 0;
};

}  // namespace varnel

#pragma once

#include <QObject>
#include <QString>

namespace varnel {

// The input volume of a device (an empty id: the default device), 0..1, and
// the notice of changes made outside the application: `changed` carries no
// value; its first listener starts the watching and the last one's leaving
// stops it.
class AudioVolumePort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioVolumePort() override = default;
    // 0.0 when the device has no readable volume.
    virtual double getInputVolume(const QString& deviceId) = 0;
    // Clamped to 0..1; ignored where the volume cannot be set.
    virtual void setInputVolume(const QString& deviceId, double volume) = 0;

Q_SIGNALS:
    void changed();
};

}  // namespace varnel

#pragma once

#include <QObject>
#include <QString>

namespace varnel {

// A level-meter probe on an input device. It starts sampling when `level`
// gets its first listener; levels (peak and rms, 0..1) arrive until close()
// or destruction, the last word of the probe.
class AudioMeterProbe : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void close() = 0;
Q_SIGNALS:
    void level(double peak, double rms);
};

class AudioMeterPort {
public:
    virtual ~AudioMeterPort() = default;
    // A probe that samples every 30 ms; a probe that never reports when the
    // meter functions are missing. The caller owns it.
    virtual AudioMeterProbe* openProbe(const QString& deviceId) = 0;
};

}  // namespace varnel

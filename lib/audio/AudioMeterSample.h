#pragma once

#include <QDateTime>
#include <QString>

namespace varnel {

// One reading of a level meter: peak and rms 0..1 and the local time it
// arrived.
struct AudioMeterSample {
    double peak = 0.0;
    double rms = 0.0;
    QDateTime ts;

    // "AudioMeterSample(peak=0.500, rms=0.354, ts=…)"
    QString toString() const {
        return QStringLiteral("AudioMeterSample(peak=%1, rms=%2, ts=%3)")
            .arg(peak, 0, 'f', 3)
            .arg(rms, 0, 'f', 3)
            .arg(ts.toString(Qt::ISODateWithMs));
    }
};

}  // namespace varnel

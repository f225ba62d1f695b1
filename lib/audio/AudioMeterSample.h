#pragma once

#include "core/text/TextFormat.h"

#include <QDateTime>
#include <QString>

namespace varnel {

// One reading of a level meter: peak and rms 0..1 and the local time it
// arrived.
struct AudioMeterSample {
    double peak = 0.0;
    double rms = 0.0;
    QDateTime ts;

    // "AudioMeterSample(peak=0.500, rms=0.354, ts=2025-03-01 14:05:09.120)"
    QString toString() const {
        return QStringLiteral("AudioMeterSample(peak=%1, rms=%2, ts=%3)")
            .arg(formatFixed(peak, 3), formatFixed(rms, 3), formatPointInTime(ts));
    }
};

}  // namespace varnel

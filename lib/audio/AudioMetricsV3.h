#pragma once

#include <QString>
#include <QVariantMap>

namespace varnel {

// Signal metrics of one processed block (or of a chunk's last block).
struct AudioMetricsV3 {
    double rms = 0.0;
    double peak = 0.0;
    double db = -60.0;
    double snr = 0.0;
    double clippingRatio = 0.0;
    bool isSilent = true;
    double speechRate = 0.0;

    // The seven keys "rms", "peak", "db", "snr", "clippingRatio", "isSilent", "speechRate".
    QVariantMap toMap() const;
    // Any number is accepted for the numeric keys; missing keys take the
    // defaults above. A present key of the wrong type raises AudioMessageTypeError.
    static AudioMetricsV3 fromMap(const QVariantMap& map);
    // "AudioMetricsV3(rms=0.123, snr=17.3dB, clip=1.2%)"
    QString toString() const;

    // 20·log10(rms) above 0.001, else -60.
    static double dbFromRms(double rms);

    bool operator==(const AudioMetricsV3&) const = default;
};

}  // namespace varnel

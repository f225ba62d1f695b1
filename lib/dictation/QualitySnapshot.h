#pragma once

#include <QString>
#include <optional>

namespace varnel {

// The audio quality of the last few seconds of a recording, published by
// AudioQualityWindow.
struct QualitySnapshot {
    double snr = 0;                // mean SNR in dB
    double clip = 0;               // mean clipping ratio, 0..1
    std::optional<double> conf;    // mean recognition confidence; none without samples
    int n = 0;                     // SNR samples in the window

    // clamp(0.4·clamp(snr/30, 0, 1) + 0.3·(1 − clip) + 0.3·conf, 0, 1), the
    // last term only with a confidence (so at most 0.7 without one).
    double quality() const;
    // "QualitySnapshot(snr=18.3, clip=0.013, conf=n/a, quality=0.74, n=12)"
    QString toString() const;

    bool operator==(const QualitySnapshot&) const = default;
};

}  // namespace varnel

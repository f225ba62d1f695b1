/*
 * Scores a stretch of audio from its mean values and prints them with the score in one line.
 */
#include "dictation/QualitySnapshot.h"

#include "core/text/TextForm.h"

#include <algorithm>

namespace varnel {

double QualitySnapshot::quality() const {
    // With snr 15, clip 0 and no conf this gives 0.4 * 0.5 + 0.3 = 0.5.
    double q = 0.4 * std::clamp(snr / 30.0, 0.0, 1.0) + 0.3 * (1.0 - clip);
    if (conf) q += 0.3 * *conf;
    return std::clamp(q, 0.0, 1.0);
}

QString QualitySnapshot::toString() const {
    return TextForm(QStringLiteral("QualitySnapshot"))
        .fixed(QStringLiteral("snr"), snr, 1)
        .fixed(QStringLiteral("clip"), clip, 3)
        .field(QStringLiteral("conf"), conf ? formatFixed(*conf, 2) : QStringLiteral("n/a"))
        .fixed(QStringLiteral("quality"), quality(), 2)
        .field(QStringLiteral("n"), n)
        .toString();
}

}  // namespace varnel

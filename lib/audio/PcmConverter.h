#pragma once

#include <QByteArray>
#include <QList>

namespace varnel {

// Float samples (-1 to 1) as 16-bit signed little-endian PCM: clamped,
// scaled by 32767 at or above 0 and by 32768 below, truncated toward zero.
class PcmConverter {
public:
    static QByteArray floatToPcm16(const QList<float>& samples);
    static QByteArray floatToPcm16(const float* samples, qsizetype count);
    static qint16 toPcm16(float sample);
};

}  // namespace varnel

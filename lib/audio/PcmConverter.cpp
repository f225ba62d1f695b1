/*
 * Converts float samples to little-endian PCM bytes, sample by sample, through the scalar toPcm16.
 * The list overload forwards to the pointer one.
 */
#include "audio/PcmConverter.h"

#include <QtEndian>

#include <algorithm>

namespace varnel {

qint16 PcmConverter::toPcm16(float sample) {
    // NaN compares false both ways and would survive a plain clamp.
    const double s = sample != sample ? 0.0 : std::clamp(static_cast<double>(sample), -1.0, 1.0);
    // A single factor of 32768 would take 1.0 to 32768, one past the qint16 maximum.
    return static_cast<qint16>(s >= 0 ? s * 32767.0 : s * 32768.0);
}

QByteArray PcmConverter::floatToPcm16(const float* samples, qsizetype count) {
    QByteArray out(count * 2, Qt::Uninitialized);
    char* p = out.data();
    for (qsizetype i = 0; i < count; ++i) qToLittleEndian(toPcm16(samples[i]), p + 2 * i);
    return out;
}

QByteArray PcmConverter::floatToPcm16(const QList<float>& samples) { return floatToPcm16(samples.constData(), samples.size()); }

}  // namespace varnel

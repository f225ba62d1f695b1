/*
 * Separates two-channel audio into microphone and system samples, from interleaved floats or from
 * the bytes of a WAV. parse checks the length before it reads a header field, then the channel
 * count, and scales the samples to floats.
 */
#include "audio/StereoWav.h"

#include <QtEndian>

#include <algorithm>

namespace varnel {

StereoWav::Channels StereoWav::splitChannels(const QList<float>& interleaved) {
    const qsizetype pairs = interleaved.size() / 2;
    Channels c;
    c.microphone.resize(pairs);
    c.system.resize(pairs);
    const float* in = interleaved.constData();
    for (qsizetype i = 0; i < pairs; ++i) {
        c.microphone[i] = in[2 * i];
        c.system[i] = in[2 * i + 1];
    }
    return c;
}

StereoWav::Channels StereoWav::parse(const QByteArray& bytes) {
    constexpr qsizetype kHeader = 44;
    if (bytes.size() < kHeader) throw StereoWavFormatError(QStringLiteral("WAV-файл короче 44-байтного заголовка"));
    const auto* head = reinterpret_cast<const uchar*>(bytes.constData());
    const int channels = qFromLittleEndian<quint16>(head + 22);
    if (channels != 2) {
        throw StereoWavFormatError(QStringLiteral("Ожидался 2-канальный WAV, получено ") + QString::number(channels));
    }
    const qint64 declared = qFromLittleEndian<quint32>(head + 40);
    // A declared 1000 bytes in a 444-byte file is cut to 400, which makes 100 frames of 4 bytes; a
    // partial last frame is dropped.
    const qsizetype dataBytes = qsizetype(std::min<qint64>(declared, bytes.size() - kHeader));
    const qsizetype frames = dataBytes / 4;
    Channels c;
    c.microphone.resize(frames);
    c.system.resize(frames);
    const uchar* in = head + kHeader;
    for (qsizetype i = 0; i < frames; ++i) {
        // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just below 1.0.
        c.microphone[i] = float(qFromLittleEndian<qint16>(in + 4 * i)) / 32768.0f;
        c.system[i] = float(qFromLittleEndian<qint16>(in + 4 * i + 2)) / 32768.0f;
    }
    return c;
}

}  // namespace varnel

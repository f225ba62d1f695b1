/*
 * Builds a fixed-size WAV header field by field at its byte offsets and can put it in front of raw
 * 16-bit samples. The header depends only on the byte count and channel count, so it can be made
 * without the samples at hand.
 */
#include "audio/WavWriter.h"

#include <QtEndian>

#include <cstring>

namespace varnel {

namespace {
void putWavU32(char* at, quint32 value) { qToLittleEndian(value, at); }
void putWavU16(char* at, quint16 value) { qToLittleEndian(value, at); }
}  // namespace

QByteArray WavWriter::header(qint64 dataBytes, int channels) {
    QByteArray h(kHeaderSize, '\0');
    char* p = h.data();
    const auto length = static_cast<quint32>(dataBytes);
    const auto c = static_cast<quint16>(channels);
    std::memcpy(p, "RIFF", 4);
    // The RIFF size leaves out its own 8 leading bytes: 44 - 8 = 36 header bytes plus the samples.
    putWavU32(p + 4, length + 36);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    putWavU32(p + 16, 16);
    putWavU16(p + 20, 1);
    putWavU16(p + 22, c);
    putWavU32(p + 24, kSampleRate);
    // Bytes per second: channels times rate times 2 bytes, so mono gives 32000 and stereo 64000.
    putWavU32(p + 28, quint32(c) * kSampleRate * 2);
    putWavU16(p + 32, quint16(c * 2));
    putWavU16(p + 34, 16);
    std::memcpy(p + 36, "data", 4);
    putWavU32(p + 40, length);
    return h;
}

QByteArray WavWriter::wrapPcm16(const QByteArray& pcm, int channels) {
    QByteArray out;
    out.reserve(kHeaderSize + pcm.size());
    out.append(header(pcm.size(), channels));
    out.append(pcm);
    return out;
}

}  // namespace varnel

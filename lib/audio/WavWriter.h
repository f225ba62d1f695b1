#pragma once

#include <QByteArray>

namespace varnel {

// The WAV form of the recorder's raw files: a 44-byte RIFF header (PCM,
// 16 kHz, 16-bit, little-endian) in front of the samples.
class WavWriter {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kHeaderSize = 44;

    // The header for `dataBytes` bytes of interleaved 16-bit samples.
    static QByteArray header(qint64 dataBytes, int channels = 1);
    // The header followed by the PCM bytes.
    static QByteArray wrapPcm16(const QByteArray& pcm, int channels = 1);
};

}  // namespace varnel

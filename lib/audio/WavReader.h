#pragma once

#include <QByteArray>
#include <optional>

namespace varnel {

// The samples of a 16-bit PCM WAV file held in memory: the "fmt " chunk's
// format and the "data" chunk, found by walking the RIFF chunks.
struct WavPcm16 {
    int sampleRate = 0;
    int channels = 0;
    QByteArray data;  // interleaved little-endian samples
};

class WavReader {
public:
    // None for anything but RIFF/WAVE with 16-bit PCM and a data chunk.
    static std::optional<WavPcm16> readPcm16(const QByteArray& bytes);
};

}  // namespace varnel

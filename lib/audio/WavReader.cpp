/*
 * Extracts format and samples from a WAV file in memory by stepping from chunk to chunk, skipping
 * unknown ones, until the data chunk ends the search. The format chunk must come first, since the
 * sample layout is needed to cut the data.
 */
#include "audio/WavReader.h"

#include <QtEndian>

#include <algorithm>

namespace varnel {

std::optional<WavPcm16> WavReader::readPcm16(const QByteArray& bytes) {
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") return std::nullopt;
    const char* p = bytes.constData();
    WavPcm16 out;
    bool haveFormat = false;
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id(p + at, 4);
        // Widened from 32 unsigned bits to 64 signed, so a huge size stays positive in the sums
        // below.
        const qint64 size = qFromLittleEndian<quint32>(p + at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > bytes.size()) return std::nullopt;
            const quint16 format = qFromLittleEndian<quint16>(p + body);
            out.channels = qFromLittleEndian<quint16>(p + body + 2);
            out.sampleRate = static_cast<int>(qFromLittleEndian<quint32>(p + body + 4));
            const quint16 bits = qFromLittleEndian<quint16>(p + body + 14);
            if (format != 1 || bits != 16 || out.channels < 1 || out.sampleRate <= 0) return std::nullopt;
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) return std::nullopt;
            const qint64 length = std::min<qint64>(size, bytes.size() - body);
            // A data chunk cut short by the end of the file is accepted and trimmed to whole
            // sample groups: 10 bytes of stereo become 8.
            out.data = bytes.mid(body, length - length % (2 * out.channels));
            return out;
        }
        at = body + size + (size & 1);  // chunks are padded to even sizes
    }
    return std::nullopt;
}

}  // namespace varnel

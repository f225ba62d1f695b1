#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>

namespace varnel {

// A segment's audio on disk for the faster-whisper server: "chunk.wav"
// (0600) in a folder of its own (0700) below the system's temporary folder.
// Both go when the holder does.
class FasterWhisperTempAudio {
public:
    // Writes the file's bytes; fails with a StateError naming what could not
    // be created or written.
    static std::unique_ptr<FasterWhisperTempAudio> write(const QByteArray& bytes);
    ~FasterWhisperTempAudio();
    QString path() const { return QFile::decodeName(file_); }

private:
    FasterWhisperTempAudio() = default;
    QByteArray dir_;
    QByteArray file_;
};

}  // namespace varnel

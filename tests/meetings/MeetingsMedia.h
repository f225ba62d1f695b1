#pragma once

#include <QString>
#include <QStringList>

namespace varnel::test {

// Media files for the file transcription tests, made with the real ffmpeg,
// sox and espeak-ng the first time a test asks for one and kept in one
// temporary folder for the test program's run.
class MeetingsMedia {
public:
    static QString dir();
    // The file name in dir(), made once by program with args, where "%o"
    // stands for its path. Empty (with the tool's output printed) on failure.
    static QString made(const QString& name, const QString& program, const QStringList& args);
    // Seconds of digital silence at 16 kHz as WAV.
    static QString silence(int seconds);
    // Two seconds of a tone in the container of the extension (a small
    // test picture too for mkv and mp4).
    static QString tone(const QString& extension);
    // A two-track mkv (English and Russian tone), a video without audio.
    static QString twoTrackMkv();
    static QString videoWithoutAudio();
    // A program's exit code with its output; -1 when it did not run.
    static int run(const QString& program, const QStringList& args, QString* output = nullptr, int timeoutMs = 120000);
};

}  // namespace varnel::test

/*
 * Builds small audio and video files by running sox and ffmpeg, and hands back their paths. Each
 * maker puts together a command line and passes it to made(), which returns a file already present
 * in the shared folder or runs the tool through run(). The file name is the cache key, so makers
 * whose content differs need names that differ.
 */
#include "MeetingsMedia.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <iostream>

namespace varnel::test {

QString MeetingsMedia::dir() {
    // Created on the first call and deleted with its files when the static is destroyed at program
    // exit; the X's become random characters, so parallel runs do not share a folder.
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/varnel-meetings-media-XXXXXX"));
    return folder.path();
}

int MeetingsMedia::run(const QString& program, const QStringList& args, QString* output, int timeoutMs) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // With the null device as input, a tool that reads standard input gets end of file at once
    // instead of waiting on the test's terminal.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    // Also false when the program could not be started, so a missing tool and a timeout both give
    // -1 and leave output untouched.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        return -1;
    }
    if (output) *output = QString::fromUtf8(p.readAll());
    // A crashed process has no meaningful exit code, so it counts as -1 too.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString MeetingsMedia::made(const QString& name, const QString& program, const QStringList& args) {
    const QString path = QDir(dir()).filePath(name);
    if (QFileInfo::exists(path)) return path;
    QStringList filled;
    // Only an argument that is exactly "%o" is replaced; one that merely contains it is passed on
    // as it is.
    for (const QString& a : args) filled << (a == QStringLiteral("%o") ? path : a);
    QString out;
    if (run(program, filled, &out) != 0) {
        std::cerr << "making " << name.toStdString() << " failed:\n" << out.toStdString() << '\n';
        // A half-written file left here would pass the exists() check above on the next call and
        // be returned as finished.
        QFile::remove(path);
        return {};
    }
    return path;
}

QString MeetingsMedia::silence(int seconds) {
    // The null input "-n" has no end of its own, so "trim 0 N" sets the length: silence(3) gives
    // silence-3s.wav with 3 * 16000 = 48000 samples.
    return made(QStringLiteral("silence-%1s.wav").arg(seconds), QStringLiteral("sox"),
                {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
                 QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("%o"), QStringLiteral("trim"), QStringLiteral("0"),
                 QString::number(seconds)});
}

QString MeetingsMedia::tone(const QString& extension) {
    QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                     QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=44100:duration=2")};
    const bool video = extension == QStringLiteral("mkv") || extension == QStringLiteral("mp4");
    if (video)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("testsrc=duration=2:size=64x48:rate=5") << QStringLiteral("-c:v") << QStringLiteral("mpeg4");
    if (extension == QStringLiteral("mp4") || extension == QStringLiteral("m4a")) args << QStringLiteral("-c:a") << QStringLiteral("aac");
    // ffmpeg applies output options to the output named after them, so the path comes last, behind
    // both inputs and the codecs.
    args << QStringLiteral("-shortest") << QStringLiteral("%o");
    return made(QStringLiteral("tone.") + extension, QStringLiteral("ffmpeg"), args);
}

QString MeetingsMedia::twoTrackMkv() {
    // Without the two "-map" options ffmpeg would pick a single audio stream. The second track is
    // made stereo, so the tracks differ in channel count as well as in pitch and language tag.
    return made(QStringLiteral("two-tracks.mkv"), QStringLiteral("ffmpeg"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("sine=frequency=440:duration=2"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("sine=frequency=880:duration=2"), QStringLiteral("-map"), QStringLiteral("0:a"),
                 QStringLiteral("-map"), QStringLiteral("1:a"), QStringLiteral("-ac:a:1"), QStringLiteral("2"),
                 QStringLiteral("-metadata:s:a:0"), QStringLiteral("language=eng"), QStringLiteral("-metadata:s:a:1"),
                 QStringLiteral("language=rus"), QStringLiteral("%o")});
}

QString MeetingsMedia::videoWithoutAudio() {
    // The test picture is the one input, so there is no audio stream for ffmpeg to put into the
    // file.
    return made(QStringLiteral("no-audio.mp4"), QStringLiteral("ffmpeg"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("testsrc=duration=2:size=64x48:rate=5"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
                 QStringLiteral("%o")});
}

}  // namespace varnel::test

// Figures of the file transcription over the real ffmpeg with an instant
// scripted engine: per file length and plan, the wall time per audio
// minute, the decode's share, the peak resident memory the run adds and the
// wall time of one piece (the 150 ms gap after each final included).
//
// Usage: build/bench/meetings/file_transcription_bench [--minutes 10,60] [--format mp3]
#include "ProcessMemory.h"

#include "core/Async.h"
#include "meetings/FfmpegRunner.h"
#include "meetings/FileTranscriptionService.h"
#include "support/FixedAppPaths.h"
#include "support/ScriptedSttEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

using namespace varnel;
using namespace varnel::test;
using varnel::bench::resetPeak;
using varnel::bench::statusKb;

namespace {

// Makes a mono 300 Hz tone of the wanted length, ten minutes being duration=600. ffmpeg picks the
// container and codec from the file extension, so format has to be an extension it knows. An empty
// path means failure.
QString makeFile(const QString& dir, int minutes, const QString& format) {
    const QString path = dir + QStringLiteral("/speechless-%1min.").arg(minutes) + format;
    QProcess p;
    // Puts stderr into the same stream as stdout, so that the readAll in the failure message
    // returns ffmpeg's error text.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                       QStringLiteral("lavfi"), QStringLiteral("-i"),
                                       QStringLiteral("sine=frequency=300:sample_rate=16000:duration=%1").arg(minutes * 60),
                                       QStringLiteral("-ac"), QStringLiteral("1"), path});
    // The wait is checked first, because the exit code means something only once the process has
    // finished. The wait also fails when ffmpeg cannot start or needs more than ten minutes.
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", p.readAll().constData());
        return {};
    }
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QList<int> minutesList{10, 60};
    QString format = QStringLiteral("mp3");
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QStringLiteral("--minutes")) {
            minutesList.clear();
            for (const QString& m : args[i + 1].split(u',')) minutesList << m.toInt();
        }
        if (args[i] == QStringLiteral("--format")) format = args[i + 1];
    }
    QTemporaryDir dir;
    std::printf("file transcription, %s input, %d cores, load %s\n", qPrintable(format), QThread::idealThreadCount(),
                qPrintable(QString::fromUtf8([] {
                    QFile f(QStringLiteral("/proc/loadavg"));
                    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
                }())));
    for (const int minutes : minutesList) {
        // Made once per length, before any clock starts, and used for both engine types, so the
        // two lines printed for a length describe the same input.
        const QString file = makeFile(dir.path(), minutes, format);
        if (file.isEmpty()) return 1;
        // The two types stand for the two plans in the output: gigaamRnnt is printed as chunks,
        // whisper as windows.
        for (const SttEngineType type : {SttEngineType::gigaamRnnt, SttEngineType::whisper}) {
            auto script = std::make_shared<ScriptedSttEngineScript>();
            int pieces = 0;
            // Answers the end of each segment with a final at once and a finished future, so the
            // engine adds almost no time of its own. Each call counts as one piece; the counter
            // and the script are new for every run.
            script->actions[QStringLiteral("endSegment")] = [&pieces](ScriptedSttEngine* e) {
                ++pieces;
                e->emitFinal(ScriptedSttEngine::finalResult(QStringLiteral("text")));
                return readyFuture();
            };
            ScriptedSttEngine engine(type, script);
            auto runner = std::make_shared<FfmpegRunner>(
                std::make_shared<FixedAppPaths>(QString(), dir.path() + QStringLiteral("/bundle/")));
            FileTranscriptionService service(runner, {});
            // Done after the file and the engine are ready, so the base already contains them and
            // an earlier run's peak does not carry over.
            resetPeak();
            const qint64 baseKb = statusKb("VmRSS:");
            QElapsedTimer clock;
            clock.start();
            // Stays at -1 until the first progress of the transcribing phase; later reports leave
            // it alone because of the sign check.
            qint64 decodedAt = -1;
            auto run = service.transcribeFile(engine, [&](FileTranscriptionPhase phase, double) {
                if (phase == FileTranscriptionPhase::transcribing && decodedAt < 0) decodedAt = clock.elapsed();
            }, {.source = {file}});
            // A failed run ends the program with its message, so no figures are printed for a
            // transcription that did not complete.
            try {
                awaitFuture(run, 3600000);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "run failed: %s\n", e.what());
                return 1;
            }
            // Taken before the memory is read, which keeps that reading out of the wall time.
            const double wallMs = double(clock.elapsed());
            const double peakMb = double(statusKb("VmHWM:") - baseKb) / 1024.0;
            // The first progress of the transcribing phase follows the first piece.
            const double piecesMs = wallMs - double(decodedAt);
            // The time after the first piece covers one piece fewer than were counted. With 10,000
            // ms in all, the first piece at 1,000 ms and 51 pieces, that is 9,000 / 50 = 180 ms
            // each. A single piece prints 0.0, which avoids a division by zero.
            std::printf("%3d min %-8s: %6.2f s per audio minute, %7.1f s in all (decode and first piece %6.1f s), "
                        "peak +%6.1f MB, %3d pieces, %6.1f ms per piece\n",
                        minutes, type == SttEngineType::whisper ? "windows" : "chunks", wallMs / 1000.0 / minutes,
                        wallMs / 1000.0, double(decodedAt) / 1000.0, peakMb, pieces,
                        pieces > 1 ? piecesMs / (pieces - 1) : 0.0);
            std::fflush(stdout);
        }
    }
    return 0;
}

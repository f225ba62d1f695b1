// Figures of the recorder and the sound cues:
//   - stop of a one-hour two-channel recording (the raw file read back, the
//     WAV sealed or not, written whole, the raw file wiped): wall time and
//     the peak memory the stop adds, plain and sealed;
//   - a cue request to its first sound on the sound server's output
//     (parec on the monitor of $VARNEL_PULSE_OUT_SINK), p50/p95.
//
// Usage: tests/fixtures/pulse/with-pulse.sh build/bench/audio/recorder_bench [--minutes N] [--cues N]
#include "BenchStats.h"
#include "ProcessMemory.h"

#include "audio/AudioRecorderService.h"
#include "audio/SoundService.h"
#include "core/Async.h"
#include "platform/linux/FileKeyring.h"
#include "storage/security/EncryptionService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace varnel;
using varnel::bench::percentile;
using varnel::bench::resetPeak;
using varnel::bench::statusKb;

namespace {

// Feeds two identical synthetic channels through the recorder as fast as the loop runs, then
// measures only the stop that follows. A null `encryption` gives the plain case, a real one the
// sealed case; `name` just labels the printed line.
void stopFigures(int minutes, std::shared_ptr<EncryptionService> encryption, const char* name) {
    // Declared before the recorder, so the folder is removed only after the recorder using it is
    // gone.
    QTemporaryDir dir;
    AudioRecorderService recorder(encryption, nullptr, dir.path());
    BroadcastStream<TimestampedPcm> mic, system;
    const qint64 start = 1'700'000'000'000'000;
    awaitFuture(recorder.startStereo(mic, system, start));
    QList<float> block(480);
    for (int i = 0; i < 480; ++i) block[i] = float(0.3 * std::sin(i * 0.05));
    // A block is 480 samples, 30 ms at 16 kHz: 60 minutes give 57,600,000 samples, or 120,000
    // blocks per channel. Stamps therefore advance by 30,000 µs per block, which leaves no gap or
    // overlap between them.
    const qint64 blocks = qint64(minutes) * 60 * 16000 / 480;
    for (qint64 b = 0; b < blocks; ++b) {
        mic.add(TimestampedPcm{block, start + b * 30000});
        system.add(TimestampedPcm{block, start + b * 30000});
    }
    // Read before the stop, because the stop wipes the raw file.
    const qint64 raw = awaitFuture(recorder.flushedPcmLength());
    // The reset has to come after the feeding loop; otherwise the high-water mark read later could
    // still be one reached while feeding. The resident size taken next is the baseline that is
    // subtracted from that mark.
    resetPeak();
    const qint64 rssBefore = statusKb("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    // The longest the main loop went without serving a 5-ms timer.
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestStall = 0;
    QTimer tick;
    // `restart()` returns the time since the previous tick and begins the next interval, so the
    // figure includes the timer's own 5 ms: an undisturbed loop shows about 5, not 0.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestStall = std::max(longestStall, sinceTick.restart());
    });
    tick.start(5);
    const std::optional<QString> wav = awaitFuture(recorder.stop(), 600000);
    const qint64 ms = clock.elapsed();
    tick.stop();
    const qint64 peak = statusKb("VmHWM:");
    std::printf("stop %-6s %d min stereo: raw %.1f MB, WAV %.1f MB, %lld ms, longest main-loop stall %lld ms, peak memory +%.1f MB\n",
                name, minutes, raw / 1e6, wav ? QFileInfo(*wav).size() / 1e6 : 0.0, static_cast<long long>(ms),
                static_cast<long long>(longestStall), (peak - rssBefore) / 1024.0);
}

// Measures latency in recorded samples rather than wall time: parec keeps appending the monitor's
// output to a file, and the file's length at the request marks the starting point.
void cueFigures(int count) {
    const QByteArray sink = qgetenv("VARNEL_PULSE_OUT_SINK");
    if (sink.isEmpty()) {
        std::printf("cue latency: skipped, no PulseAudio fixture (run through tests/fixtures/pulse/with-pulse.sh)\n");
        return;
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("heard.raw"));
    QProcess parec;
    parec.setStandardOutputFile(file);
    parec.start(QStringLiteral("parec"), {QStringLiteral("--device=") + QString::fromLocal8Bit(sink) + QStringLiteral(".monitor"),
                                          QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"),
                                          QStringLiteral("--raw"), QStringLiteral("--latency-msec=5")});
    // Cues wait until 9600 bytes have arrived, which is 4800 16-bit samples or 100 ms at 48 kHz,
    // so the recording is known to be running before the first request.
    parec.waitForStarted();
    while (QFileInfo(file).size() < 9600) QThread::msleep(5);
    SoundService sounds;
    std::vector<double> latencies;
    for (int i = 0; i < count; ++i) {
        // Bytes to whole samples; the division rounds down, so the later seek to `at * 2` stays on
        // a sample boundary.
        const qint64 at = QFileInfo(file).size() / 2;
        QElapsedTimer clock;
        clock.start();
        sounds.playRecordingCue(i % 2 ? RecordingCueEvent::stop : RecordingCueEvent::start);
        qint64 firstLoud = -1;
        // Each pass rereads everything recorded since the request. A cue not heard within 3 s
        // leaves `firstLoud` at -1 and adds no latency, only lowering the "heard" count.
        while (firstLoud < 0 && clock.elapsed() < 3000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
            QFile f(file);
            if (!f.open(QIODevice::ReadOnly) || !f.seek(at * 2)) continue;
            const QByteArray bytes = f.readAll();
            const auto* s = reinterpret_cast<const qint16*>(bytes.constData());
            for (qsizetype k = 0; k < bytes.size() / 2; ++k) {
                if (std::abs(s[k]) > 1000) {
                    firstLoud = at + k;
                    break;
                }
            }
        }
        // 48 samples make a millisecond: a request at sample 48000 first heard at 49920 gives 1920
        // / 48 = 40 ms.
        if (firstLoud >= 0) latencies.push_back((firstLoud - at) / 48.0);
        // Let the cue end before the next one.
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 600) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    parec.terminate();
    parec.waitForFinished();
    std::printf("cue request → first sound on the output: p50 %.1f ms, p95 %.1f ms (%zu of %d heard)\n", percentile(latencies, 0.5),
                percentile(latencies, 0.95), latencies.size(), count);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int minutes = 60, cues = 20;
    // Arguments are taken in pairs, so an option without a value at the end is ignored and the
    // default stays.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (qstrcmp(argv[i], "--minutes") == 0) minutes = std::atoi(argv[i + 1]);
        if (qstrcmp(argv[i], "--cues") == 0) cues = std::atoi(argv[i + 1]);
    }
    std::printf("cores: %d\n", QThread::idealThreadCount());
    QTemporaryDir keys;
    auto encryption = std::make_shared<EncryptionService>(std::make_shared<FileKeyring>(keys.filePath(QStringLiteral("keyring"))),
                                                          nullptr, keys.path());
    // Finished before any figures are taken, so the key setup is not part of the sealed stop's
    // time.
    awaitFuture(encryption->init());
    stopFigures(minutes, nullptr, "plain");
    stopFigures(minutes, encryption, "sealed");
    cueFigures(cues);
    return 0;
}

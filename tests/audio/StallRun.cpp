/*
 * Plays a file with two tone bursts into the fixture's microphone while an engine captures it
 * through a worker that is made to sleep at set points in the stream. The distance between the two
 * onsets in the captured samples then shows whether any were lost or added in between. The worker
 * side records its readings in a shared Probe under a mutex, and the main side copies them into
 * the result once the engine is disposed of.
 */
#include "StallRun.h"

#include "audio/AudioEngineV3.h"
#include "audio/AudioWorker.h"
#include "core/Async.h"
#include "core/WorkerPort.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace varnel::test {

namespace {

constexpr int kDeviceRate = 48000;
constexpr int kRate = AudioWorker::kSampleRate;
constexpr double kLeadSeconds = 0.5;
constexpr double kTailSeconds = 1.5;
constexpr double kBurstSeconds = 0.02;
// Far below the bursts' amplitude of 0.5 but above silence, so a burst is noticed within its first
// samples.
constexpr float kOnset = 0.02f;

// Both helpers append the value in host byte order; WAV fields are little-endian, so they rely on
// a little-endian host.
void put32(QByteArray& b, quint32 v) { b.append(reinterpret_cast<const char*>(&v), 4); }
void put16(QByteArray& b, quint16 v) { b.append(reinterpret_cast<const char*>(&v), 2); }

}  // namespace

// 32-bit float mono WAV: silence, a burst at kLeadSeconds, silence, a burst
// `seconds` later, then kTailSeconds of silence.
bool writeMarkerWav(const QString& path, int seconds) {
    // For seconds = 10 this is 0.5 + 10 + 1.5 = 12 s, or 576,000 samples.
    const qint64 total = static_cast<qint64>((kLeadSeconds + seconds + kTailSeconds) * kDeviceRate);
    std::vector<float> samples(total, 0.0f);
    const qint64 burst = static_cast<qint64>(kBurstSeconds * kDeviceRate);
    for (qint64 start : {static_cast<qint64>(kLeadSeconds * kDeviceRate),
                         static_cast<qint64>((kLeadSeconds + seconds) * kDeviceRate)}) {
        // Both bursts start at the same phase, so the threshold is crossed equally late in each
        // and the delay cancels out of the distance.
        for (qint64 i = 0; i < burst; ++i) samples[start + i] = 0.5f * std::sin(2 * M_PI * 1000.0 * i / kDeviceRate);
    }
    QByteArray b;
    const quint32 data = static_cast<quint32>(samples.size() * 4);
    b.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 is 36, plus the
    // samples.
    put32(b, 36 + data);
    b.append("WAVEfmt ");
    put32(b, 16);
    // Format 3 is IEEE float; the fields after it must agree with one channel of 4-byte samples.
    put16(b, 3);
    put16(b, 1);
    put32(b, kDeviceRate);
    put32(b, kDeviceRate * 4);
    put16(b, 4);
    put16(b, 32);
    b.append("data");
    put32(b, data);
    b.append(reinterpret_cast<const char*>(samples.data()), data);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(b) == b.size();
}

qint64 markerDistance(const std::vector<float>& pcm) {
    // The first loud sample, and the first one a second after it.
    qint64 first = -1;
    for (qint64 i = 0; i < static_cast<qint64>(pcm.size()); ++i) {
        if (std::fabs(pcm[i]) < kOnset) continue;
        if (first < 0) {
            // The rest of the first burst is loud too, so nothing within a second of its onset
            // counts. The bursts therefore have to be more than a second apart.
            first = i;
        } else if (i > first + kRate) {
            return i - first;
        }
    }
    return -1;
}

namespace {

// Keeps the main thread's events flowing while time passes; a plain sleep would hold up whatever
// is delivered through them.
void pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// Shared between the stalling worker and the main side.
struct Probe {
    std::mutex mutex;
    qint64 samples = 0;
    // Counted in captured samples, not wall time, so a stall does not bring the next one closer.
    qint64 nextStall = 0;
    int stalls = 0;
    std::vector<int32_t> backlogs;
    std::vector<double> latencyMs;
};

constexpr size_t kLastSecondBlocks = kRate / AudioWorker::kBlockSamples;

}  // namespace

StallRunResult runStalledCapture(const QString& micSink, int seconds, int stallEverySeconds, int stallMs) {
    StallRunResult r;
    r.expected = static_cast<qint64>(seconds) * kRate;
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("markers.wav"));
    if (!writeMarkerWav(wav, seconds)) {
        r.problem = QStringLiteral("cannot write ") + wav;
        return r;
    }

    // Held jointly with the worker's lambdas, so it lives as long as either side uses it.
    auto probe = std::make_shared<Probe>();
    probe->nextStall = static_cast<qint64>(stallEverySeconds) * kRate;
    const qint64 every = probe->nextStall;
    AudioEngineV3::WorkerEntry entry = [probe, every, stallMs](WorkerContext& ctx, AudioWorkerArgs args) {
        ctx.post({{QStringLiteral("type"), QStringLiteral("requestPort")}});
        AudioWorker worker(ctx, std::move(args));
        worker.setBlockObserver([probe, every, stallMs](int32_t n, int32_t backlog) {
            bool stall = false;
            {
                std::lock_guard<std::mutex> lock(probe->mutex);
                probe->samples += n;
                probe->backlogs.push_back(backlog);
                // A negative backlog is kept in the list but gives no latency. At 16 kHz, a
                // backlog of 800 and a block of 480 make 1280 samples, or 80 ms.
                if (backlog >= 0) probe->latencyMs.push_back((backlog + n) * 1000.0 / kRate);
                if (probe->samples >= probe->nextStall) {
                    probe->nextStall += every;
                    probe->stalls += 1;
                    stall = true;
                }
            }
            // Sleeps after the lock is released, so the stall holds up the worker alone and not a
            // reader of the probe.
            if (stall) std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
        });
        worker.run();
    };

    AudioEngineV3 engine(nullptr, std::nullopt, entry);
    std::vector<float> pcm;
    QStringList errors;
    engine.listenRawPcm([&](const QList<float>& p) { pcm.insert(pcm.end(), p.begin(), p.end()); });
    engine.errors().listen([&](const QString& t) { errors << t; });
    AudioEngineConfig cfg;
    cfg.denoiseEnabled = false;  // the bursts pass unaltered
    try {
        awaitFuture(engine.start(cfg), 10000);
    } catch (const std::exception& e) {
        r.problem = QStringLiteral("start failed: ") + QString::fromUtf8(e.what());
        return r;
    }
    // Capture gets a head start; together with the silence that opens the file, this keeps the
    // first burst from being missed.
    pump(300);
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + micSink, wav});
    if (!player.waitForStarted(5000)) {
        r.problem = QStringLiteral("paplay did not start");
        awaitFuture(engine.dispose(), 5000);
        return r;
    }
    QElapsedTimer t;
    t.start();
    // The file lasts seconds + 2, which leaves 28 s of slack before paplay is given up.
    const qint64 limitMs = (seconds + 30) * 1000LL;
    while (player.state() != QProcess::NotRunning && t.elapsed() < limitMs) pump(50);
    // A failed player does not end the run: the engine is still shut down in order and the
    // readings are filled in.
    if (player.state() != QProcess::NotRunning || player.exitCode() != 0) {
        r.problem = QStringLiteral("paplay failed: ") + QString::fromUtf8(player.readAllStandardError());
        player.kill();
        player.waitForFinished(2000);
    }
    pump(500);
    // The pumps on both sides let samples still on their way reach pcm, before the stop and again
    // before the engine goes.
    engine.stopCapture();
    pump(300);
    awaitFuture(engine.dispose(), 5000);
    // An earlier problem is kept, since engine errors may only follow from it.
    if (!errors.isEmpty() && r.problem.isEmpty()) r.problem = errors.join(QStringLiteral("; "));

    std::lock_guard<std::mutex> lock(probe->mutex);
    r.stalls = probe->stalls;
    const auto& b = probe->backlogs;
    // With less than a second of blocks the result stays at -1. The minimum ignores brief peaks:
    // readings of 0, 900 and 0 give 0, while 700, 900 and 700 give 700.
    if (b.size() >= kLastSecondBlocks) r.finalBacklog = *std::min_element(b.end() - kLastSecondBlocks, b.end());
    r.latencyMs = probe->latencyMs;
    r.delivered = static_cast<qint64>(pcm.size());
    r.measured = markerDistance(pcm);
    return r;
}

}  // namespace varnel::test

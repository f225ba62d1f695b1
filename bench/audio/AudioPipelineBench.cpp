// Feeds a spoken sentence (espeak-ng, resampled to 16 kHz by sox) framed by
// silence through the audio worker's per-block processing, block by block,
// with the real libosprey filters and the voice-activity detector, and
// reports:
//   - the work per 30 ms block (convert, HPF, AGC, metrics, messages, VAD
//     framing and detection, chunk emission): p50, p99, max;
//   - the time from the end of speech to the final chunk, in stream time
//     (what a live capture waits on top of the per-block work);
//   - live, the capture latency from the device to the chunk emitter: the
//     age of every sample when its block enters the voice-activity framing
//     (the worker's stamp on the raw block), against the device's own clock
//     fitted to the stream (so the block that came soonest has age 0 at its
//     last sample; the sound server's fragment and the converter's 40 ms of
//     priming come on top), p50 and p99 over all samples.
// A live run (paplay into the fixture's microphone sink; wall clock from the
// arrival of the last loud raw block to the final chunk on the main loop)
// follows when VARNEL_PULSE_MIC_SINK is set.
//
// Usage: audio_pipeline_bench [--detector PATH_TO_libkestrel.so] [--runs N]
#include "BenchStats.h"
#include "audio/AudioEngineV3.h"
#include "audio/AudioWorker.h"
#include "audio/TimestampedPcm.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/WorkerPort.h"
#include "runtime/RuntimePathResolver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace varnel;

using varnel::bench::percentile;

namespace {

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return false;
    }
    return true;
}

// 16-bit mono samples of a WAV written by sox (44-byte header).
std::vector<int16_t> readPcm(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = f.readAll();
    const int dataAt = all.indexOf("data");
    if (dataAt < 0) return {};
    const char* p = all.constData() + dataAt + 8;
    const qsizetype n = (all.size() - dataAt - 8) / 2;
    std::vector<int16_t> out(n);
    std::memcpy(out.data(), p, n * 2);
    return out;
}

void waitMain(const std::function<bool()>& pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString detector;
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QString(argv[i]) == "--detector") detector = argv[++i];
        else if (QString(argv[i]) == "--runs") runs = QString(argv[++i]).toInt();
    }

    // A private support directory holding the VAD model.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    const QString model = QStringLiteral(VARNEL_SOURCE_DIR) + "/.deps/models/stt/silero-vad-v5.onnx";
    AppPaths::ensureDir(AppPaths::dataDir() + "/models/stt");
    if (!QFile::copy(model, AppPaths::dataDir() + "/models/stt/silero-vad-v5.onnx")) {
        std::fprintf(stderr, "missing %s: run scripts/setup\n", qPrintable(model));
        return 1;
    }
    if (detector.isEmpty()) detector = AppPaths::assetBaseDir() + "libs-stt/libkestrel.so";
    if (!QFileInfo::exists(detector)) {
        std::fprintf(stderr, "no detector library at %s\n", qPrintable(detector));
        return 1;
    }

    const QString raw = home.filePath("speech22k.wav");
    const QString wav = home.filePath("speech16k.wav");
    if (!run("espeak-ng", {"-w", raw, "The quick brown fox jumps over the lazy dog near the river bank."}) ||
        !run("sox", {raw, "-r", "16000", "-c", "1", "-b", "16", wav})) {
        return 1;
    }
    const std::vector<int16_t> speech = readPcm(wav);
    qsizetype speechEnd = static_cast<qsizetype>(speech.size());
    while (speechEnd > 0 && std::abs(speech[speechEnd - 1]) < 100) --speechEnd;  // trailing near-silence
    std::vector<int16_t> stream(16000, 0);
    const qsizetype speechEndInStream = static_cast<qsizetype>(stream.size()) + speechEnd;
    stream.insert(stream.end(), speech.begin(), speech.end());
    stream.insert(stream.end(), 2 * 16000 + 8000, 0);

    std::vector<double> blockUs;
    std::vector<double> endToFinalMs;
    for (int r = 0; r < runs; ++r) {
        AudioWorkerArgs args;
        args.config = AudioEngineConfig{}.toMap();
        args.vadModelPath = AppPaths::dataDir() + "/models/stt/silero-vad-v5.onnx";
        args.sttLibraryPath = detector;
        auto times = std::make_shared<std::vector<double>>();
        auto port = WorkerPort::spawn("AudioEngineV3", [args, &stream, times](WorkerContext& ctx) {
            AudioWorker worker(ctx, args);
            worker.dispatchCommand({{"cmd", "init"}});
            worker.dispatchCommand({{"cmd", "start"}});  // the emitter; no read loop runs here
            for (size_t at = 0; at + 480 <= stream.size(); at += 480) {
                double sum = 0, peak = 0;
                for (size_t i = at; i < at + 480; ++i) {
                    const double s = stream[i] / 32768.0;
                    sum += s * s;
                    peak = std::max(peak, std::abs(s));
                }
                const auto t0 = std::chrono::steady_clock::now();
                worker.processBlock(stream.data() + at, 480, std::sqrt(sum / 480), peak);
                times->push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
            }
            worker.dispatchCommand({{"cmd", "stop"}});
        });
        qint64 blocksBefore = -1, rawSeen = 0;
        bool inited = false;
        QString error;
        QObject::connect(port.get(), &WorkerPort::message, [&](const QVariantMap& m) {
            const QString type = m["type"].toString();
            if (type == "raw_pcm") ++rawSeen;
            if (type == "status" && m["status"] == "inited") inited = true;
            if (type == "error") error = m["error"].toString();
            if (type == "chunk" && m["isFinal"].toBool() && blocksBefore < 0) blocksBefore = rawSeen;
        });
        waitMain([&] { return port->isFinished(); }, 60000);
        QCoreApplication::processEvents();
        port->join(2000);
        if (!inited) {
            std::fprintf(stderr, "worker init failed: %s\n", qPrintable(error));
            return 1;
        }
        blockUs.insert(blockUs.end(), times->begin(), times->end());
        if (blocksBefore > 0) endToFinalMs.push_back((blocksBefore * 480 - speechEndInStream) / 16.0);
    }
    std::printf("blocks: %zu (%d runs, sentence %.2f s)\n", blockUs.size(), runs, speechEnd / 16000.0);
    std::printf("per-block work: p50 %.1f us, p99 %.1f us, max %.1f us (budget 30000 us)\n", percentile(blockUs, 0.5),
                percentile(blockUs, 0.99), percentile(blockUs, 1.0));
    if (endToFinalMs.empty()) {
        std::printf("end of speech -> final chunk: no final chunk\n");
    } else {
        std::printf("end of speech -> final chunk (stream time): median %.0f ms, max %.0f ms (hard pause 1500 ms)\n",
                    percentile(endToFinalMs, 0.5), percentile(endToFinalMs, 1.0));
    }

    // Live: play into the fixture's microphone and time the final chunk.
    const QString sink = qEnvironmentVariable("VARNEL_PULSE_MIC_SINK");
    if (sink.isEmpty()) return 0;
    std::vector<double> liveMs;
    for (int r = 0; r < std::min(runs, 3); ++r) {
        QString stt = detector;
        RuntimePathResolver resolver(AppPaths::runtimeDir(), QFileInfo(QFileInfo(stt).absolutePath()).absolutePath());
        AudioEngineV3 engine(nullptr, resolver);
        std::optional<std::chrono::steady_clock::time_point> finalAt, lastSpeechAt;
        engine.chunks().listen([&](const AudioChunk& c) {
            if (c.isFinal && !finalAt) finalAt = std::chrono::steady_clock::now();
        });
        // The end of speech as captured: the arrival of the last loud block.
        engine.listenRawPcm([&](const QList<float>& block) {
            double sum = 0;
            for (float v : block) sum += double(v) * v;
            if (!finalAt && !block.isEmpty() && std::sqrt(sum / block.size()) > 0.01) {
                lastSpeechAt = std::chrono::steady_clock::now();
            }
        });
        awaitFuture(engine.start(), 10000);
        waitMain([] { return false; }, 700);
        QProcess play;
        play.start("paplay", {"--device=" + sink, wav});
        waitMain([&] { return play.state() == QProcess::NotRunning; }, 20000);
        waitMain([&] { return finalAt.has_value(); }, 5000);
        if (finalAt && lastSpeechAt) {
            liveMs.push_back(std::chrono::duration<double, std::milli>(*finalAt - *lastSpeechAt).count());
        }
        awaitFuture(engine.dispose(), 5000);
    }
    if (!liveMs.empty()) {
        std::printf("last captured speech block -> final chunk (live, wall clock): median %.0f ms, max %.0f ms over %zu runs\n",
                    percentile(liveMs, 0.5), percentile(liveMs, 1.0), liveMs.size());
    }

    // Device -> chunk emitter: 10 s of capture with the sentence played twice.
    {
        RuntimePathResolver resolver(AppPaths::runtimeDir(), QFileInfo(QFileInfo(detector).absolutePath()).absolutePath());
        AudioEngineV3 engine(nullptr, resolver);
        std::vector<std::pair<qint64, qsizetype>> blocks;  // worker stamp (µs), samples
        engine.timestampedRawPcm().listen(
            [&](const TimestampedPcm& p) { blocks.emplace_back(p.captureTimeUs, p.samples.size()); });
        awaitFuture(engine.start(), 10000);
        for (int i = 0; i < 2; ++i) {
            waitMain([] { return false; }, 1500);
            QProcess play;
            play.start("paplay", {"--device=" + sink, wav});
            waitMain([&] { return play.state() == QProcess::NotRunning; }, 20000);
        }
        waitMain([] { return false; }, 1500);
        awaitFuture(engine.dispose(), 5000);
        // The device's clock: sample k was captured at t0 + k / 16 kHz, t0 the
        // latest start that no block contradicts.
        double t0 = 1e300;
        qint64 end = 0;
        for (const auto& [at, n] : blocks) {
            end += n;
            t0 = std::min(t0, double(at) - double(end) * 1e6 / 16000.0);
        }
        std::vector<double> ages;
        std::vector<double> reads;
        end = 0;
        for (const auto& [at, n] : blocks) {
            reads.push_back(n / 16.0);
            for (qsizetype k = 0; k < n; k += 16) {  // every millisecond of the block
                ages.push_back((double(at) - (t0 + double(end + k) * 1e6 / 16000.0)) / 1000.0);
            }
            end += n;
        }
        if (ages.empty()) {
            std::printf("device -> chunk emitter: no blocks\n");
        } else {
            std::printf("device -> chunk emitter (live, %zu blocks, reads p50 %.0f ms max %.0f ms): sample age p50 %.1f ms, "
                        "p99 %.1f ms, max %.1f ms above the floor\n",
                        blocks.size(), percentile(reads, 0.5), percentile(reads, 1.0), percentile(ages, 0.5),
                        percentile(ages, 0.99), percentile(ages, 1.0));
        }
    }
    return 0;
}

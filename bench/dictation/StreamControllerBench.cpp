// The stream controller on the main loop, over a scripted audio worker and a
// scripted recogniser in a real engine worker:
//   - one relayed chunk: the audio client decodes a 100 ms "chunk" message,
//     the controller counts it and hands it to the recogniser's proxy (which
//     sends it to its worker), and the chunk's metrics go to the quality
//     window and the adaptive threshold: p50, p99;
//   - one metrics element: decode, quality window, adaptive threshold and the
//     threshold message to the audio worker: p50, p99;
//   - stopRecording → "stopRecording done" with an instant recogniser (its
//     endStream answers with a final at once): p50, p99, max.
//
// Usage: dictation_stream_bench [--chunks N] [--metrics N] [--stops N]
#include "audio/AudioChunk.h"
#include "audio/AudioEngineV3.h"
#include "audio/AudioMetricsV3.h"
#include "audio/AudioTestSupport.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "dictation/AdaptiveVadThreshold.h"
#include "dictation/AudioQualityWindow.h"
#include "dictation/AudioSession.h"
#include "dictation/RecordingStreamController.h"
#include "dictation/VadStateTracker.h"
#include "platform/AudioDevicePort.h"
#include "audio/AudioRecorderService.h"
#include "stt/IsolateSttEngine.h"
#include "support/ScriptedSttEngine.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace varnel;
using namespace varnel::test;

namespace {

class SilentDevices : public AudioDevicePort {
public:
    QFuture<QList<AudioDeviceInfo>> listInputDevices() override { return readyFuture(QList<AudioDeviceInfo>()); }
    AudioCapabilities capabilities() override { return {}; }
    QFuture<bool> selectDevice(const QString&) override { return readyFuture(false); }
    void routeActiveCaptureTo(const QString&) override {}
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

void report(const char* what, const std::vector<double>& us) {
    std::printf("%s (%zu): p50 %.1f us, p99 %.1f us, max %.1f us\n", what, us.size(), percentile(us, 0.5),
                percentile(us, 0.99), us.empty() ? 0.0 : *std::max_element(us.begin(), us.end()));
}

QVariantMap chunkMessage(int index) {
    AudioChunk c;
    c.samples = QList<float>(1600, 0.05f);
    c.frameCount = 10;
    c.timestamp = std::chrono::microseconds(qint64(index) * 100000);
    c.metrics.rms = 0.05;
    c.metrics.snr = 18;
    QVariantMap m = c.toMap();
    m.insert("type", "chunk");
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    UserDirsSandbox sandbox;
    int chunks = 3000;
    int metrics = 10000;
    int stops = 200;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--chunks") chunks = args[i + 1].toInt();
        if (args[i] == "--metrics") metrics = args[i + 1].toInt();
        if (args[i] == "--stops") stops = args[i + 1].toInt();
    }
    std::printf("cores: %d\n", QThread::idealThreadCount());

    // The controller's own lines would dominate the figures on a console.
    QElapsedTimer clock;
    clock.start();
    qint64 stopDoneNs = -1;
    AppLog::setDebugPrintFunction([&](const QString& line) {
        if (line == QLatin1String("[stream-ctrl] stopRecording done")) stopDoneNs = clock.nsecsElapsed();
    });

    ScriptedWorker worker({});
    auto engine = std::make_shared<AudioEngineV3>(nullptr, std::nullopt, worker.entry());
    auto session = std::make_shared<AudioSession>(engine, std::make_shared<SilentDevices>());
    RecordingStreamController controller(engine, session, std::make_shared<VadStateTracker>(),
                                         std::make_shared<AudioQualityWindow>(), std::make_shared<AdaptiveVadThreshold>(),
                                         std::make_shared<AudioRecorderService>(), std::make_shared<FileLogger>());
    auto script = std::make_shared<ScriptedSttEngineScript>();
    script->actions["endStream"] = ScriptedSttEngine::emittingFinal("done");
    auto recogniser = std::make_shared<IsolateSttEngine>(SttEngineType::gigaamRnnt, sandbox.path("assets"),
                                                         std::nullopt, ScriptedSttEngine::creator(script));
    awaitFuture(recogniser->init({}), 60000);
    controller.setEngine(recogniser);
    controller.primaryFinals().listen([](const FinalResult&) {});

    if (!awaitFuture(controller.startRecording(), 30000)) {
        std::fprintf(stderr, "the recording did not start\n");
        return 1;
    }
    const QVariantMap chunk = chunkMessage(1);
    std::vector<double> chunkUs;
    for (int i = 0; i < chunks; ++i) {
        const qint64 t0 = clock.nsecsElapsed();
        engine->handleMessage(chunk);
        chunkUs.push_back((clock.nsecsElapsed() - t0) / 1000.0);
        if (i % 10 == 9) QCoreApplication::processEvents();
    }
    AudioMetricsV3 m;
    m.rms = 0.02;
    m.snr = 12;
    QVariantMap metricsMessage = m.toMap();
    metricsMessage.insert("type", "metrics");
    std::vector<double> metricsUs;
    for (int i = 0; i < metrics; ++i) {
        const qint64 t0 = clock.nsecsElapsed();
        engine->handleMessage(metricsMessage);
        metricsUs.push_back((clock.nsecsElapsed() - t0) / 1000.0);
        if (i % 10 == 9) QCoreApplication::processEvents();
    }
    awaitFuture(controller.stopRecording(), 30000);

    std::vector<double> stopMs;
    for (int i = 0; i < stops; ++i) {
        if (!awaitFuture(controller.startRecording(), 30000)) {
            std::fprintf(stderr, "the recording did not start\n");
            return 1;
        }
        engine->handleMessage(chunk);
        stopDoneNs = -1;
        const qint64 t0 = clock.nsecsElapsed();
        QFuture<void> stopped = controller.stopRecording();
        awaitFuture(stopped, 30000);
        if (stopDoneNs > 0) stopMs.push_back((stopDoneNs - t0) / 1e6);
    }

    report("relayed chunk (100 ms, main loop)", chunkUs);
    report("metrics element (main loop)", metricsUs);
    std::printf("stopRecording -> \"stopRecording done\", instant recogniser (%zu): p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                stopMs.size(), percentile(stopMs, 0.5), percentile(stopMs, 0.99),
                stopMs.empty() ? 0.0 : *std::max_element(stopMs.begin(), stopMs.end()));

    awaitFuture(recogniser->dispose(), 30000);
    awaitFuture(session->release(), 30000);
    return 0;
}

// The orchestrator's main-loop figures, over the stream controller with a
// scripted audio worker and a scripted recogniser in a real engine worker:
//   - one partial → its preview at the sink (stabiliser on; partials 30 ms
//     apart, so the 25 ms debounce never holds one back): p50, p99;
//   - building one preview of 150 UTF-16 units from a longer text: p50, p99;
//   - stopRecording → isProcessing false, instant recogniser, no language
//     model, corrector floor only, the record saved to a real database: p50, p99.
//
// Usage: dictation_orchestrator_bench [--partials N] [--builds N] [--stops N]
#include "OrchestratorRig.h"  // tests/dictation

#include "core/AppLog.h"
#include "core/Async.h"
#include "support/TestSupport.h"

#include "BenchStats.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>

using namespace varnel;
using namespace varnel::test;

namespace {

void report(const char* what, const std::vector<double>& v, const char* unit) {
    std::printf("%s (%zu): p50 %.2f %s, p99 %.2f %s\n", what, v.size(), bench::percentile(v, 0.5), unit,
                bench::percentile(v, 0.99), unit);
}

void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    UserDirsSandbox sandbox;
    int partials = 300;
    int builds = 20000;
    int stops = 100;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--partials") partials = args[i + 1].toInt();
        if (args[i] == "--builds") builds = args[i + 1].toInt();
        if (args[i] == "--stops") stops = args[i + 1].toInt();
    }
    std::printf("cores: %d\n", QThread::idealThreadCount());
    AppLog::setDebugPrintFunction([](const QString&) {});  // the console would dominate the figures

    const QString folder = sandbox.path("rig");
    QDir().mkpath(folder);
    OrchestratorRig rig(folder);
    TranscriptionOrchestrator& orchestrator = *rig.orchestrator;

    // Partial → preview.
    QElapsedTimer clock;
    clock.start();
    std::vector<double> partialUs;
    QString words;
    for (int i = 0; i < partials; ++i) {
        spin(30);
        words += QStringLiteral(" word%1").arg(i % 40);
        if (words.size() > 300) words = words.right(120);
        PartialResult p;
        p.text = words.trimmed();
        const qsizetype before = rig.sink->previews.size();
        const qint64 t0 = clock.nsecsElapsed();
        rig.streams.controller->primaryPartials().add(p);
        while (rig.sink->previews.size() == before) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        partialUs.push_back((clock.nsecsElapsed() - t0) / 1000.0);
    }

    // One preview built from 400 units of committed text and a tail.
    QString committed;
    while (committed.size() < 400) committed += QStringLiteral("слово word ");
    const QString tail = QStringLiteral("и ещё немного текста в хвосте");
    volatile qsizetype sink = 0;
    std::vector<double> buildUs = bench::timesMs(builds, [&] { sink = rig.preview->build(committed, tail).text.size(); });
    for (double& v : buildUs) v *= 1000.0;

    // stopRecording → isProcessing false.
    auto script = std::make_shared<ScriptedSttEngineScript>();
    script->actions["endStream"] = ScriptedSttEngine::emittingFinal("the last words of this dictation");
    rig.attach(script);
    std::vector<double> stopMs;
    for (int i = 0; i < stops; ++i) {
        if (!awaitFuture(orchestrator.startRecording(), 30000)) {
            std::fprintf(stderr, "the recording did not start\n");
            return 1;
        }
        rig.streams.post(chunkMessage(1));
        const qint64 t0 = clock.nsecsElapsed();
        QFuture<void> stopped = orchestrator.stopRecording();
        while (orchestrator.isRecording() || orchestrator.isProcessing() || !stopped.isFinished()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        stopMs.push_back((clock.nsecsElapsed() - t0) / 1e6);
    }

    report("partial -> preview at the sink, stabiliser on", partialUs, "us");
    report("one 150-unit preview built", buildUs, "us");
    report("stopRecording -> isProcessing false, instant recogniser, no model", stopMs, "ms");
    return 0;
}

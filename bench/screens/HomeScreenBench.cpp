// The home screen's figures, in software (QImage renders):
//  - rebuild per orchestrator notification: the time from the notification
//    to the screen read and updated (the ready face: clearResult; the
//    result face with a new processed text each time: setProcessedText),
//    p50 and p99;
//  - a frame of the background plus the visualizer while recording at
//    1280x800: one metrics event handed to both, then both painted.
//   home_screen_bench [runs]     (under Xvfb or QT_QPA_PLATFORM=offscreen)
#include "../BenchStats.h"
#include "../../tests/support/IdleOrchestrator.h"
#include "core/FileLogger.h"
#include "core/settings/PreferencesStore.h"
#include "dictation/BackgroundStyleController.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "dictation/VisualizerStyleController.h"
#include "llm/LlmCoordinator.h"
#include "screens/HomeScreen.h"
#include "screens/UiClock.h"
#include "screens/home/VisualizerView.h"
#include "standins/StandinReactiveBackground.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace varnel;

namespace {

// Same layout for each figure, so the lines can be compared by column. The run count is the size
// of the vector, not the requested number.
void homeBenchReport(const char* name, const std::vector<double>& ms) {
    std::printf("%-58s p50 %8.3f ms   p99 %8.3f ms   (%zu runs)\n", name, bench::median(ms), bench::percentile(ms, 0.99), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 300;
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    // Set as well as HOME because XDG_DATA_HOME takes precedence over the default below HOME; an
    // inherited value would lead out of the temporary directory.
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    auto store = std::make_shared<PreferencesStore>(home.filePath(QStringLiteral("prefs.json")));
    auto logger = FileLogger::openPath(home.filePath(QStringLiteral("app.log")));
    auto orchestrator = test::idleOrchestrator(store, logger);

    // The style controllers in here are used twice: by the screen, and further down by the
    // background and visualizer painted on their own. Being declared before all three, services
    // outlives them.
    HomeScreen::Services services;
    services.orchestrator = orchestrator;
    services.prefs = store;
    services.llm = std::make_shared<LlmCoordinator>(LlmCoordinator::Collaborators{});
    services.visualizerStyles = std::make_shared<VisualizerStyleController>(store, VisualizerStyle::bars);
    services.backgroundStyles = std::make_shared<BackgroundStyleController>(store);
    HomeScreen screen(services);
    screen.resize(1280, 800);
    screen.show();
    // Handles the first show and layout, so the first timed run does not pay for them.
    app.processEvents();

    std::vector<double> ready;
    std::vector<double> result;
    QElapsedTimer t;
    for (int i = 0; i < runs; ++i) {
        t.start();
        orchestrator->clearResult();
        // Read as soon as clearResult() returns, so it covers the work done during the call. The
        // events it posts are handled afterwards, outside the timing.
        ready.push_back(t.nsecsElapsed() / 1e6);
        app.processEvents();
    }
    // Moves the screen to the result face before the loop, so the timed runs measure one result
    // replacing another and not the change of face.
    orchestrator->setProcessedText(QStringLiteral("The first result of the bench."));
    app.processEvents();
    for (int i = 0; i < runs; ++i) {
        // The number makes each text new, so no run can pass as unchanged. The string is built
        // before the clock starts, which keeps its formatting out of the figure.
        const QString text = QStringLiteral("Result number %1 of the bench, with a few more words to lay out.").arg(i);
        t.start();
        orchestrator->setProcessedText(text);
        result.push_back(t.nsecsElapsed() / 1e6);
        app.processEvents();
    }
    // A check on the timings: with 300 runs, one rebuild per notification would give 601 from the
    // two loops and the first result, plus those made while the screen was set up.
    std::printf("home rebuilds: %d\n", screen.rebuildCount());
    homeBenchReport("rebuild per notification, ready face (clearResult)", ready);
    homeBenchReport("rebuild per notification, result face (setProcessedText)", result);

    // Background plus visualizer while recording, 1280x800.
    StandinReactiveBackground background(services.backgroundStyles.get(), UiClock::system());
    background.resize(1280, 800);
    background.setActive(true);
    VisualizerView visualizer(*services.visualizerStyles, UiClock::system(), true);
    visualizer.resize(800, 88);
    // Each widget paints into an image of its own size, and both images are reused for all frames.
    // The bars are not laid over the background, so the figure is the sum of two separate paints.
    QImage frame(1280, 800, QImage::Format_ARGB32_Premultiplied);
    QImage bars(800, 88, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> frames;
    for (int i = 0; i < runs; ++i) {
        AudioMetricsV3 m;
        // Swings between 0.01 and 0.09 and repeats about every 21 frames, so the level keeps
        // moving and never reaches zero. The peak follows at three times that, 0.03 to 0.27.
        m.rms = 0.05 + 0.04 * std::sin(i * 0.3);
        m.peak = m.rms * 3;
        m.isSilent = false;
        m.snr = 20;
        t.start();
        background.setMetrics(m);
        // The animation is stepped by hand, exactly once per pass. The event loop does not run
        // inside this loop, so no timer can add a step. The metrics are set first, so they are in
        // place when the step is taken.
        background.stepFrame();
        visualizer.setMetrics(m);
        background.render(&frame);
        visualizer.render(&bars);
        // One reading for the whole frame: handing over the metrics, the step and both paints.
        frames.push_back(t.nsecsElapsed() / 1e6);
    }
    homeBenchReport("background + visualizer frame while recording, 1280x800", frames);
    return 0;
}

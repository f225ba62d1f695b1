// The settings route's figures, in a 1100x760 window:
//  - navigate: from creating the route (its state, sidebar, both panes and
//    the loads) to its first frame painted in software, and the longest
//    stall of the main loop meanwhile (gaps between turns of a 1-ms timer),
//    against one 16.7 ms frame;
//  - a recording-mode tap while the engine is realtime whisper: from the
//    action to the new engine attached to the orchestrator, through the
//    real engine switcher over the bundled base model (the engine worker
//    loads it each time), against startup_engine_attach_bench;
//  - the advanced tab's redraw on one notification of the settings service
//    and on one of the language-model coordinator (main-loop time).
//   settings_screen_bench [runs]     (under Xvfb or QT_QPA_PLATFORM=offscreen)
#include "../BenchStats.h"
#include "../../tests/support/IdleOrchestrator.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "llm/LlmCoordinator.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "runtime/VramBudget.h"
#include "screens/UiClock.h"
#include "screens/settings/SettingsScreen.h"
#include "stt/SttEngine.h"
#include "stt/SttEngineFactory.h"
#include "stt/SttEngineSwitcher.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace varnel;

namespace {

void settingsBenchReport(const char* name, const std::vector<double>& ms) {
    std::printf("%-56s median %9.3f ms   p95 %9.3f ms   (%zu runs)\n", name, bench::median(ms), bench::percentile(ms, 0.95),
                ms.size());
}

// Marks the first paint of the widget it watches.
class SettingsBenchPaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    auto store = std::make_shared<PreferencesStore>(home.filePath(QStringLiteral("prefs.json")));
    auto settings = std::make_shared<SettingsService>(store, std::make_shared<EncryptedPreferences>(store, nullptr));
    auto logger = FileLogger::openPath(home.filePath(QStringLiteral("app.log")));
    auto orchestrator = test::idleOrchestrator(store, logger);
    auto loader = std::make_shared<FfiLoader>(std::make_shared<LinuxNativeLoader>(),
                                              RuntimePathResolver(AppPaths::runtimeDir(), AppPaths::assetBaseDir()));
    auto factory = std::make_shared<SttEngineFactory>(loader, SttEngineFactory::Options{.logger = logger});
    auto switcher = std::make_shared<SttEngineSwitcher>(factory, orchestrator, loader, settings);
    SettingsScreenState::Services services;
    services.settings = settings;
    services.orchestrator = orchestrator;
    services.switchEngine = [switcher](SttEngineType t, bool prompt, std::optional<QString> model) {
        return switcher->switchEngine(t, prompt, model);
    };

    QWidget window;
    window.resize(1100, 760);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.show();
    app.processEvents();

    // navigate → first painted frame, and the longest stall meanwhile.
    std::vector<double> firstFrame;
    std::vector<double> stalls;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        qint64 lastTick = 0;
        qint64 longest = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - lastTick);
            lastTick = now;
        });
        ticker.start();
        app.processEvents();
        clock.start();
        lastTick = 0;
        SettingsBenchPaintWatch watch;
        auto* page = new SettingsScreen(services, UiClock::system());
        page->installEventFilter(&watch);
        layout->addWidget(page);
        page->show();
        while (!watch.painted) app.processEvents(QEventLoop::AllEvents, 5);
        const qint64 painted = clock.nsecsElapsed();
        longest = std::max(longest, painted - lastTick);
        firstFrame.push_back(painted / 1e6);
        stalls.push_back(longest / 1e6);
        ticker.stop();
        page->removeEventFilter(&watch);
        delete page;
        app.processEvents();
    }
    settingsBenchReport("navigate: route created to first painted frame", firstFrame);
    settingsBenchReport("navigate: longest main-loop stall (frame: 16.7 ms)", stalls);

    // The advanced tab shown: one notification of the settings service, and
    // one of the language-model coordinator, to the main loop idle again
    // (the slots, the rebuilt rows, layout and paint).
    {
        LlmCoordinator::Collaborators parts;
        parts.prefs = store;
        SettingsScreenState::Services advanced = services;
        advanced.llm = std::make_shared<LlmCoordinator>(parts);
        advanced.vram = std::make_shared<VramBudget>([] { return readyFuture(8192); }, [](const QString&, const QString&) {});
        awaitFuture(advanced.vram->initialize());
        auto* page = new SettingsScreen(advanced, UiClock::system());
        layout->addWidget(page);
        page->show();
        page->state().selectAdvanced();
        for (int i = 0; i < 20; ++i) app.processEvents();
        std::vector<double> onSettings;
        std::vector<double> onCoordinator;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            settings->notifyListeners();
            app.processEvents();
            onSettings.push_back(t.nsecsElapsed() / 1e6);
            t.restart();
            advanced.llm->setModelDisplayName(i % 2 ? QStringLiteral("a") : QStringLiteral("b"));
            app.processEvents();
            onCoordinator.push_back(t.nsecsElapsed() / 1e6);
        }
        settingsBenchReport("advanced tab: one SettingsService notification", onSettings);
        settingsBenchReport("advanced tab: one coordinator notification", onCoordinator);
        delete page;
        app.processEvents();
    }

    // A recording-mode tap under realtime whisper → the new engine attached.
    awaitFuture(settings->setWhisperModel(QStringLiteral("base")));
    auto* page = new SettingsScreen(services, UiClock::system());
    layout->addWidget(page);
    page->show();
    awaitFuture(page->state().switchSttEngine(SttEngineType::realtimeWhisper), 120000);
    if (!orchestrator->currentEngine()) {
        std::fprintf(stderr, "realtime whisper did not come up (bundled base model and heron expected)\n");
        return 1;
    }
    std::vector<double> taps;
    const int engineRuns = std::max(3, runs / 5);
    for (int i = 0; i < engineRuns; ++i) {
        const auto before = orchestrator->currentEngine();
        QElapsedTimer t;
        t.start();
        const WhisperUiMode mode = i % 2 == 0 ? WhisperUiMode::quickInsert : WhisperUiMode::dictation;
        awaitFuture(page->state().setRecordingMode(mode), 120000);
        const double ms = t.nsecsElapsed() / 1e6;
        if (orchestrator->currentEngine() == before) {
            std::fprintf(stderr, "the tap attached no new engine\n");
            return 1;
        }
        taps.push_back(ms);
        awaitFuture(before->dispose(), 60000);
    }
    settingsBenchReport("recording-mode tap to the new engine attached", taps);
    awaitFuture(orchestrator->currentEngine()->dispose(), 60000);
    delete page;
    return 0;
}

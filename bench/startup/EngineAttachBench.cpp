// The speech-engine attach as the post-frame hook starts it, with the default
// engine that scripts/setup installs (realtime whisper over the bundled base
// model, a fresh HOME, the real engine worker): milliseconds from the
// trigger's start to "присоединён" and to "готов". Then TrayService.init and
// one menu rebuild (on $DISPLAY, else offscreen, where no tray exists).
//
//   startup_engine_attach_bench [runs]
#include "../BenchStats.h"
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/settings/PreferencesStore.h"
#include "app/SttEngineTrigger.h"
#include "app/TrayService.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "platform/linux/LinuxPaths.h"
#include "runtime/FfiLoader.h"
#include "runtime/ModelRegistry.h"
#include "runtime/RuntimePathResolver.h"
#include "stt/SttEngine.h"
#include "stt/SttEngineFactory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <mutex>
#include <vector>

using namespace varnel;

namespace {

// Each engine run gets its own temporary home and is timed by matching log text. attachOnce
// installs a log hook that stamps two milestones into an Attach, starts the trigger, then keeps
// the event loop turning until the second stamp or a timeout. Both fields start at -1, so a
// milestone that was never logged stays negative, and main then stops with code 1. After the
// engine runs, main times the tray in a separate loop and prints medians and 90th percentiles.
struct Attach {
    double attachedMs = -1;
    double readyMs = -1;
};

Attach attachOnce() {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    // Under the XDG convention these variables take precedence over HOME, so one left set could
    // lead a run back to the user's own folders.
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) qunsetenv(v);
    QElapsedTimer clock;
    Attach result;
    // The hook holds references to the local clock and result, so it must be replaced before this
    // function returns. A later matching line overwrites an earlier stamp.
    AppLog::setDebugPrintFunction([&](const QString& line) {
        if (line.contains(QStringLiteral("присоединён"))) result.attachedMs = clock.nsecsElapsed() / 1e6;
        if (line.contains(QStringLiteral(") готов"))) result.readyMs = clock.nsecsElapsed() / 1e6;
        if (line.contains(QStringLiteral("Ошибка"))) std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    });
    const QString assets = AppPaths::assetBaseDir();
    std::shared_ptr<SttEngine> engine;
    SttEngineTrigger::Inputs in;
    in.prefs = std::make_shared<PreferencesStore>(home.filePath(QStringLiteral("prefs.json")));
    auto loader = std::make_shared<FfiLoader>(std::make_shared<LinuxNativeLoader>(),
                                              RuntimePathResolver(AppPaths::runtimeDir(), assets,
                                                                  [](const QString& p) { return QFileInfo::exists(p); }));
    in.factory = std::make_shared<SttEngineFactory>(loader);
    // The registry as start-up makes it: the user's folders and the bundle.
    auto models = std::make_shared<ModelRegistry>();
    models->init(std::make_shared<LinuxPaths>());
    in.models = models;
    in.libraryFolder = assets;
    // The callback keeps the engine alive past the trigger, so that it can be disposed of below;
    // it stays null if nothing was attached.
    in.attach.attachEngine = [&engine](std::shared_ptr<SttEngine> e) { engine = std::move(e); };
    in.attach.setEngineType = [](SttEngineType) {};
    in.attach.attachDualStream = [](std::shared_ptr<SttEngine>, std::shared_ptr<IsolateSttEngine>) {};
    clock.start();
    awaitFuture(SttEngineTrigger::initSttEngine(in, std::nullopt, std::nullopt), 60000);
    // Readiness may be logged after the trigger's future completes. This second timer gives that
    // wait its own 120 s, whatever the attach took.
    QElapsedTimer wait;
    wait.start();
    while (result.readyMs < 0 && wait.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (engine) awaitFuture(engine->dispose(), 30000);
    // Cleared only after the disposal, whose log lines still reach the hook while its locals
    // exist.
    AppLog::setDebugPrintFunction({});
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin when QApplication is constructed, so the variable has to be set
    // before that.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;

    std::vector<double> attached, ready;
    for (int i = 0; i < runs; ++i) {
        const Attach a = attachOnce();
        if (a.attachedMs < 0 || a.readyMs < 0) {
            std::fprintf(stderr, "run %d: the default engine did not come up\n", i + 1);
            return 1;
        }
        attached.push_back(a.attachedMs);
        ready.push_back(a.readyMs);
    }
    std::printf("engine attach (realtimeWhisper, bundled base, %d runs)\n", runs);
    std::printf("  trigger → присоединён: median %.1f ms, p90 %.1f ms\n", bench::percentile(attached, 0.5),
                bench::percentile(attached, 0.9));
    std::printf("  trigger → готов:       median %.1f ms, p90 %.1f ms\n", bench::percentile(ready, 0.5),
                bench::percentile(ready, 0.9));

    AppLog::setDebugPrintFunction([](const QString&) {});
    std::vector<double> inits, rebuilds;
    // At least 20 tray samples are taken: 5 runs still give 20, while 50 runs give 50.
    for (int i = 0; i < std::max(runs, 20); ++i) {
        TrayService tray;
        tray.languageCode = [] { return QStringLiteral("en"); };
        QElapsedTimer t;
        t.start();
        tray.init();
        inits.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        tray.rebuildMenu();
        rebuilds.push_back(t.nsecsElapsed() / 1e6);
        tray.destroy();
        // Pending events are handled here, outside both timed spans, rather than left over for the
        // next pass.
        QCoreApplication::processEvents();
    }
    // An unset variable is printed as xcb. The temporary byte array lives until the whole printf
    // call ends, so its pointer stays valid.
    std::printf("TrayService (%s)\n", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "xcb" : qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("  init:         median %.3f ms, p90 %.3f ms\n", bench::percentile(inits, 0.5), bench::percentile(inits, 0.9));
    std::printf("  menu rebuild: median %.3f ms, p90 %.3f ms\n", bench::percentile(rebuilds, 0.5), bench::percentile(rebuilds, 0.9));
    return 0;
}

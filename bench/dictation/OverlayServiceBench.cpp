// The overlay service's figures (a small program, not part of ctest):
//   icon first   - the first renderModeIcon (loads the icon font);
//   icon cold    - renderModeIcon of a glyph not yet cached (rasterising);
//   icon cached  - renderModeIcon of a cached glyph;
//   waveform     - one sendWaveform (ten levels) through the presentation
//                  port and the shell's window dispatcher to the pill, until
//                  the shell's answer arrives.
// Prints p50 and p99.
//
//   overlay_service_bench [waveform calls]
#include "BenchStats.h"
#include "MainWindowShell.h"
#include "PermissionsHandler.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "dictation/OverlayPresentationPort.h"
#include "dictation/OverlayService.h"
#include "screens/MainWindow.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

using namespace varnel;
using namespace varnel::bench;

namespace {

void report(const char* name, const std::vector<double>& ms, const char* unit = "us") {
    const double scale = unit[0] == 'u' ? 1000.0 : 1.0;
    std::printf("%-12s n=%zu p50=%.1f%s p99=%.1f%s\n", name, ms.size(), median(ms) * scale, unit,
                percentile(ms, 0.99) * scale, unit);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    AppLog::setDebugPrintFunction([](const QString&) {});

    // Private-use code points of the icon font, one per cold render.
    char32_t next = 0xE000;
    report("icon first", timesMs(1, [&] { OverlayService::renderModeIcon(next++); }));
    report("icon cold", timesMs(500, [&] { OverlayService::renderModeIcon(next++); }));
    report("icon cached", timesMs(10000, [] { OverlayService::renderModeIcon(char32_t(0xE029)); }));

    MainWindowShell::Options options;
    options.tracker.displayName = QStringLiteral(":9999");
    MainWindowShell shell(options);
    PermissionsHandler permissions;
    shell.openChannels(permissions);
    MainWindow window;
    shell.attachWindow(&window);
    OverlayService overlay;
    overlay.attachPresentationPort(std::make_shared<OverlayPresentationPort>());
    awaitFuture(overlay.enterOverlayMode(), 10000);
    const QList<double> levels{0.2, 0.5, 0.8, 1.0, 0.7, 0.4, 0.6, 0.9, 0.3, 0.1};
    report("waveform", timesMs(calls, [&] { awaitFuture(overlay.sendWaveform(levels), 10000); }));
    awaitFuture(overlay.exitOverlayMode(), 10000);
    return 0;
}

// The visualizer's cost per metrics event at 800 px wide, drawn in
// software: the event handed to the active VisualizerView and the repaint
// of its drawing view (the only widget a metrics event repaints), over an
// opaque backdrop and over a transparent one (which also repaints what lies
// beneath), with p50 and p99 of each.
//   visualizer_view_bench [events]     (under Xvfb or QT_QPA_PLATFORM=offscreen)
#include "BenchStats.h"
#include "dictation/VisualizerStyleController.h"
#include "screens/UiClock.h"
#include "screens/home/VisualizerView.h"

#include <QApplication>
#include <QThread>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

using namespace varnel;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int events = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    VisualizerStyleController styles(nullptr, VisualizerStyle::staticBars);
    QWidget window;
    window.resize(800, 120);
    window.setStyleSheet(QStringLiteral("background: #101012;"));
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 16, 0, 16);
    auto* view = new VisualizerView(styles, UiClock::system(), true, &window);
    column->addWidget(view);
    window.show();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    std::printf("VisualizerView per metrics event at %dx%d (%s, %d cores)\n", view->width(), view->height(),
                qPrintable(QGuiApplication::platformName()), QThread::idealThreadCount());

    for (const bool opaque : {true, false}) {
        view->setBackdrop(opaque ? std::optional<QColor>(QColor(0x10, 0x10, 0x12)) : std::nullopt);
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        int n = 0;
        const std::vector<double> ms = bench::timesMs(events, [&] {
            AudioMetricsV3 metrics;
            metrics.rms = 0.05 + 0.2 * std::abs(std::sin(++n * 0.07));
            metrics.isSilent = false;
            view->setMetrics(metrics);
            // The repaint the event asked for, done now and flushed.
            view->levelView()->repaint();
        });
        std::printf("%-34s p50 %6.3f ms   p99 %6.3f ms   (%d events)\n",
                    opaque ? "opaque backdrop (view alone)" : "transparent (view and beneath)", bench::median(ms),
                    bench::percentile(ms, 0.99), events);
    }
    return 0;
}

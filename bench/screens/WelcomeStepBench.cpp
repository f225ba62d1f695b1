// The welcome page's figures in software: one orb tile painted by
// WelcomeOrbPainter into a 240x240 QImage (a new rotation and pulse each
// time), the orb's frame (the tile when it changed; the glow and the halo
// when their step changed), and a whole welcome frame at 1280x800 (the page
// repainted and flushed), with p50 and p99 of each.
//   welcome_step_bench [frames]     (under Xvfb or QT_QPA_PLATFORM=offscreen)
#include "BenchStats.h"
#include "screens/UiClock.h"
#include "screens/onboarding/WelcomeGlowOrb.h"
#include "screens/onboarding/WelcomeOrbPainter.h"
#include "screens/onboarding/WelcomeStep.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QThread>
#include <QVBoxLayout>
#include <cstdio>

using namespace varnel;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 600;
    std::printf("welcome page in software (%s, %d cores)\n", qPrintable(QGuiApplication::platformName()), QThread::idealThreadCount());

    QImage tile(240, 240, QImage::Format_ARGB32_Premultiplied);
    int n = 0;
    const std::vector<double> orb = bench::timesMs(frames, [&] {
        ++n;
        tile.fill(Qt::transparent);
        QPainter p(&tile);
        WelcomeOrbPainter((n % 240) / 240.0, 0.5 + 0.5 * ((n % 300) / 300.0)).paint(p, QSizeF(240, 240));
    });
    std::printf("%-36s p50 %7.3f ms   p99 %7.3f ms   (%d paints)\n", "orb tile 240x240 into a QImage", bench::median(orb),
                bench::percentile(orb, 0.99), frames);

    QWidget window;
    window.resize(1280, 800);
    window.setStyleSheet(QStringLiteral("background: #0B0B0E;"));
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* welcome = new WelcomeStep(UiClock::system(), {}, &window);
    column->addWidget(welcome);
    window.show();
    // Past the entrance: the orb alone animates.
    for (int i = 0; i < 90; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(16);
    }
    const std::vector<double> whole = bench::timesMs(frames / 4, [&] { window.repaint(); });
    std::printf("%-36s p50 %7.3f ms   p99 %7.3f ms   (%d frames)\n", "whole welcome frame 1280x800", bench::median(whole),
                bench::percentile(whole, 0.99), frames / 4);
    const std::vector<double> steady = bench::timesMs(frames, [&] {
        QThread::usleep(500);  // the clock moves: a new rotation and pulse
        welcome->orb()->tick();
        // What the orb's frame asked to repaint, painted and flushed now.
        window.repaint(welcome->orb()->haloBounds().translated(welcome->orb()->parentWidget()->mapTo(&window, QPoint(0, 0))));
    });
    std::printf("%-36s p50 %7.3f ms   p99 %7.3f ms   (%d frames)\n", "steady orb frame (halo square)", bench::median(steady),
                bench::percentile(steady, 0.99), frames);
    const std::vector<double> orbFrame = bench::timesMs(frames, [&] {
        QThread::usleep(500);  // the clock moves: a new rotation and pulse
        welcome->orb()->tick();
    });
    std::printf("%-36s p50 %7.3f ms   p99 %7.3f ms   (%d frames)\n", "orb frame (tile when changed)", bench::median(orbFrame),
                bench::percentile(orbFrame, 0.99), frames);
    return 0;
}

// The blurred panel's cost per frame at 1280x800, drawn in software
// (QWidget::grab paints the whole window into an image, as the raster
// backing store does): a full-window DsPanel at blur 20 over a busy
// backdrop, with the median and p95 of each case.
//   screens_bench [frames]     (under Xvfb or QT_QPA_PLATFORM=offscreen)
#include "BenchStats.h"
#include "screens/kit/DsPanel.h"
#include "screens/kit/GaussianBlur.h"

#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QThread>
#include <cstdio>

using namespace varnel;

namespace {

// A backdrop with detail everywhere: stripes, circles and text; shift
// moves it so that every frame has a new one.
class BusyBackdrop : public QWidget {
public:
    int shift = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, QColor(0x20, 0x40, 0x90));
        g.setColorAt(1, QColor(0x90, 0x30, 0x50));
        p.fillRect(rect(), g);
        p.setRenderHint(QPainter::Antialiasing);
        for (int x = -40 + shift % 40; x < width(); x += 40) p.fillRect(x, 0, 12, height(), QColor(255, 255, 255, 40));
        for (int i = 0; i < 40; ++i) {
            p.setBrush(QColor::fromHsv((i * 37) % 360, 200, 230));
            p.drawEllipse(QPointF((i * 131 + shift) % width(), (i * 71) % height()), 30, 30);
        }
        p.setPen(Qt::white);
        for (int y = 20; y < height(); y += 28) p.drawText(10 + shift % 17, y, QStringLiteral("The quick brown fox jumps over the lazy dog"));
    }
};

void report(const char* name, const std::vector<double>& ms) {
    std::printf("%-44s median %7.2f ms   p95 %7.2f ms   (%zu frames)\n", name, bench::median(ms), bench::percentile(ms, 0.95),
                ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    QWidget window;
    window.resize(1280, 800);
    auto* backdrop = new BusyBackdrop;
    backdrop->setParent(&window);
    backdrop->setGeometry(window.rect());
    auto* label = new QLabel(QStringLiteral("Panel content"));
    label->setStyleSheet(QStringLiteral("color: white;"));
    auto* panel = new DsPanel(label, DsPanel::Style{24, QMarginsF(24, 24, 24, 24), 20, {}, {}, {}}, &window);
    panel->setGeometry(window.rect());
    // Shown, so that the capture sees the backdrop as the screen does.
    window.show();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    std::printf("DsPanel blur 20 at 1280x800 (%s, %d cores, device pixel ratio %.1f)\n",
                qPrintable(QGuiApplication::platformName()), QThread::idealThreadCount(), window.devicePixelRatioF());

    const QImage sample = window.grab().toImage();
    int shift = 0;
    report("first paint / backdrop changed (capture+blur)", bench::timesMs(frames, [&] {
               backdrop->shift = ++shift;
               (void)window.grab();
           }));
    const int blursBefore = panel->backdrop().blurCount();
    report("repaint, backdrop unchanged (capture only)", bench::timesMs(frames, [&] { (void)window.grab(); }));
    std::printf("  blurs during the unchanged repaints: %d\n", panel->backdrop().blurCount() - blursBefore);
    report("backdrop capture alone", bench::timesMs(frames, [&] { (void)BackdropBlur::capture(panel); }));
    report("backdrop widget's own paint alone", bench::timesMs(frames, [&] { (void)backdrop->grab(); }));
    report("GaussianBlur sigma 20 alone", bench::timesMs(frames, [&] { (void)GaussianBlur::apply(sample, 20); }));
    report("GaussianBlur sigma 2 alone (full scale)", bench::timesMs(frames, [&] { (void)GaussianBlur::apply(sample, 2); }));
    return 0;
}

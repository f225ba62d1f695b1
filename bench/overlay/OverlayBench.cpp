// The recording pill's figures: a level update with and without its repaint
// (time and heap allocations per update, over 10,000 updates on one panel),
// and one transcript-preview update (measure and layout).
//   overlay_bench            (runs on the offscreen platform)
#include "OverlayPanelPainter.h"
#include "RecordingOverlayPanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <atomic>
#include <cstdio>
#include <cstdlib>

// Every heap allocation of the process (operator new ends in malloc too)
// is counted while gCounting is set.
extern "C" void* __libc_malloc(size_t);
// glibc's own allocators. The replacements below must forward to these names, as calling malloc
// from inside malloc would recurse without end.
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
namespace {
// Atomic because any thread may allocate. Relaxed order is enough for a plain tally, and constant
// initialisation makes both usable by allocations made before main.
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
}  // namespace
// free is not replaced: the blocks still come from glibc's heap, so its own free can release them.
extern "C" void* malloc(size_t n) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}

using namespace varnel;

namespace {

struct Figure {
    double microsPerOp;
    double allocationsPerOp;
};

// Gives the mean time and allocations per call of fn, which receives the index. The warm-up passes
// 0 to 99 and the measured loop starts again at 0. count must be above 0, as both results are
// divided by it.
template <typename Fn>
Figure measure(int count, Fn&& fn) {
    for (int i = 0; i < 100; ++i) fn(i);  // warm-up: caches, glyphs, first paths
    gAllocations = 0;
    gCounting = true;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < count; ++i) fn(i);
    const qint64 ns = t.nsecsElapsed();
    gCounting = false;
    // For example, 25,000,000 ns over 10,000 calls is 2.5 microseconds per call.
    return {ns / 1000.0 / count, double(gAllocations.load()) / count};
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before QApplication, which picks the platform plugin when constructed. A value
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    RecordingOverlayPanel panel;
    panel.showOverlay(QString(), std::nullopt);

    constexpr int kUpdates = 10000;
    // The frames are built ahead, so creating the lists is not charged to the updates.
    QList<QList<double>> frames;
    for (int f = 0; f < 64; ++f) {
        QList<double> levels;
        // Values run from 0.0 to 1.0; frame 1, position 2 gives 13 % 11 = 2, so 0.2. Successive
        // frames differ at each position.
        for (int i = 0; i < 10; ++i) levels.append(((f * 7 + i * 3) % 11) / 10.0);
        frames.append(levels);
    }

    // No event loop runs during these calls, so a repaint left to a posted event is not in this
    // figure.
    const Figure update = measure(kUpdates, [&](int i) { panel.updateWaveform(frames[i % frames.size()]); });

    OverlayPanelPainter painter;
    QImage surface(260, 42, QImage::Format_ARGB32_Premultiplied);
    // The surface is reused, but a QPainter is set up and ended within each call and so counts.
    // The difference from the figure before is roughly the cost of painting.
    const Figure repaint = measure(kUpdates, [&](int i) {
        panel.updateWaveform(frames[i % frames.size()]);
        QPainter p(&surface);
        painter.paint(p, panel.state(), QSizeF(260, 42));
    });

    const QString committed = QStringLiteral("Сегодня мы обсудили план работ на следующую неделю и договорились");
    const QString hypothesis = QStringLiteral("отправить отчёт заказчику до пятницы");
    // Kept outside the lambda so that it goes on rising: the warm-up uses 1 to 100, the measured
    // calls 101 to 1100.
    qint64 revision = 0;
    const Figure preview = measure(1000, [&](int) {
        panel.updateTranscript(committed, hypothesis, true, ++revision, false, 3);
    });

    std::printf("updateWaveform (model + repaint request): %.3f us/update, %.2f allocations/update\n",
                update.microsPerOp, update.allocationsPerOp);
    std::printf("updateWaveform + paint of the pill (260x42): %.3f us/update, %.2f allocations/update\n",
                repaint.microsPerOp, repaint.allocationsPerOp);
    std::printf("updateTranscript (styled text, measure, layout, animations): %.1f us/update, %.1f allocations/update\n",
                preview.microsPerOp, preview.allocationsPerOp);
    return 0;
}

// The program idling after a dictation: the pill goes through a recording
// (levels), the processing pulse and its hide, then the main thread's event
// loop runs untouched for 10 s. Reports the processor time used, the timer
// events the main thread handled, its wake-ups (voluntary context switches)
// and the animations still running at the end; all of them are 0 when a
// hidden pill leaves nothing behind.
//   overlay_idle_bench [seconds]   (runs on the offscreen platform)
#include "RecordingOverlayPanel.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>
#include <time.h>

using namespace varnel;

namespace {

// Counts the timer events the main thread delivers, to any object.
class IdleBenchTimerCounter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Timer) ++timerEvents;
        return QObject::eventFilter(watched, event);
    }
    long timerEvents = 0;
};

double idleBenchCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

long idleBenchWakeUps() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

void idleBenchRunFor(int ms) {
    QTimer::singleShot(ms, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    // One dictation as the pill sees it.
    RecordingOverlayPanel panel;
    panel.showOverlay(QStringLiteral("toggle"), std::nullopt);
    for (int i = 0; i < 30; ++i) {
        QList<double> levels;
        for (int b = 0; b < 10; ++b) levels.append(((i * 7 + b * 3) % 11) / 10.0);
        panel.updateWaveform(levels);
    }
    panel.updateTranscript(QStringLiteral("Привет, мир"), QString(), true, 1, true, 1);
    idleBenchRunFor(300);
    panel.showProcessingState();
    idleBenchRunFor(500);
    panel.hideOverlay();
    // The fade and its fallback are over well within a second.
    idleBenchRunFor(1000);

    IdleBenchTimerCounter counter;
    app.installEventFilter(&counter);
    const double cpuBefore = idleBenchCpuMs();
    const long wakeUpsBefore = idleBenchWakeUps();
    QElapsedTimer wall;
    wall.start();
    idleBenchRunFor(seconds * 1000);
    const double wallMs = static_cast<double>(wall.elapsed());
    // The quit timer itself is one timer event and one wake-up or two.
    const long timerEvents = counter.timerEvents - 1;
    const long wakeUps = idleBenchWakeUps() - wakeUpsBefore;
    const double cpuMs = idleBenchCpuMs() - cpuBefore;
    app.removeEventFilter(&counter);

    int running = 0;
    for (QAbstractAnimation* a : panel.findChildren<QAbstractAnimation*>()) running += a->state() != QAbstractAnimation::Stopped;

    std::printf("overlay idle after a dictation, %d s: cpu %.1f ms (%.2f %%), main-thread timer events %ld, "
                "wake-ups %ld, animations not stopped %d\n",
                seconds, cpuMs, 100.0 * cpuMs / wallMs, timerEvents, wakeUps, running);
    return 0;
}

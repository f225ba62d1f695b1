// The AUDIO section's meter and picker on the real clock:
//  - MicSensitivitySection fed a sample every 30 ms for 5 s: its redraws per
//    second (the 90 ms ticks alone give 11.1), the paint events of its bars,
//    and the main thread's CPU per tick;
//  - InputDevicePicker's dialog open with four probes of the audio library's
//    real meter (on the PulseAudio server the run gives, four null sources)
//    for 10 s: the process's CPU time;
//  - a real meter probe's close() after it has run for 200 ms, p50/p95 of 20.
//   audio_input_bench      (under Xvfb or QT_QPA_PLATFORM=offscreen; the
//                           picker part needs the PulseAudio fixture)
#include "audio/AudioBindings.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/ServiceLocator.h"
#include "platform/AudioDevicePort.h"
#include "platform/AudioMeterPort.h"
#include "platform/AudioVolumePort.h"
#include "platform/linux/LinuxAudioDevice.h"
#include "platform/linux/LinuxAudioPorts.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "screens/UiClock.h"
#include "screens/settings/InputDevicePicker.h"
#include "screens/settings/MicLevelStrip.h"
#include "screens/settings/MicSensitivitySection.h"

#include "BenchStats.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <ctime>
#include <sys/resource.h>

using namespace varnel;

namespace {

// CPU time of the calling thread only, user and kernel together. main() calls it on the GUI
// thread, so work done on other threads stays out of the per-tick figure. 2 s and 500,000,000 ns
// come out as 2500 ms.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// CPU time of the whole process, user plus system, summed over its threads. The picker part uses
// this instead of threadCpuMs() so that audio work counts whichever thread does it. RUSAGE_SELF
// leaves out child processes, so the pactl runs do not add to it.
double processCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// A probe with no device behind it: a level arrives only when send() is called, which makes the
// sample rate the bench's own choice. The second value of the signal is a fixed 0.7 of the peak.
class BenchProbe : public AudioMeterProbe {
public:
    void close() override {}
    void send(double peak) { Q_EMIT level(peak, peak * 0.7); }
};

class BenchMeter : public AudioMeterPort {
public:
    // last is a plain pointer to the newest probe and is not reset when that probe is deleted, so
    // samples may be sent only while the receiver still holds it.
    AudioMeterProbe* openProbe(const QString&) override { return last = new BenchProbe; }
    BenchProbe* last = nullptr;
};

class BenchVolume : public AudioVolumePort {
public:
    double getInputVolume(const QString&) override { return 0.8; }
    void setInputVolume(const QString&, double) override {}
};


// The main loop for ms, idle between events.
void runFor(int ms) {
    // A nested event loop keeps timers, paints and queued signals running during the wait. A plain
    // sleep would stop the very work being measured.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs pactl and blocks for up to 10 s. If it cannot start or prints nothing, the result is empty,
// which main() takes as "no server". Trimming removes the final newline, so the index printed by
// load-module can be passed back to unload-module as it is.
QString benchPactl(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::printf("audio input controls (%s, %d cores)\n", qPrintable(QGuiApplication::platformName()), QThread::idealThreadCount());
    {
        // The block ends the section's life before the picker is measured, so its ticks cannot add
        // to the process-wide CPU time taken there.
        QWidget window;
        window.resize(620, 200);
        auto* column = new QVBoxLayout(&window);
        AudioInputServices s;
        auto meter = std::make_shared<BenchMeter>();
        s.meter = meter;
        s.volume = std::make_shared<BenchVolume>();
        auto* section = new MicSensitivitySection(s, std::nullopt, &window);
        column->addWidget(section);
        window.show();
        // The first layout and paints happen here, before the counters are read, so they do not
        // count as redraws of the 5 s run.
        runFor(300);
        const int paintsBefore = section->strip()->paints();
        // Declared after window and so destroyed before it: the timer is gone by the time the
        // section is torn down.
        QTimer samples;
        int n = 0;
        QObject::connect(&samples, &QTimer::timeout, [&] {
            // The peak climbs in seven steps and starts over: n = 1 gives 0.157, n = 6 gives
            // 0.443, n = 7 gives 0.1. Neighbouring samples therefore always differ. n grows only
            // when a probe is open, so it counts samples really sent.
            if (meter->last) meter->last->send(0.1 + 0.4 * ((++n % 7) / 7.0));
        });
        samples.start(30);
        const int redraws = section->redraws();
        const double cpu = threadCpuMs();
        runFor(5000);
        const double cpuMs = threadCpuMs() - cpu;
        // Differences are taken because the counters also hold the redraws from before the run. 55
        // redraws in 5 s print as 11.0/s; with none, the per-tick cost prints as 0 instead of
        // dividing by zero.
        const int ticks = section->redraws() - redraws;
        std::printf("sensitivity section, 5 s of 30 ms samples (%d samples):\n", n);
        std::printf("  redraws %.1f/s (%d ticks), meter strip paint events %.1f/s, main thread CPU %.3f ms per tick\n",
                    ticks / 5.0, ticks, (section->strip()->paints() - paintsBefore) / 5.0, ticks ? cpuMs / ticks : 0.0);
    }
    if (benchPactl({QStringLiteral("info")}).isEmpty()) {
        std::printf("picker: no PulseAudio server (run under tests/fixtures/pulse/with-pulse.sh)\n");
        return 1;
    }
    const QString base = AppPaths::assetBaseDir();
    auto loader = std::make_shared<FfiLoader>(std::make_shared<LinuxNativeLoader>(), RuntimePathResolver::forAppPaths(base));
    ServiceLocator::registerInstance<AudioBindings>(std::make_shared<AudioBindings>(*loader));
    // Holds the module indexes that pactl prints, needed at the end to unload exactly these
    // sources and no others on the server.
    QStringList modules;
    for (int i = 0; i < 4; ++i) {
        modules << benchPactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                               QStringLiteral("source_name=varnel_bench_in%1").arg(i), QStringLiteral("channels=1"),
                               QStringLiteral("description=BenchMic%1").arg(i)});
    }
    {
        QWidget window;
        window.resize(620, 200);
        auto* column = new QVBoxLayout(&window);
        AudioInputServices s;
        s.devices = std::make_shared<LinuxAudioDevice>();
        s.meter = makeLinuxAudioMeter();
        s.volume = makeLinuxAudioVolume();
        auto* picker = new InputDevicePicker(s, std::nullopt, {}, &window);
        column->addWidget(picker);
        window.show();
        runFor(200);
        // open() finishes asynchronously, so the main loop is run in 20 ms slices until the future
        // is done. Blocking on the future here would stop any step of the opening that needs this
        // thread.
        QFuture<void> opened = picker->open();
        while (!opened.isFinished()) runFor(20);
        runFor(500);
        if (!picker->dialogContent()) {
            std::printf("picker: the dialog did not open\n");
            return 1;
        }
        const double cpu = processCpuMs();
        runFor(10000);
        // The span is 10,000 ms, so used / 100 is already the percentage of one core: 250 ms of
        // CPU gives 2.5 %. Several busy threads can take it above 100.
        const double used = processCpuMs() - cpu;
        std::printf("picker dialog with %lld probes open for 10 s: process CPU %.0f ms (%.2f %% of one core)\n",
                    static_cast<long long>(picker->devices().size()), used, used / 100.0);
    }
    {
        std::shared_ptr<AudioMeterPort> meter = makeLinuxAudioMeter();
        std::vector<double> closes;
        for (int i = 0; i < 20; ++i) {
            AudioMeterProbe* probe = meter->openProbe(QStringLiteral("PulseAudio:varnel_bench_in0"));
            int samples = 0;
            // The counter is captured by reference, which holds because the probe is deleted
            // before the loop pass ends.
            QObject::connect(probe, &AudioMeterProbe::level, [&samples](double, double) { ++samples; });
            runFor(200);
            QElapsedTimer t;
            // Only close() is inside the timing; opening, the 200 ms of reading and the delete are
            // left out.
            t.start();
            probe->close();
            closes.push_back(t.nsecsElapsed() / 1e6);
            delete probe;
        }
        std::printf("meter probe close() after 200 ms of reads: p50 %.2f ms  p95 %.2f ms (20 probes)\n", bench::median(closes),
                    bench::percentile(closes, 0.95));
    }
    // Unloading waits until the picker and the probes are gone, so no source disappears under an
    // open stream.
    for (const QString& m : modules) benchPactl({QStringLiteral("unload-module"), m});
    return 0;
}

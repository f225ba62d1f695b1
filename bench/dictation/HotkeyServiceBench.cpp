// The hotkey's own share of a dictation's latency: the real libfalcon on a
// desktop of its own, the hotkey service and the overlay service on a window
// channel answered at once, and the real orchestrator over the stream
// controller rig with an instant scripted recogniser in its engine worker.
// Key down (sent through XTest) → startRecording entered, and key up →
// "finishRecordingAndPaste" reaching the shell side, over 50 push-to-talk
// presses of the right Alt key.
//   Run: build/bench/dictation/hotkey_service_bench [--presses N]
#include "BenchStats.h"
#include "DesktopSession.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "dictation/AutoPasteService.h"
#include "dictation/HotkeyService.h"
#include "OrchestratorRig.h"
#include "dictation/OrchestratorHotkeyDictation.h"
#include "dictation/OverlayPresentationPort.h"
#include "dictation/OverlayService.h"
#include "platform/MethodChannel.h"
#include "platform/linux/LinuxHotkey.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

using namespace varnel;
using namespace varnel::test;
using varnel::bench::percentile;

namespace {

// Has to be the key that "alt_r" names at registration, or the faked presses would never start a
// recording and the first wait would time out.
constexpr unsigned kAltR = 108;  // X key code of the right Alt key

// The orchestrator's dictation, noting when each start is entered.
class StampingDictation : public HotkeyDictation {
public:
    // The clock is kept by reference: it must outlive this object, and sharing main's clock is
    // what makes the stamps here comparable with the key stamps taken there.
    StampingDictation(std::shared_ptr<HotkeyDictation> inner, const QElapsedTimer& clock) : inner_(std::move(inner)), clock_(clock) {}
    bool isRecording() const override { return inner_->isRecording(); }
    bool hasEngine() const override { return inner_->hasEngine(); }
    QFuture<void> ensureEngineLoaded() override { return inner_->ensureEngineLoaded(); }
    void setPushToTalkHeld(bool held) override { inner_->setPushToTalkHeld(held); }
    void setCaptureSource(CaptureSource source) override { inner_->setCaptureSource(source); }
    QFuture<bool> startRecording() override {
        // Stamped before the call is passed on, so the time the orchestrator itself needs to start
        // is not part of the figure.
        startEnteredNs.push_back(clock_.nsecsElapsed());
        return inner_->startRecording();
    }
    QFuture<void> stopRecording() override { return inner_->stopRecording(); }
    QFuture<void> cancelRecording() override { return inner_->cancelRecording(); }
    QString finalText() const override { return inner_->finalText(); }
    std::optional<QString> processedText() const override { return inner_->processedText(); }
    ProcessingMode processingMode() const override { return inner_->processingMode(); }
    BroadcastStream<AudioMetricsV3>& audioMetrics() override { return inner_->audioMetrics(); }
    void setAutoStopHandler(AutoStopHandler handler) override { inner_->setAutoStopHandler(std::move(handler)); }

    // One entry per call of startRecording, in order. main watches the size grow to see that a
    // press has arrived and reads the last entry as its time.
    std::vector<qint64> startEnteredNs;

private:
    std::shared_ptr<HotkeyDictation> inner_;
    const QElapsedTimer& clock_;
};

void report(const char* what, const std::vector<double>& ms) {
    // The maximum needs the check for an empty list, as max_element would return end(), which must
    // not be dereferenced.
    std::printf("%s (%zu): p50 %.2f ms, p95 %.2f ms, max %.2f ms\n", what, ms.size(), percentile(ms, 0.5),
                percentile(ms, 0.95), ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
}

// Runs the main loop (never sleeping between events, unlike a test's wait)
// until the condition holds; false after the time-out.
bool runUntil(const std::function<bool()>& condition, int timeoutMs) {
    // A 1 ms timer tests the condition while the nested loop goes on delivering events. The
    // polling step does not coarsen the latency figures, because those come from stamps taken in
    // the callbacks and not from the moment this returns. The condition is called many times, so
    // it should be cheap and change nothing.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition()) loop.quit();
    });
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (waited.elapsed() > timeoutMs) loop.exit(1);
    });
    poll.start(1);
    // A condition that already holds returns without entering the loop. Otherwise quit() gives 0
    // and the time-out gives 1, which becomes false.
    return condition() || loop.exec() == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt reads the platform when the application object is built, so this must come first.
    // Offscreen keeps Qt itself off the X display; DISPLAY is set further down, once the bench's
    // own desktop is up and before the hotkey port is created.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int presses = 50;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2)
        if (args[i] == QLatin1String("--presses")) presses = args[i + 1].toInt();

    UserDirsSandbox sandbox;
    DesktopSession desktop;
    qputenv("DISPLAY", QByteArray::fromStdString(desktop.display()));
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("XDG_SESSION_TYPE", "x11");
    QElapsedTimer clock;
    clock.start();
    // The port's event line marks where the key event reached the main loop.
    qint64 eventNs = -1;
    // The log doubles as a probe, and other lines are swallowed. The prefix must match the port's
    // text exactly: if that wording changes, eventNs stays at -1 and the two "of which key"
    // figures turn into large negative numbers.
    AppLog::setDebugPrintFunction([&](const QString& line) {
        if (line.startsWith(QStringLiteral("[LinuxHotkey] событие: "))) eventNs = clock.nsecsElapsed();
    });
    qint64 pasteNs = -1;
    const QString window = QStringLiteral("com.varnel.app/window");
    // Answers whatever method is called with a finished, empty reply, so no window work enters the
    // figures. The paste request is stamped on arrival; -1 in pasteNs means that none has come
    // yet.
    MethodChannel::setPlatformHandler(window, [&](const QString& method, const QVariant&) {
        if (method == QLatin1String("finishRecordingAndPaste")) pasteNs = clock.nsecsElapsed();
        return readyFuture(QVariant());
    });
    auto prefs = std::make_shared<PreferencesStore>(sandbox.path(QStringLiteral("prefs.json")));
    auto settings = std::make_shared<SettingsService>(prefs, std::make_shared<EncryptedPreferences>(prefs, nullptr));
    auto autoPaste = std::make_shared<AutoPasteService>();
    awaitFuture(autoPaste->init(nullptr, settings));
    auto overlay = std::make_shared<OverlayService>();
    overlay->attachPresentationPort(std::make_shared<OverlayPresentationPort>());
    awaitFuture(overlay->init());
    QTemporaryDir runtime;
    auto port = std::make_shared<LinuxHotkey>(std::make_shared<FfiLoader>(
        std::make_shared<LinuxNativeLoader>(), RuntimePathResolver(runtime.path(), buildDir() + QStringLiteral("/assets/"))));
    if (!port->isSupported()) {
        std::fprintf(stderr, "libfalcon did not load\n");
        return 1;
    }
    const QString folder = sandbox.path(QStringLiteral("rig"));
    QDir().mkpath(folder);
    OrchestratorRig rig(folder);
    auto script = std::make_shared<ScriptedSttEngineScript>();
    // The final is emitted before the finished future is returned, so the recognised text is
    // already out when endStream counts as done.
    script->actions["endStream"] = [](ScriptedSttEngine* engine) {
        engine->emitFinal(ScriptedSttEngine::finalResult(QStringLiteral("one two three")));
        return readyFuture();
    };
    rig.attach(script);
    // The wrapper sits between the hotkey service and the orchestrator, so a start requested by
    // the service passes through the stamp.
    auto dictation = std::make_shared<StampingDictation>(std::make_shared<OrchestratorHotkeyDictation>(rig.orchestrator), clock);
    auto service = std::make_shared<HotkeyService>();
    service->setAutoPasteService(autoPaste);
    awaitFuture(service->init(dictation, port, overlay));
    service->setOnboardingCompleted(true);
    // Push-to-talk is what the loop below relies on: key down starts a recording and key up ends
    // it.
    if (!awaitFuture(service->registerHotkey(QStringLiteral("alt_r"), HotkeyActivationMode::pushToTalk))) {
        std::fprintf(stderr, "alt_r did not register\n");
        return 1;
    }

    std::vector<double> downMs;
    std::vector<double> upMs;
    std::vector<double> downEventMs;
    std::vector<double> upEventMs;
    for (int i = 0; i < presses; ++i) {
        // Remembered before the key goes down, so the wait looks for a new start and not an
        // earlier one: with 2 entries so far, it needs a third.
        const size_t starts = dictation->startEnteredNs.size();
        eventNs = -1;
        const qint64 down = clock.nsecsElapsed();
        desktop.fakeKeys({{kAltR, true}});
        // Also waits for the waveform feed, so the key is not released halfway through the start.
        // This extra wait is not measured, since downMs uses the stamp taken on entry.
        if (!runUntil([&] { return dictation->startEnteredNs.size() > starts && service->hasWaveformFeed(); }, 30000)) {
            std::fprintf(stderr, "press %d did not start\n", i);
            return 1;
        }
        downMs.push_back((dictation->startEnteredNs.back() - down) / 1e6);
        rig.streams.post(chunkMessage(i + 1));  // something to decode
        // Must be read before eventNs is cleared for the release. Both down figures count from the
        // same stamp, so this one is the part of the press spent before the main loop saw the
        // event.
        downEventMs.push_back((eventNs - down) / 1e6);
        pasteNs = -1;
        eventNs = -1;
        const qint64 up = clock.nsecsElapsed();
        desktop.fakeKeys({{kAltR, false}});
        // The paste alone is not enough to go on: the overlay must have closed and the
        // orchestrator be idle, so that the next press meets the same state as the first. Only the
        // paste stamp enters upMs.
        if (!runUntil([&] { return pasteNs >= 0 && !overlay->isInOverlayMode() && !rig.orchestrator->isProcessing(); }, 30000)) {
            std::fprintf(stderr, "release %d did not paste\n", i);
            return 1;
        }
        upMs.push_back((pasteNs - up) / 1e6);
        upEventMs.push_back((eventNs - up) / 1e6);
        // The library drops a repeat of one direction within 300 ms.
        const qint64 pause = clock.nsecsElapsed();
        // 320 ms leaves a margin over the 300, and events are still handled meanwhile. For 50
        // presses the pauses add about 16 s to the run, but nothing to the figures.
        runUntil([&] { return clock.nsecsElapsed() - pause > 320'000'000; }, 10000);
    }
    report("key down → startRecording entered", downMs);
    report("key up → finishRecordingAndPaste sent", upMs);
    report("  of which key down → event on the main loop", downEventMs);
    report("  of which key up → event on the main loop", upEventMs);
    // The hotkey service was given the overlay at init, so it is disposed of first, while the
    // overlay still works.
    awaitFuture(service->dispose());
    awaitFuture(overlay->dispose());
    return 0;
}

/*
 * Builds the whole chain from a key press to a paste request and offers the steps its tests share.
 * SetUp points the process at a private X display, installs the recording window handler, attaches
 * the scripted recogniser to the rig, and then connects overlay, paste service, key port and
 * hotkey service. A test registers a mode, presses keys and waits on the event loop until the
 * orchestrator records or the handler has noted a paste. The services share the rig's preferences,
 * and teardown disposes them before the rig goes.
 */
#include "HotkeyOrchestratorDesktop.h"

#include "HotkeyTestSupport.h"
#include "core/Async.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/SettingsService.h"
#include "dictation/AutoPasteService.h"
#include "dictation/HotkeyRegisterGate.h"
#include "dictation/HotkeyService.h"
#include "dictation/OverlayPresentationPort.h"
#include "dictation/OverlayService.h"
#include "platform/MethodChannel.h"
#include "platform/linux/LinuxHotkey.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"

#include <QDir>
#include <QTest>

#include <cmath>

namespace varnel::test {

namespace {
const QString kWindow = QStringLiteral("com.varnel.app/window");
}

const QString HotkeyOrchestratorDesktop::kSpoken = QStringLiteral("the scripted words");

// Only what needs neither the display nor the rig is created here. The settings need the rig's
// preferences and the port needs the environment, so both wait for SetUp.
HotkeyOrchestratorDesktop::HotkeyOrchestratorDesktop(RigCapture c)
    : capture(c),
      autoPaste(std::make_shared<AutoPasteService>()),
      overlay(std::make_shared<OverlayService>()),
      service(std::make_shared<HotkeyService>()) {}

HotkeyOrchestratorDesktop::~HotkeyOrchestratorDesktop() = default;

void HotkeyOrchestratorDesktop::SetUp() {
    env.set("DISPLAY", QString::fromStdString(desktop.display()));
    env.unset("WAYLAND_DISPLAY");
    env.set("XDG_SESSION_TYPE", QStringLiteral("x11"));
    MethodChannel::setPlatformHandler(kWindow, [this](const QString& method, const QVariant& arguments) {
        shell << method;
        if (method == QLatin1String("finishRecordingAndPaste")) pastes << arguments.toMap();
        return readyFuture(QVariant());
    });
    const QString folder = sandbox.path(QStringLiteral("rig"));
    ASSERT_TRUE(QDir().mkpath(folder));
    rig = std::make_unique<OrchestratorRig>(folder, ScriptedWorker::Script{}, RecordingStreamController::Timing{}, capture);
    // The final is emitted before the returned future is ready, so the text is out by the time the
    // stream counts as ended.
    script->actions["endStream"] = [](ScriptedSttEngine* engine) {
        engine->emitFinal(ScriptedSttEngine::finalResult(kSpoken));
        return readyFuture();
    };
    // Runs on the engine's thread, hence the atomics, and the lambda holds its own share of the
    // counters. A chunk of 0.0, -0.02 and 0.01 adds 3 samples and 2 loud ones.
    script->onChunk = [heard = heard](ScriptedSttEngine&, const AudioChunk& chunk) {
        ++heard->chunks;
        heard->samples += chunk.samples.size();
        long long loud = 0;
        for (float s : chunk.samples) loud += std::fabs(s) >= 0.01f ? 1 : 0;
        heard->loudSamples += loud;
    };
    // The script is complete before it is attached, as the worker may use it from then on.
    rig->attach(script);
    settings = std::make_shared<SettingsService>(rig->prefs, std::make_shared<EncryptedPreferences>(rig->prefs, nullptr));
    overlay->attachPresentationPort(std::make_shared<OverlayPresentationPort>());
    awaitFuture(overlay->init());
    awaitFuture(autoPaste->init(nullptr, settings));
    port = std::make_shared<LinuxHotkey>(std::make_shared<FfiLoader>(
        std::make_shared<LinuxNativeLoader>(), RuntimePathResolver(runtime.path(), buildDir() + QStringLiteral("/assets/"))));
    ASSERT_TRUE(port->isSupported()) << log.text().toStdString();
    service->setAutoPasteService(autoPaste);
    awaitFuture(service->init(rig->orchestrator, port, overlay));
    service->setOnboardingCompleted(true);
}

void HotkeyOrchestratorDesktop::TearDown() {
    awaitFuture(service->dispose());
    awaitFuture(overlay->dispose());
    MethodChannel::setPlatformHandler(kWindow, {});
    // Last, since the service was working with this rig's orchestrator until it was disposed.
    rig.reset();
}

bool HotkeyOrchestratorDesktop::registerIn(HotkeyActivationMode mode) {
    awaitFuture(rig->prefs->setString(QStringLiteral("hotkey.activation_mode"), enumId(mode)));
    return awaitFuture(HotkeyRegisterGate::run(port, service, std::make_shared<FixedPermissions>(), rig->prefs));
}

bool HotkeyOrchestratorDesktop::waitFor(const std::function<bool()>& condition, int timeoutMs) {
    return QTest::qWaitFor(condition, timeoutMs);
}

bool HotkeyOrchestratorDesktop::recording() {
    return waitFor([&] { return rig->orchestrator->isRecording() && service->hasWaveformFeed(); });
}

void HotkeyOrchestratorDesktop::expectPastedTheDictation() {
    ASSERT_TRUE(waitFor([&] { return !pastes.isEmpty(); })) << log.text().toStdString();
    const QString text = pastes.first().value(QStringLiteral("text")).toString();
    EXPECT_TRUE(text.contains(kSpoken, Qt::CaseInsensitive)) << text.toStdString();
    // The processed text is expected if there is one, otherwise the final text.
    EXPECT_EQ(text, rig->orchestrator->processedText().value_or(rig->orchestrator->finalText()));
    EXPECT_LT(shell.indexOf(QStringLiteral("showRecordingOverlay")), shell.indexOf(QStringLiteral("showOverlayProcessing")));
    EXPECT_EQ(pastes.size(), 1);
}

}  // namespace varnel::test

// The hotkey end to end: the real libfalcon on a desktop of its own (keys by
// xdotool), registered by the registration gate, the hotkey service and the
// real overlay service on a window channel whose shell side records every
// call, and the real orchestrator over the stream controller rig with a
// scripted recogniser in its engine worker.
#include "DesktopSession.h"
#include "HotkeyTestSupport.h"
#include "OrchestratorRig.h"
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
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

const QString kWindow = QStringLiteral("com.varnel.app/window");
const QString kSpoken = QStringLiteral("the scripted words");

struct HotkeyOrchestratorDesktopTest : ::testing::Test {
    UserDirsSandbox sandbox;
    DesktopSession desktop;
    EnvGuard env;
    LogCapture log;
    QTemporaryDir runtime;
    QStringList shell;
    QList<QVariantMap> pastes;
    std::unique_ptr<OrchestratorRig> rig;
    std::shared_ptr<SettingsService> settings;
    std::shared_ptr<AutoPasteService> autoPaste = std::make_shared<AutoPasteService>();
    std::shared_ptr<OverlayService> overlay = std::make_shared<OverlayService>();
    std::shared_ptr<LinuxHotkey> port;
    std::shared_ptr<HotkeyService> service = std::make_shared<HotkeyService>();

    void SetUp() override {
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
        rig = std::make_unique<OrchestratorRig>(folder);
        auto script = std::make_shared<ScriptedSttEngineScript>();
        script->actions["endStream"] = [](ScriptedSttEngine* engine) {
            engine->emitFinal(ScriptedSttEngine::finalResult(kSpoken));
            return readyFuture();
        };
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
    void TearDown() override {
        awaitFuture(service->dispose());
        awaitFuture(overlay->dispose());
        MethodChannel::setPlatformHandler(kWindow, {});
        rig.reset();
    }

    bool registerIn(HotkeyActivationMode mode) {
        awaitFuture(rig->prefs->setString(QStringLiteral("hotkey.activation_mode"), enumId(mode)));
        return awaitFuture(HotkeyRegisterGate::run(port, service, std::make_shared<FixedPermissions>(), rig->prefs));
    }
    static bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 30000); }
    bool recording() {
        return waitFor([&] { return rig->orchestrator->isRecording() && service->hasWaveformFeed(); });
    }
    // The text the shell was handed is the orchestrator's own result.
    void expectPastedTheDictation() {
        ASSERT_TRUE(waitFor([&] { return !pastes.isEmpty(); })) << log.text().toStdString();
        const QString text = pastes.first().value(QStringLiteral("text")).toString();
        EXPECT_TRUE(text.contains(kSpoken, Qt::CaseInsensitive)) << text.toStdString();
        EXPECT_EQ(text, rig->orchestrator->processedText().value_or(rig->orchestrator->finalText()));
        EXPECT_LT(shell.indexOf(QStringLiteral("showRecordingOverlay")), shell.indexOf(QStringLiteral("showOverlayProcessing")));
        EXPECT_EQ(pastes.size(), 1);
    }
};

TEST_F(HotkeyOrchestratorDesktopTest, HoldingRightAltShowsThePillAndRecordsReleasingItPastesTheScriptedText) {
    ASSERT_TRUE(registerIn(HotkeyActivationMode::pushToTalk)) << log.text().toStdString();
    ASSERT_EQ(desktop.xdotool({"keydown", "Alt_R"}), 0);
    ASSERT_TRUE(recording()) << log.text().toStdString();
    EXPECT_TRUE(shell.contains(QStringLiteral("showRecordingOverlay")));
    rig->streams.post(chunkMessage(1));
    ASSERT_EQ(desktop.xdotool({"keyup", "Alt_R"}), 0);
    expectPastedTheDictation();
    EXPECT_FALSE(rig->orchestrator->isRecording());
}

TEST_F(HotkeyOrchestratorDesktopTest, TwoTogglePressesRecordThenPasteTheScriptedText) {
    ASSERT_TRUE(registerIn(HotkeyActivationMode::toggle)) << log.text().toStdString();
    ASSERT_EQ(desktop.xdotool({"key", "ctrl+alt+space"}), 0);
    ASSERT_TRUE(recording()) << log.text().toStdString();
    rig->streams.post(chunkMessage(1));
    // The library drops a repeat of one direction within 300 ms.
    QTest::qWait(400);
    ASSERT_EQ(desktop.xdotool({"key", "ctrl+alt+space"}), 0);
    expectPastedTheDictation();
}

}  // namespace

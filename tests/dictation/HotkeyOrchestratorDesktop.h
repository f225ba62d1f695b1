#pragma once

// The hotkey end to end, shared by the cases with scripted and with real
// capture: the real libfalcon on a desktop of its own (keys by xdotool),
// registered by the registration gate, the hotkey service and the real
// overlay service on a window channel whose shell side records every call,
// and the real orchestrator over the stream controller rig with a scripted
// recogniser in its engine worker. The recogniser notes what audio reached
// it and gives one final at the end of the stream.
#include "DesktopSession.h"
#include "OrchestratorRig.h"
#include "core/enums/Enums.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace varnel {
class AutoPasteService;
class HotkeyService;
class LinuxHotkey;
class OverlayService;
class SettingsService;
}  // namespace varnel

namespace varnel::test {

class HotkeyOrchestratorDesktop : public ::testing::Test {
protected:
    // The text the scripted recogniser finals at the end of every stream.
    static const QString kSpoken;

    explicit HotkeyOrchestratorDesktop(RigCapture capture);
    ~HotkeyOrchestratorDesktop() override;
    void SetUp() override;
    void TearDown() override;

    // Stores the mode and runs the registration gate over the real port.
    bool registerIn(HotkeyActivationMode mode);
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000);
    // Until the orchestrator records and the level bars are fed.
    bool recording();
    // The shell was handed exactly one paste, after the pill showed, with
    // the orchestrator's own result, which holds the scripted final.
    void expectPastedTheDictation();

    // What reached the recogniser in its engine worker (its thread writes).
    struct Heard {
        std::atomic<int> chunks{0};
        std::atomic<long long> samples{0};
        // Samples of at least 0.01 in magnitude (a played sound, not silence).
        std::atomic<long long> loudSamples{0};
    };

    RigCapture capture;
    UserDirsSandbox sandbox;
    DesktopSession desktop;
    EnvGuard env;
    LogCapture log;
    QTemporaryDir runtime;
    QStringList shell;
    QList<QVariantMap> pastes;
    std::shared_ptr<Heard> heard = std::make_shared<Heard>();
    std::shared_ptr<ScriptedSttEngineScript> script = std::make_shared<ScriptedSttEngineScript>();
    std::unique_ptr<OrchestratorRig> rig;
    std::shared_ptr<SettingsService> settings;
    std::shared_ptr<AutoPasteService> autoPaste;
    std::shared_ptr<OverlayService> overlay;
    std::shared_ptr<LinuxHotkey> port;
    std::shared_ptr<HotkeyService> service;
};

}  // namespace varnel::test

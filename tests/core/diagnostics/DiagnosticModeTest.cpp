#include "core/Async.h"
#include "core/WorkerPort.h"
#include "core/diagnostics/DiagnosticConfig.h"
#include "core/diagnostics/DiagnosticMode.h"
#include "core/diagnostics/DiagnosticPipeline.h"
#include "core/Errors.h"
#include "core/settings/PreferencesStore.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Stand-ins of the pipeline parts the diagnostic mode reaches: a capture
// worker that cuts fixed windows, the audio engine that tells it, the whisper
// adapter, and the stream controller over them.
void captureWorker(WorkerContext& ctx) {
    while (auto m = ctx.receive()) {
        if (m->value("cmd") != "set_diagnostic_mode") continue;
        const bool on = m->value("enabled").toBool();
        const int ms = m->value("windowMs").toInt();
        // The sample count assumes 16 samples per millisecond, so a 3000 ms window gives 3000 * 16
        // = 48000. With the mode off it is 0, yet the window length is still echoed.
        ctx.post({{"type", "diagnostic"}, {"enabled", on}, {"windowMs", ms}, {"samples", on ? ms * 16 : 0},
                  {"line", DiagnosticMode::fixedWindowLine(on, ms)}});
    }
}

struct StandInAudioEngine {
    WorkerPort* port = nullptr;  // not open yet: nothing is sent
    void setDiagnosticMode(bool enabled, int windowMs) {
        if (port) port->send(DiagnosticMode::workerMessage(enabled, windowMs));
    }
};

struct StandInWhisperAdapter {
    bool rawMode = false;
};

// Takes the place of the real controller behind the DiagnosticPipeline interface. Both pointers
// are non-owning and may be null, in which case the matching switch is silently dropped.
struct StandInStreamController : DiagnosticPipeline {
    StandInAudioEngine* engine = nullptr;
    StandInWhisperAdapter* whisper = nullptr;  // null while another engine is active
    bool bypassVadEndSegment = false;
    int calls = 0;
    void setFixedWindowMode(bool enabled, int windowMs) override {
        ++calls;
        if (engine) engine->setDiagnosticMode(enabled, windowMs);
    }
    void setBypassVadEndSegment(bool bypass) override { bypassVadEndSegment = bypass; }
    void setWhisperRawMode(bool raw) override {
        if (whisper) whisper->rawMode = raw;
    }
};

class DiagnosticModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = PreferencesStore::openDefault();
        port = WorkerPort::spawn("capture", captureWorker);
        QObject::connect(port.get(), &WorkerPort::message, [this](const QVariantMap& m) { received << m; });
        engine.port = port.get();
        controller.engine = &engine;
        controller.whisper = &whisper;
        mode = std::make_unique<DiagnosticMode>(store, &controller);
    }
    void TearDown() override {
        // Closing makes the worker's receive loop end, and the bounded join keeps a hung worker
        // from blocking the test run.
        port->close();
        port->join(2000);
    }
    QVariantMap nextWorkerReply() {
        QElapsedTimer t;
        // Signals from the worker need a running event loop, so events are pumped here for up to 3
        // seconds. A timeout yields an empty map; otherwise the oldest reply is removed, so
        // successive calls walk through the replies in order.
        t.start();
        while (received.isEmpty() && t.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return received.isEmpty() ? QVariantMap() : received.takeFirst();
    }

    // Declared first, so it exists before SetUp opens the store and is destroyed after all the
    // other members.
    UserDirsSandbox sandbox;
    std::shared_ptr<PreferencesStore> store;
    std::unique_ptr<WorkerPort> port;
    QList<QVariantMap> received;
    StandInAudioEngine engine;
    StandInWhisperAdapter whisper;
    StandInStreamController controller;
    // Declared last, so it is destroyed before the controller it points to.
    std::unique_ptr<DiagnosticMode> mode;
};

TEST(DiagnosticConfigTest, JsonTextFormAndCopies) {
    const DiagnosticConfig defaults;
    EXPECT_EQ(defaults.toJsonText(), QStringLiteral(R"({"enabled":false,"bypassVad":false,"bypassGuard":false,)"
                                                    R"("bypassStabilizer":false,"fixedWindowMs":5000,"logTimings":false})"));
    // The text form inverts the flags: bypassVad=false prints as vad=on, and true prints as
    // vad=bypass.
    EXPECT_EQ(defaults.toString(),
              QStringLiteral("DiagnosticConfig(enabled=false, vad=on, guard=on, stabilizer=on, window=5000ms, timings=false)"));
    // The arguments follow the field order: enabled, bypassVad, bypassGuard, bypassStabilizer,
    // fixedWindowMs, logTimings. A nullopt or omitted argument keeps the current value, which is
    // why guard stays on here.
    const DiagnosticConfig c = defaults.copyWith(true, true, std::nullopt, true, 3000);
    EXPECT_EQ(c.toString(),
              QStringLiteral("DiagnosticConfig(enabled=true, vad=bypass, guard=on, stabilizer=bypass, window=3000ms, timings=false)"));
    EXPECT_EQ(DiagnosticConfig::fromJsonText(c.toJsonText()), c);
    EXPECT_EQ(DiagnosticConfig::fromJsonText(R"({"enabled":true})"), defaults.copyWith(true));

    // Missing fields take defaults, but a wrong shape is an error: a non-object, a number for a
    // flag, a string or a fraction for the window, and broken syntax must all throw.
    for (const char* bad : {"[]", "\"text\"", "{\"enabled\":1}", "{\"fixedWindowMs\":\"5000\"}",
                            "{\"fixedWindowMs\":2.5}", "{broken"}) {
        EXPECT_THROW(DiagnosticConfig::fromJsonText(QString::fromLatin1(bad)), ArgumentError) << bad;
    }
}

TEST_F(DiagnosticModeTest, OnlyEnabledBypassesNothing) {
    LogCapture log;
    mode->apply(DiagnosticConfig::fromJsonText(R"({"enabled":true})"));
    const QVariantMap reply = nextWorkerReply();
    // The worker's flag is false although the mode is enabled, because the fixed window also needs
    // bypassVad.
    EXPECT_EQ(reply.value("enabled"), false);
    EXPECT_EQ(reply.value("windowMs"), 5000);
    EXPECT_FALSE(controller.bypassVadEndSegment);
    EXPECT_FALSE(whisper.rawMode);
    EXPECT_EQ(log.lines, QStringList{"[diagnostic] Pipeline configured: fixedWindow=off, guard=on, stabilizer=on"});
}

TEST_F(DiagnosticModeTest, BypassesActOnlyWhileEnabled) {
    mode->apply(DiagnosticConfig{}.copyWith(false, true, true, true));
    QVariantMap reply = nextWorkerReply();
    EXPECT_EQ(reply.value("enabled"), false);
    EXPECT_EQ(reply.value("windowMs"), 5000);
    EXPECT_FALSE(controller.bypassVadEndSegment);
    EXPECT_FALSE(whisper.rawMode);

    LogCapture log;
    mode->apply(DiagnosticConfig{}.copyWith(true, true, true, false, 3000));
    reply = nextWorkerReply();
    EXPECT_EQ(reply.value("enabled"), true);
    EXPECT_EQ(reply.value("samples"), 48000);
    EXPECT_EQ(reply.value("line"), QStringLiteral("[chunk_emitter] Fixed window mode: ON, window=3000ms (48000 samples)"));
    EXPECT_TRUE(controller.bypassVadEndSegment);
    EXPECT_TRUE(whisper.rawMode);
    EXPECT_EQ(log.lines, QStringList{"[diagnostic] Pipeline configured: fixedWindow=3000ms, guard=bypassed, stabilizer=on"});

    // Turning enabled off resets every pipeline switch.
    mode->apply(DiagnosticConfig{}.copyWith(false, true, true, true, 3000));
    reply = nextWorkerReply();
    EXPECT_EQ(reply.value("enabled"), false);
    EXPECT_FALSE(controller.bypassVadEndSegment);
    EXPECT_FALSE(whisper.rawMode);
}

TEST_F(DiagnosticModeTest, GuardBypassLeavesOtherEnginesAlone) {
    // With no whisper adapter attached, the log below still reports guard=bypassed: it reflects
    // the configuration, not whether an adapter took the switch.
    controller.whisper = nullptr;
    LogCapture log;
    mode->apply(DiagnosticConfig{}.copyWith(true, std::nullopt, true));
    EXPECT_FALSE(whisper.rawMode);
    EXPECT_EQ(log.lines, QStringList{"[diagnostic] Pipeline configured: fixedWindow=off, guard=bypassed, stabilizer=on"});
    // Before the capture worker's port is open nothing is sent.
    engine.port = nullptr;
    mode->apply(DiagnosticConfig{}.copyWith(true, true));
    // Had the second apply been sent, its reply with window 5000 would come before this marker's
    // 1234. Reading 5000 and then 1234 therefore shows that just the first one got through.
    port->send(DiagnosticMode::workerMessage(true, 1234));  // a marker behind anything sent before
    EXPECT_EQ(nextWorkerReply().value("windowMs"), 5000) << "the first apply reached the worker";
    EXPECT_EQ(nextWorkerReply().value("windowMs"), 1234) << "the second one did not";
}

TEST_F(DiagnosticModeTest, ChangesAreSavedLoadedAndNotified) {
    int notified = 0;
    QObject::connect(mode.get(), &DiagnosticMode::changed, [&] { ++notified; });
    LogCapture log;
    const DiagnosticConfig c = DiagnosticConfig{}.copyWith(true, true, std::nullopt, std::nullopt, 4000, true);
    awaitFuture(mode->setConfig(c));
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(log.lines.first(), "[diagnostic] Config changed: " + c.toString());
    EXPECT_EQ(store->getString("diagnostic_config"), c.toJsonText());

    // The window slider while dragging: applied, not saved.
    awaitFuture(mode->setConfig(c.copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt, 6000), false));
    // Listeners are notified even when saving is skipped. The live window is now 6000, while the
    // store still holds the text with 4000.
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(store->getString("diagnostic_config"), c.toJsonText());

    // A failing save keeps the new configuration for the run.
    store->setWriteHookForTesting([](const QString&) { return false; });
    // The hook makes the write fail, yet the future must complete without throwing; the failure
    // appears in the log alone.
    awaitFuture(mode->setConfig(DiagnosticConfig{}));
    EXPECT_TRUE(log.has("[diagnostic] Failed to save config: "));
    EXPECT_EQ(mode->config(), DiagnosticConfig{});
    // Writes must work again for the setString further down.
    store->setWriteHookForTesting({});

    log.clear();
    DiagnosticMode loaded(PreferencesStore::openDefault(), &controller);
    awaitFuture(loaded.load());
    // Getting c back shows that neither the unsaved 6000 ms window nor the failed save of the
    // defaults reached the store.
    EXPECT_EQ(loaded.config(), c);
    EXPECT_EQ(log.lines, QStringList{"[diagnostic] Config loaded: " + c.toString()});

    log.clear();
    loaded.onRecordingStart();
    EXPECT_EQ(log.lines.value(0), QStringLiteral("[diagnostic] Recording in RAW mode (vad=bypass, guard=on, stabilizer=on, window=4000ms)"));
    EXPECT_EQ(log.lines.value(1), QStringLiteral("[diagnostic] Pipeline configured: fixedWindow=4000ms, guard=on, stabilizer=on"));

    // Valid JSON with a wrongly typed flag, written straight to the store to bypass
    // DiagnosticMode. Loading it must log one failure and fall back to the defaults instead of
    // throwing.
    ASSERT_TRUE(awaitFuture(store->setString("diagnostic_config", R"({"enabled":"yes"})")));
    log.clear();
    DiagnosticMode broken(store, &controller);
    awaitFuture(broken.load());
    EXPECT_EQ(broken.config(), DiagnosticConfig{});
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].startsWith("[diagnostic] Failed to load config: "));
    log.clear();
    broken.onRecordingStart();
    EXPECT_TRUE(log.lines.isEmpty()) << "disabled: no RAW line, nothing applied";
}

}  // namespace

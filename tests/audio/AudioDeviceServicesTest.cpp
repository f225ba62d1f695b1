// The main loop's device services over libosprey: the bindings and their
// optional groups, the decoding of the device list and capability mask, and
// the input volume with its change notice — over the real library on the
// PulseAudio fixture and over the stand-in library that lacks the groups.
#include "AudioTestSupport.h"

#include "audio/AudioBindings.h"
#include "audio/AudioCapabilities.h"
#include "audio/AudioDeviceInfo.h"
#include "audio/FfiAudioDevice.h"
#include "audio/FfiAudioMeter.h"
#include "audio/FfiAudioMeterProbe.h"
#include "audio/FfiAudioVolume.h"
#include "core/AppPaths.h"
#include "core/ServiceLocator.h"
#include "platform/linux/LinuxAudioDevice.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "support/LogCapture.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Library paths resolve under assetBase, so the same binding code runs over the staged library or
// over a stub directory, depending on the caller.
std::shared_ptr<FfiLoader> loaderAt(const QString& assetBase) {
    return std::make_shared<FfiLoader>(std::make_shared<LinuxNativeLoader>(), RuntimePathResolver::forAppPaths(assetBase));
}

// Blocks for up to 10 s and returns the trimmed standard output. The exit code is not looked at,
// so a failed command normally shows up as an empty string. The child inherits the environment of
// the moment, so PULSE_SERVER must point at the fixture when this is called.
QString pactl(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A null source loaded for one test.
struct NullSource {
    explicit NullSource(const QString& name, int channels = 2) {
        // load-module prints the new module's index, which is the handle for unloading it. It
        // stays empty if the load failed.
        index = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                       QStringLiteral("source_name=") + name, QStringLiteral("channels=%1").arg(channels)});
    }
    // Runs on an early return from a failed ASSERT as well, so the source does not leak into the
    // next test.
    ~NullSource() {
        if (!index.isEmpty()) pactl({QStringLiteral("unload-module"), index});
    }
    QString index;
};

// The ASSERT leaves only this function, and the caller carries on. As the failure is fatal and
// happens within SetUp, GoogleTest then skips the test body.
void requirePulse() {
    QProcess p;
    p.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    ASSERT_TRUE(p.waitForFinished(10000) && p.exitCode() == 0)
        << "the PulseAudio fixture does not answer — run through scripts/test or tests/fixtures/pulse/with-pulse.sh";
}

// The real library as the build stages it.
struct RealLibrary : ::testing::Test {
    void SetUp() override {
        requirePulse();
        const QString base = AppPaths::assetBaseDir();
        ASSERT_TRUE(QFile::exists(base + QStringLiteral("libs-audio/libosprey.so"))) << base.toStdString();
        loader = loaderAt(base);
        bindings = std::make_shared<AudioBindings>(*loader);
    }
    // Declared first, so it is built before the bindings and destroyed after them. What they print
    // while binding is therefore caught, and a test can check that no warning appeared.
    LogCapture log;
    std::shared_ptr<FfiLoader> loader;
    std::shared_ptr<AudioBindings> bindings;
};

TEST(AudioDeviceDecoding, EntriesDecodeWithTheirDefaults) {
    struct Case {
        QVariantMap map;
        QString text;
    };
    // The rows cover each fallback: no name gives "unknown", no id gives an empty one, no
    // isDefault gives false, and a missing or unrecognised kind such as "speaker" gives input.
    // Comparing the text checks all four fields at once.
    const QList<Case> cases = {
        {{{"id", "PulseAudio:usb"}, {"name", "USB Mic"}, {"kind", "input"}, {"isDefault", true}},
         "AudioDeviceInfo(id=PulseAudio:usb, name=USB Mic, kind=input, default=true)"},
        {{{"id", "x"}, {"name", "Speakers"}, {"kind", "speaker"}},
         "AudioDeviceInfo(id=x, name=Speakers, kind=input, default=false)"},
        {{{"id", "m"}, {"kind", "monitor"}}, "AudioDeviceInfo(id=m, name=unknown, kind=monitor, default=false)"},
        {{{"kind", "loopback"}, {"name", "Loop"}}, "AudioDeviceInfo(id=, name=Loop, kind=loopback, default=false)"},
        {{{"kind", "output"}, {"name", "Out"}}, "AudioDeviceInfo(id=, name=Out, kind=output, default=false)"},
        {{}, "AudioDeviceInfo(id=, name=unknown, kind=input, default=false)"},
    };
    for (const Case& c : cases) EXPECT_EQ(AudioDeviceInfo::fromMap(c.map).toString(), c.text);
}

// Bit 2 is the microphone and bit 8 voice isolation, while bits 1 and 4 carry enumeration and
// loopback. So 5 = 4 + 1 has everything that 7 has except the microphone.
TEST(AudioDeviceDecoding, CapabilityMaskBits) {
    const QList<std::pair<int, QString>> cases = {
        {7, "AudioCapabilities(deviceEnum=true, mic=true, systemLoopback=true, voiceIsolationNative=false)"},
        {0, "AudioCapabilities(deviceEnum=false, mic=false, systemLoopback=false, voiceIsolationNative=false)"},
        {8, "AudioCapabilities(deviceEnum=false, mic=false, systemLoopback=false, voiceIsolationNative=true)"},
        {5, "AudioCapabilities(deviceEnum=true, mic=false, systemLoopback=true, voiceIsolationNative=false)"},
    };
    for (const auto& [mask, text] : cases) EXPECT_EQ(AudioCapabilities::fromMask(mask).toString(), text) << mask;
}

TEST_F(RealLibrary, EveryGroupBindsAndTheDevicesAreTheServersSources) {
    EXPECT_TRUE(bindings->hasDevices());
    EXPECT_TRUE(bindings->hasMeter());
    EXPECT_TRUE(bindings->hasVolume());
    EXPECT_NE(bindings->resample, nullptr);
    // A group that fails to bind logs a line with this prefix, so silence here confirms the checks
    // above.
    EXPECT_FALSE(log.has(QStringLiteral("[audio_bindings]")));

    FfiAudioDevice devices(bindings);
    const QList<AudioDeviceInfo> list = devices.listDevices();
    // Fatal, because the next check indexes the list. Both entries are monitors of the fixture's
    // sinks: the test microphone is itself the monitor of a sink that tones can be played into.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1], AudioDeviceInfo(QStringLiteral("PulseAudio:varnel_mic.monitor"),
                                       QStringLiteral("Monitor of VarnelMicFeed"), AudioDeviceKind::monitor, true));
    EXPECT_TRUE(log.has(QStringLiteral("[FfiAudioDevice] listDevices: 2 устройств")));

    const AudioCapabilities caps = devices.capabilities();
    EXPECT_EQ(caps, AudioCapabilities::fromMask(7));
    EXPECT_TRUE(log.has(QStringLiteral(
        "[FfiAudioDevice] capabilities=0x7 AudioCapabilities(deviceEnum=true, mic=true, systemLoopback=true, "
        "voiceIsolationNative=false)")));
}

// The platform's device port lists the sources through the registered
// bindings; without a bindable library it lists nothing and reports nothing.
TEST_F(RealLibrary, TheDevicePortForwardsTheListAndCapabilities) {
    // The locator is shared by the whole process, so whatever an earlier test registered is
    // cleared first.
    ServiceLocator::resetForTesting();
    ServiceLocator::registerInstance<AudioBindings>(bindings);
    LinuxAudioDevice port;
    const QList<AudioDeviceInfo> list = port.listInputDevices().result();
    // Done before the assertions, so that a fatal one cannot leave these bindings registered for
    // later tests. The unbound port below also needs the locator empty.
    ServiceLocator::resetForTesting();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0], AudioDeviceInfo(QStringLiteral("PulseAudio:varnel_out.monitor"), QStringLiteral("Monitor of VarnelOut"),
                                       AudioDeviceKind::monitor, false));
    EXPECT_TRUE(list[1].isDefault());
    // The locator is already empty here, so the port has to answer from what it obtained while the
    // bindings were registered.
    EXPECT_EQ(port.capabilities(), AudioCapabilities::fromMask(7));

    LinuxAudioDevice unbound;  // nothing registered now
    EXPECT_TRUE(unbound.listInputDevices().result().isEmpty());
    // The fallback is a default-constructed value, not an error.
    EXPECT_EQ(unbound.capabilities(), AudioCapabilities());
    EXPECT_TRUE(log.has(QStringLiteral("[LinuxAudioDevice] аудио-библиотека недоступна: ")));
}

TEST_F(RealLibrary, VolumeIsClampedAndAnExternalChangeIsReportedOnceAtThePoll) {
    NullSource src(QStringLiteral("varnel_t_svc"));
    ASSERT_FALSE(src.index.isEmpty());
    const QString id = QStringLiteral("PulseAudio:varnel_t_svc");
    FfiAudioVolume volume(bindings);

    // Out-of-range values are clamped to 0..1 before they reach the library: 1.4 is logged as
    // vol=1 and -3.0 reads back as 0.
    volume.setInputVolume(id, 1.4);
    EXPECT_TRUE(log.has(QStringLiteral("[FfiAudioVolume] setInputVolume(PulseAudio:varnel_t_svc) vol=1 rc=0")));
    EXPECT_NEAR(volume.getInputVolume(id), 1.0, 0.002);
    volume.setInputVolume(id, -3.0);
    // This leaves 0 as the last known volume, the starting point of the "0 → 0.39999" line
    // expected below.
    EXPECT_NEAR(volume.getInputVolume(id), 0.0, 0.002);

    // Connecting the spy is what counts as the first listener.
    QSignalSpy changed(&volume, &FfiAudioVolume::changed);
    EXPECT_TRUE(volume.polling()) << "the first listener starts the poll";
    // Polling by hand keeps the counts exact: no event loop runs between these steps, so the timer
    // cannot slip in a poll of its own.
    volume.pollExternalChanges();
    EXPECT_EQ(changed.count(), 0) << "nothing moved";
    pactl({QStringLiteral("set-source-volume"), QStringLiteral("varnel_t_svc"), QStringLiteral("40%")});
    volume.pollExternalChanges();
    EXPECT_EQ(changed.count(), 1);
    // 40% is 26214/65536 of the range.
    EXPECT_EQ(log.count(QStringLiteral("[FfiAudioVolume] volume changed externally: deviceId=PulseAudio:varnel_t_svc 0 → 0.39999")), 1)
        << log.matching(QStringLiteral("changed externally")).join(u'\n').toStdString();
    // The 40% was remembered by the previous poll, so a second look at the same value must stay
    // silent.
    volume.pollExternalChanges();
    EXPECT_EQ(changed.count(), 1);

    // The timer's own poll finds the next change.
    pactl({QStringLiteral("set-source-volume"), QStringLiteral("varnel_t_svc"), QStringLiteral("70%")});
    // wait() spins the event loop, which lets the timer fire.
    EXPECT_TRUE(changed.wait(3000));
}

TEST_F(RealLibrary, AnUnreadableVolumeIsZeroAndNeverRemembered) {
    FfiAudioVolume volume(bindings);
    QSignalSpy changed(&volume, &FfiAudioVolume::changed);
    // Loaded while PULSE_SERVER is still good; pactl could not reach the fixture after the switch
    // below.
    NullSource src(QStringLiteral("varnel_t_gone"));
    const QString id = QStringLiteral("PulseAudio:varnel_t_gone");
    {
        qputenv("PULSE_SERVER", "unix:/tmp/varnel-no-such-pulse-socket");
        const QByteArray restore = qgetenv("VARNEL_PULSE_DIR");
        // A non-fatal check, so the line that restores the server address runs even if it fails.
        EXPECT_EQ(volume.getInputVolume(id), 0.0);
        // Must come before the next pactl call and before the source's destructor, as both reach
        // the server through this variable.
        qputenv("PULSE_SERVER", "unix:" + restore + "/native");
    }
    EXPECT_TRUE(log.has(QStringLiteral("[FfiAudioVolume] getInputVolume(PulseAudio:varnel_t_gone) → -1 (read-only/недоступно) → 0.0")));
    pactl({QStringLiteral("set-source-volume"), QStringLiteral("varnel_t_gone"), QStringLiteral("20%")});
    // Had the failed read been stored as 0.0, the 20% set meanwhile would look like a change and
    // raise the signal. No signal shows that nothing was stored.
    volume.pollExternalChanges();
    EXPECT_EQ(changed.count(), 0);
}

// Counts the capture streams open on the server, one per output line. Empty parts are skipped,
// since splitting empty output would otherwise count as one. Other clients' streams are included,
// so callers compare with an earlier count.
int sourceOutputs() {
    return pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")})
        .split(u'\n', Qt::SkipEmptyParts)
        .size();
}

// Levels of a probe while a half-scale tone plays into the fixture's mic feed.
TEST_F(RealLibrary, AProbeStartsAtItsFirstListenerAndReportsTheLevels) {
    FfiAudioMeter meter(bindings);
    const int before = sourceOutputs();
    std::unique_ptr<AudioMeterProbe> probe(meter.openProbe(QStringLiteral("PulseAudio:varnel_mic.monitor")));
    EXPECT_EQ(meter.openProbes(), 1);
    // Gives a stream that started too early time to show up on the server.
    QTest::qWait(150);
    EXPECT_EQ(sourceOutputs(), before) << "nothing may run before a listener";

    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"), {"-n", "-r", "48000", "-c", "1", "-b", "16", wav, "synth", "3",
                                                        "sine", "1000", "vol", "0.5"}),
              0);
    QList<std::pair<double, double>> levels;
    // This connection starts the capture, and it is made before the tone so that the meter is
    // already running when the sound arrives.
    QObject::connect(probe.get(), &AudioMeterProbe::level, [&](double peak, double rms) { levels << std::pair{peak, rms}; });
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=varnel_mic"), wav});
    // The first reports may be silence from before the player started. Waiting for 40 of them and
    // an RMS above 0.3 makes sure the tone itself is being measured.
    ASSERT_TRUE(QTest::qWaitFor([&] { return levels.size() >= 40 && levels.last().second > 0.3; }, 8000))
        << levels.size();
    EXPECT_NEAR(levels.last().first, 0.5, 0.02);
    // The RMS of a sine is its peak divided by √2: 0.5 / 1.414 ≈ 0.354.
    EXPECT_NEAR(levels.last().second, 0.354, 0.02);
    EXPECT_EQ(sourceOutputs(), before + 1);

    // The meter_close line is written to stderr, so it is caught there rather than through the log
    // capture.
    testing::internal::CaptureStderr();
    probe->close();
    const std::string closing = testing::internal::GetCapturedStderr();
    EXPECT_NE(closing.find("[audio_wrapper] meter_close"), std::string::npos) << closing;
    EXPECT_EQ(meter.openProbes(), 0);
    EXPECT_TRUE(log.has(QStringLiteral("[FfiAudioMeter] probe closed deviceId=PulseAudio:varnel_mic.monitor")));
    const int seen = levels.size();
    // Runs the event loop, so a level still queued or sent late would be delivered and counted.
    QTest::qWait(100);
    EXPECT_EQ(levels.size(), seen) << "levels after close";
    player.kill();
    player.waitForFinished();
}

TEST_F(RealLibrary, TwoProbesRunAtOnceAndAnUnopenableDeviceStaysSilent) {
    FfiAudioMeter meter(bindings);
    std::unique_ptr<AudioMeterProbe> a(meter.openProbe(QStringLiteral("PulseAudio:varnel_mic.monitor")));
    std::unique_ptr<AudioMeterProbe> b(meter.openProbe(QStringLiteral("PulseAudio:varnel_out.monitor")));
    int na = 0, nb = 0;
    QObject::connect(a.get(), &AudioMeterProbe::level, [&](double, double) { ++na; });
    QObject::connect(b.get(), &AudioMeterProbe::level, [&](double, double) { ++nb; });
    // No tone is needed, because a probe reports levels for silence too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return na >= 5 && nb >= 5; }, 5000)) << na << " " << nb;
    EXPECT_EQ(meter.openProbes(), 2);
    b.reset();  // destruction closes too
    EXPECT_EQ(meter.openProbes(), 1);

    // No server: the meter's ALSA default cannot open, so the probe says nothing.
    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/tmp/varnel-no-such-pulse-socket");
    std::unique_ptr<AudioMeterProbe> dead(meter.openProbe(QString()));
    int nd = 0;
    // The probe starts here, so the false server address has to stay in place from before this
    // line until the wait is over.
    QObject::connect(dead.get(), &AudioMeterProbe::level, [&](double, double) { ++nd; });
    QTest::qWait(400);
    qputenv("PULSE_SERVER", server);
    EXPECT_EQ(nd, 0);
    // Closing must also work for a probe whose device never opened.
    dead->close();
}

TEST(AudioBindingsGroups, AnOlderLibraryKeepsRunningWithItsMissingGroupsEmpty) {
    StubAssets assets(QStringLiteral("split"));
    LogCapture log;
    auto loader = loaderAt(assets.base());
    auto bindings = std::make_shared<AudioBindings>(*loader);
    // The core functions are there, so construction succeeds; only the optional groups below are
    // missing.
    EXPECT_NE(bindings->init, nullptr);
    for (const char* line : {"[audio_bindings] WARN: аудио-ядро (enum/capabilities) недоступно: ",
                             "[audio_bindings] meter функции недоступны (старая .so): ",
                             "[audio_bindings] volume функции недоступны (старая .so): "})
        EXPECT_EQ(log.count(QString::fromUtf8(line)), 1) << line;
    // Functions of a missing group stay null, and the services built on the bindings check for
    // that before calling. Each then logs the reason and returns an empty or zero result.
    EXPECT_FALSE(bindings->hasDevices());
    EXPECT_EQ(bindings->capabilities, nullptr);
    EXPECT_EQ(bindings->freeText, nullptr);
    EXPECT_FALSE(bindings->hasMeter());
    EXPECT_FALSE(bindings->hasVolume());

    FfiAudioDevice devices(bindings);
    EXPECT_TRUE(devices.listDevices().isEmpty());
    EXPECT_TRUE(log.has(QStringLiteral("[FfiAudioDevice] listDevices: enum недоступен (старая .so)")));
    EXPECT_EQ(devices.capabilities(), AudioCapabilities());
    EXPECT_TRUE(log.has(QStringLiteral("[FfiAudioDevice] capabilities: нативная функция недоступна")));

    FfiAudioVolume volume(bindings);
    EXPECT_EQ(volume.getInputVolume(QString()), 0.0);
    volume.setInputVolume(QString(), 0.5);
    EXPECT_TRUE(log.has(QStringLiteral("[FfiAudioVolume] volume недоступен — setInputVolume no-op")));

    FfiAudioMeter meter(bindings);
    std::unique_ptr<AudioMeterProbe> probe(meter.openProbe(QString()));
    EXPECT_TRUE(log.has(QStringLiteral("[FfiAudioMeter] meter недоступен (старая .dylib/.dll) — empty stream")));
    // A probe without a meter behind it is not counted as open.
    EXPECT_EQ(meter.openProbes(), 0);
}

TEST(AudioBindingsGroups, EachMissingGroupIsReportedOnceAndTheOthersWork) {
    const QString devicesLine = QStringLiteral("[audio_bindings] WARN: аудио-ядро (enum/capabilities) недоступно: ");
    const QString meterLine = QStringLiteral("[audio_bindings] meter функции недоступны (старая .so): ");
    const QString volumeLine = QStringLiteral("[audio_bindings] volume функции недоступны (старая .so): ");
    struct Case {
        const char* variant;
        bool devices, meter, volume;
    };
    // Without wrapper_audio_free_text the list could not be released, so the
    // whole device group goes with it.
    for (const Case& c : {Case{"no_meter", true, false, true}, Case{"no_free_text", false, true, true},
                          Case{"no_volume", true, true, false}}) {
        SCOPED_TRACE(c.variant);
        StubAssets assets(QString::fromLatin1(c.variant));
        // Has to exist before the bindings, which log their missing groups during construction.
        LogCapture log;
        // The loader is a temporary that is gone after this statement, so the bindings have to
        // work without it from here on.
        auto bindings = std::make_shared<AudioBindings>(*loaderAt(assets.base()));
        EXPECT_EQ(log.count(devicesLine), c.devices ? 0 : 1);
        EXPECT_EQ(log.count(meterLine), c.meter ? 0 : 1);
        EXPECT_EQ(log.count(volumeLine), c.volume ? 0 : 1);

        FfiAudioDevice devices(bindings);
        const QList<AudioDeviceInfo> list = devices.listDevices();
        if (c.devices) {
            // Fatal, as the entry is indexed next.
            ASSERT_EQ(list.size(), 1);
            EXPECT_EQ(list[0].id(), QStringLiteral("PulseAudio:stub_mic"));
            EXPECT_TRUE(list[0].isDefault());
            EXPECT_TRUE(devices.capabilities().mic);
        } else {
            EXPECT_TRUE(list.isEmpty());
            EXPECT_EQ(devices.capabilities(), AudioCapabilities());
        }

        // Fatal, because the block below calls the function pointers directly, and they are null
        // when the group is absent.
        ASSERT_EQ(bindings->hasMeter(), c.meter);
        if (c.meter) {
            void* meter = bindings->meterOpen(nullptr);
            float peak = 0.0f, rms = 0.0f;
            // A return of 0 means the read succeeded and both outputs were filled; the stub
            // reports a fixed peak of 0.5.
            EXPECT_EQ(bindings->meterRead(meter, &peak, &rms), 0);
            EXPECT_FLOAT_EQ(peak, 0.5f);
            bindings->meterClose(meter);
        }
        FfiAudioVolume volume(bindings);
        // 0.25 is the stub's own volume and 0.0 the fallback, so the two outcomes cannot be
        // confused.
        EXPECT_DOUBLE_EQ(volume.getInputVolume(QString()), c.volume ? 0.25 : 0.0);
    }
}

TEST(AudioBindingsGroups, WithoutTheLibraryTheConstructionFails) {
    // The false leaves the library file out of the stub directory. Unlike a missing group, which
    // only costs its own features, a missing library makes the constructor throw. The test does
    // not tie callers to an exception type.
    StubAssets assets(QStringLiteral("split"), false);
    auto loader = loaderAt(assets.base());
    EXPECT_ANY_THROW(AudioBindings{*loader});
}

}  // namespace

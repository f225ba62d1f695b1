// The AUDIO section's input device picker and microphone sensitivity in real
// windows on the screens' desktop: over scripted ports on a manual clock
// (the meter table, the labels, the slider's timings, the pause during a
// dictation of the real orchestrator, overlapping refreshes, a failing
// listing), and over the real ports of the audio library on the PulseAudio
// fixture with two input sources. Pictures in build/artifacts/screens/.
#include "../ManualUiClock.h"
#include "../ScreensDesktop.h"
#include "ScriptedAudioPorts.h"
#include "OrchestratorRig.h"
#include "audio/AudioBindings.h"
#include "audio/FfiAudioVolume.h"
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
#include "screens/kit/DsDialog.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/ProgressRing.h"
#include "screens/settings/DeviceLevelBar.h"
#include "screens/settings/InputDeviceEntry.h"
#include "screens/settings/InputDevicePicker.h"
#include "screens/settings/MicLevelBar.h"
#include "screens/settings/MicSensitivitySection.h"
#include "screens/settings/SettingsOptionRow.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMetaMethod>
#include <QProcess>
#include <QPromise>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

#include <deque>
#include <random>

using namespace varnel;
using namespace varnel::test;

namespace {

// The ids have the shape the picker works with: before a listing, a label is the id cut at its
// first dot, so this one would show as "PulseAudio:alsa_input".
const AudioDeviceInfo kDeskMic(QStringLiteral("PulseAudio:alsa_input.usb-desk.mono"), QStringLiteral("Desk Microphone"),
                               AudioDeviceKind::input, true);
const AudioDeviceInfo kHeadset(QStringLiteral("PulseAudio:bluez_input.headset"), QStringLiteral("Headset"),
                               AudioDeviceKind::input, false);
// A monitor among the scripted devices lets the tests see the picker filter by kind: it is listed
// by the port but must not reach the picker's list.
const AudioDeviceInfo kSpeakersMonitor(QStringLiteral("PulseAudio:alsa_output.speakers.monitor"), QStringLiteral("Monitor of Speakers"),
                                       AudioDeviceKind::monitor, false);

// Common ground of the tests: a real orchestrator, a real window and scripted ports on one manual
// clock. A test fills the ports, adds its widget to the column, calls showWindow() and then moves
// the clock by hand. The widgets are children of the window, so TearDown() ends them while the
// clock, the rig and the ports they use are still alive.
class AudioInputDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        const QString folder = sandbox.path(QStringLiteral("rig"));
        ASSERT_TRUE(QDir().mkpath(folder));
        rig = std::make_unique<OrchestratorRig>(folder);
        rig->attach(std::make_shared<ScriptedSttEngineScript>());
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("audio-input-window"));
        // The selector names the window's object name, so the dark background stays on the window
        // and is not inherited as a style by the widgets under test.
        window->setStyleSheet(QStringLiteral("#audio-input-window { background: #0E0E10; }"));
        window->resize(620, 360);
        column = new QVBoxLayout(window.get());
        column->setContentsMargins(24, 24, 24, 24);
    }
    void TearDown() override {
        // The window goes first and the events are settled after it, so work its widgets left
        // behind runs while the fixture's members still exist.
        window.reset();
        settleFor(50);
    }

    // Each call builds its own set of services over the same shared ports, so a test can replace
    // one member, as the tests with loadVolume or the real ports do, and still watch the rest
    // through the fixture.
    AudioInputServices services() {
        AudioInputServices s;
        s.devices = devices;
        s.meter = meter;
        s.volume = volume;
        s.clock = &clock;
        // The orchestrator is looked up through the rig at each call instead of being copied here.
        s.orchestrator = [this] { return rig->orchestrator; };
        // The fixed seed gives the bars' jitter the same sequence in each run. The engine sits
        // behind a shared pointer because copies of the function would otherwise each carry their
        // own state and repeat the same numbers.
        auto engine = std::make_shared<std::mt19937>(7);
        s.random = [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
        return s;
    }
    // Call it after the widgets are added: the stretch goes in last and pushes them to the top.
    // The wait for exposure matters because clicks and screen grabs work on the real window, not
    // on Qt's idea of it.
    void showWindow() {
        column->addStretch(1);
        window->show();
        ASSERT_TRUE(pumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
        settleFor(50);
    }
    // A locale set on the window spreads to its children that have none of their own, so one call
    // retranslates the row, the labels and the section together.
    void setRussian(bool russian) {
        const QLocale locale = russian ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale(QLocale::English, QLocale::UnitedStates);
        window->setLocale(locale);
        settleFor(50);
    }
    // The clock moves in n separate steps rather than one jump of n * ms, so what falls due in one
    // step is handled before the next begins. The default of 90 ms matches the section's refresh:
    // one step, one redraw.
    void ticks(int n, qint64 ms = 90) {
        for (int i = 0; i < n; ++i) clock.advanceBy(ms);
    }
    void picture(QWidget* top, const QString& name) {
        // The wait is in real time and gives the desktop a chance to paint. The manual clock does
        // not move meanwhile, so an animation stays at the point where the test stopped it.
        settleFor(250);
        EXPECT_TRUE(top->screen()->grabWindow(top->winId()).toImage().save(screensArtifactsDir() + u'/' + name));
    }
    // Returns 0 when the click was delivered, which is why callers compare it with 0.
    int click(QWidget* widget) { return clickWidgetCentre(widget); }

    UserDirsSandbox sandbox;
    ManualUiClock clock;
    std::unique_ptr<OrchestratorRig> rig;
    std::shared_ptr<ScriptedDevices> devices = std::make_shared<ScriptedDevices>();
    std::shared_ptr<ScriptedMeter> meter = std::make_shared<ScriptedMeter>();
    std::shared_ptr<ScriptedVolume> volume = std::make_shared<ScriptedVolume>();
    std::unique_ptr<QWidget> window;
    QVBoxLayout* column = nullptr;
};

// ---- the meter ----

TEST_F(AudioInputDesktop, TheMeterFollowsThePeakAndSamplesNeverRedraw) {
    // The entry without a device id is the one the section reads when it is built with
    // std::nullopt. The stored 0.8 then shows as 80.0 on the slider.
    volume->volumes.insert(QString(), 0.8);
    auto* section = new MicSensitivitySection(services(), std::nullopt, window.get());
    column->addWidget(section);
    showWindow();
    ASSERT_TRUE(pumpUntil([&] { return section->meterOpen(); }));
    ASSERT_EQ(meter->open().size(), 1);
    EXPECT_EQ(meter->open()[0]->device, QString()) << "the default device";
    EXPECT_TRUE(section->volumeLoaded());
    EXPECT_DOUBLE_EQ(section->sliderValue(), 80.0);
    EXPECT_TRUE(section->slider()->isEnabled());
    EXPECT_TRUE(section->refreshTimerRunning());
    EXPECT_TRUE(section->watchingVolume());
    EXPECT_EQ(volume->listeners(), 1) << "one listener of the change stream";

    struct Case {
        double peak;
        double minValue;
        double maxValue;
    };
    // -45 dBFS and below read as nothing, 0 dBFS as full scale with the
    // bars' jitter of 45 %.
    const Case cases[] = {{1.0, 0.45, 1.0}, {0.0056, 0.0, 0.0005}, {0.0001, 0.0, 0.0}, {0.00005, 0.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peak);
        // A sample can raise the stored peak but not lower it, so the peak of the previous case
        // must sink below the next one first; otherwise 1.0 would still stand when 0.0056 is sent.
        ticks(12);  // the stored peak falls away
        meter->open()[0]->send(c.peak);
        const int redraws = section->redraws();
        // Twenty quieter samples after the loud one: had the section kept the latest sample
        // instead of the highest, peak() would read half of c.peak below.
        for (int i = 0; i < 20; ++i) meter->open()[0]->send(c.peak / 2);
        settleFor(10);
        EXPECT_EQ(section->redraws(), redraws) << "samples only raise the stored peak";
        EXPECT_DOUBLE_EQ(section->peak(), c.peak);
        // One step of 90 ms brings exactly one redraw, although 21 samples arrived before it.
        ticks(1);
        EXPECT_EQ(section->redraws(), redraws + 1);
        for (int i = 0; i < MicSensitivitySection::kBars; ++i) {
            EXPECT_GE(section->bars()[i], c.minValue) << i;
            EXPECT_LE(section->bars()[i], c.maxValue) << i;
            // The height runs from 4 for a value of 0 to 20 for a value of 1, so the lowest bar
            // allowed at full scale, 0.45, is 16 * 0.45 + 4 = 11.2 high.
            const double h = MicLevelBar::heightFor(section->bars()[i]);
            EXPECT_GE(h, 16 * c.minValue + 4 - 1e-9);
            EXPECT_LE(h, 16 * c.maxValue + 4 + 1e-9);
        }
        for (int i = 0; i < MicSensitivitySection::kBars; ++i) EXPECT_DOUBLE_EQ(section->bar(i).value(), section->bars()[i]) << i;
        if (c.peak == 1.0) {
            clock.advanceBy(50);  // halfway through the bars' animation
            // A bar above half is white, below it white at 30 %.
            for (int i = 0; i < MicSensitivitySection::kBars; ++i) {
                // Comparing the two conditions with each other checks both directions at once:
                // bright above 0.5, and not bright at 0.5 or below.
                EXPECT_EQ(MicLevelBar::colorFor(section->bars()[i]).alphaF() > 0.99, section->bars()[i] > 0.5) << i;
            }
            setRussian(false);
            picture(window.get(), QStringLiteral("audio-sensitivity-en.png"));
            setRussian(true);
            picture(window.get(), QStringLiteral("audio-sensitivity-ru.png"));
            setRussian(false);
        }
    }
}

// A dictation closes the section's probe and its end opens a new one; the
// bars sink to the minimum within ten ticks meanwhile.
TEST_F(AudioInputDesktop, ADictationClosesTheProbeAndItsEndReopensIt) {
    auto* section = new MicSensitivitySection(services(), QStringLiteral("PulseAudio:desk"), window.get());
    column->addWidget(section);
    showWindow();
    ASSERT_TRUE(pumpUntil([&] { return section->meterOpen(); }));
    // value(0) gives a null pointer for an empty list where indexing would not be allowed, so a
    // missing probe fails the next line instead of crashing the run.
    ScriptedProbe* first = meter->open().value(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->device, QStringLiteral("PulseAudio:desk"));
    // A peak of 0.5 is about -6 dBFS, far above the -45 dBFS floor, so even the strongest jitter
    // leaves the bar clearly raised. The test needs raised bars here to show them sinking later.
    first->send(0.5);
    ticks(1);
    EXPECT_GT(section->bars()[0], 0.3);

    ASSERT_TRUE(awaitFuture(rig->orchestrator->startRecording(), 30000));
    // The section learns of the recording through the orchestrator's state, which may reach it
    // after the future has finished, so the pause is awaited separately.
    ASSERT_TRUE(pumpUntil([&] { return section->isPaused(); }));
    EXPECT_FALSE(section->meterOpen());
    EXPECT_TRUE(meter->open().isEmpty()) << "the probe is closed while recording";
    ticks(10);
    for (int i = 0; i < MicSensitivitySection::kBars; ++i) EXPECT_LE(section->bars()[i], 1e-9) << i;
    // The values are already zero; the heights follow them through an animation of 100 ms and only
    // then stand at the minimum of 4.
    clock.advanceBy(100);
    for (int i = 0; i < MicSensitivitySection::kBars; ++i) EXPECT_NEAR(section->bar(i).shownHeight(clock.nowMs()), 4.0, 1e-6) << i;

    // A refresh during the recording leaves the meter closed.
    section->setDeviceId(QStringLiteral("PulseAudio:other"));
    // The new id is kept although no probe opens. It comes into effect after the recording, when
    // the single open probe is found on "PulseAudio:other" and not on the device the section
    // started with.
    settleFor(20);
    EXPECT_FALSE(section->meterOpen());

    awaitFuture(rig->orchestrator->stopRecording(), 30000);
    // Leaving the pause and opening the probe belong together: the size check right below does not
    // pump events again.
    ASSERT_TRUE(pumpUntil([&] { return !section->isPaused(); }));
    ASSERT_EQ(meter->open().size(), 1);
    EXPECT_EQ(meter->open()[0]->device, QStringLiteral("PulseAudio:other"));
}

// ---- the slider ----

TEST_F(AudioInputDesktop, TheSliderAppliesAfterItRestsAndAtReleaseAndKeepsTheThumbWhileHeld) {
    volume->volumes.insert(QStringLiteral("PulseAudio:desk"), 0.5);
    auto* section = new MicSensitivitySection(services(), QStringLiteral("PulseAudio:desk"), window.get());
    column->addWidget(section);
    showWindow();
    ASSERT_TRUE(pumpUntil([&] { return section->volumeLoaded(); }));
    QSlider* slider = section->slider();
    // The slider counts in thousandths: a volume of 0.5 is position 500, and sliderValue() gives
    // the same as a percentage, 50.0.
    EXPECT_EQ(slider->value(), 500);

    // Marking the slider as down stands in for a held mouse button, so the timing can be driven by
    // the manual clock without real pointer moves.
    slider->setSliderDown(true);
    slider->setSliderPosition(600);
    clock.advanceBy(40);
    slider->setSliderPosition(650);
    // By now 99 ms have passed since the first move but 59 ms since the second. A delay that was
    // not restarted by the second move would have written the volume at 60 ms.
    clock.advanceBy(59);
    EXPECT_TRUE(volume->sets.isEmpty()) << "nothing while the thumb moves";
    clock.advanceBy(1);
    ASSERT_EQ(volume->sets.size(), 1) << "60 ms after the last move";
    EXPECT_EQ(volume->sets[0].first, QStringLiteral("PulseAudio:desk"));
    EXPECT_NEAR(volume->sets[0].second, 0.65, 1e-9);

    // An outside change while the thumb is held leaves it.
    volume->changeOutside(QStringLiteral("PulseAudio:desk"), 0.2);
    // The change is given time to arrive before the thumb is checked; without that the test would
    // pass simply because nothing had been delivered yet.
    settleFor(20);
    EXPECT_EQ(slider->sliderPosition(), 650);
    EXPECT_DOUBLE_EQ(section->sliderValue(), 65.0);

    // This move starts a new delay of 60 ms. The release comes after 20 ms, so 40 ms of it are
    // still pending when the volume is written at once.
    slider->setSliderPosition(420);
    clock.advanceBy(20);
    slider->setSliderDown(false);
    ASSERT_EQ(volume->sets.size(), 2) << "once at release";
    EXPECT_NEAR(volume->sets[1].second, 0.42, 1e-9);
    // 200 ms is well past the remaining 40 ms, so a delay left running would show up as a third
    // write.
    clock.advanceBy(200);
    EXPECT_EQ(volume->sets.size(), 2) << "the pending delay was cancelled";

    // Not held, an outside change moves the thumb.
    volume->changeOutside(QStringLiteral("PulseAudio:desk"), 0.7);
    // The thumb is moved by the section itself here. If that counted as a user's move, each
    // outside change would be written straight back to the device.
    ASSERT_TRUE(pumpUntil([&] { return slider->value() == 700; }));
    EXPECT_EQ(volume->sets.size(), 2) << "showing a read volume sets nothing";

    // Gone with the section: no listener of the change stream is left.
    delete section;
    // No events are pumped between the deletion and these checks, so the listener and the probe
    // must be given up in the destructor itself.
    EXPECT_EQ(volume->listeners(), 0);
    EXPECT_TRUE(meter->open().isEmpty());
}

// A device change during a slow volume load: only the latest refresh opens
// the meter, on the new device.
TEST_F(AudioInputDesktop, OnlyTheLatestRefreshOpensTheMeter) {
    // Each volume load is kept as a promise together with its device id, so the test decides when
    // and in which order the loads are answered.
    std::deque<std::pair<QString, std::shared_ptr<QPromise<double>>>> loads;
    AudioInputServices s = services();
    s.loadVolume = [&loads](const std::optional<QString>& id) {
        auto p = std::make_shared<QPromise<double>>();
        // The promise has to be started before its future is handed out, so that the section sees
        // a running load and not one that has yet to begin.
        p->start();
        loads.emplace_back(id.value_or(QString()), p);
        return p->future();
    };
    auto* section = new MicSensitivitySection(s, QStringLiteral("PulseAudio:a"), window.get());
    column->addWidget(section);
    showWindow();
    section->setDeviceId(QStringLiteral("PulseAudio:b"));
    // Two loads at once, one for "a" from building the section and one for "b" from the change. No
    // event is pumped after setDeviceId(), so the refresh asks for the volume directly.
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_FALSE(section->slider()->isEnabled()) << "disabled until a volume is read";
    // The newer load answers first, the older one after it.
    loads[1].second->addResult(0.3);
    loads[1].second->finish();
    ASSERT_TRUE(pumpUntil([&] { return section->meterOpen(); }));
    // The load for "a" now succeeds, but it is out of date. Taken as current, it would open a
    // probe on the old device or add a second listener, and the three checks below would catch
    // either.
    loads[0].second->addResult(0.9);
    loads[0].second->finish();
    settleFor(50);
    ASSERT_EQ(meter->open().size(), 1);
    EXPECT_EQ(meter->open()[0]->device, QStringLiteral("PulseAudio:b"));
    EXPECT_EQ(volume->listeners(), 1);
    EXPECT_TRUE(section->slider()->isEnabled());
}

// ---- the picker ----

TEST_F(AudioInputDesktop, TheRowNamesTheChosenDevice) {
    devices->devices = {kDeskMic, kSpeakersMonitor, kHeadset};
    // The row starts with an id that is not among the scripted devices. The picker has listed
    // nothing yet, so the label has to come from the id alone.
    auto* picker = new InputDevicePicker(services(), QStringLiteral("alsa_input.usb-mic.analog-stereo"), {}, window.get());
    column->addWidget(picker);
    showWindow();
    struct Case {
        std::optional<QString> id;
        QString english;
        QString russian;
    };
    // Without a listing, no id and an empty id both read as the default, and another id is cut at
    // its first dot or shown whole if it has none. The headset's row shows that asking for a label
    // does not list the devices.
    const Case before[] = {
        {std::nullopt, QStringLiteral("Default"), QStringLiteral("По умолчанию")},
        {QString(), QStringLiteral("Default"), QStringLiteral("По умолчанию")},
        {QStringLiteral("alsa_input.usb-mic.analog-stereo"), QStringLiteral("alsa_input"), QStringLiteral("alsa_input")},
        {QStringLiteral("nodots"), QStringLiteral("nodots"), QStringLiteral("nodots")},
        {kHeadset.id(), QStringLiteral("PulseAudio:bluez_input"), QStringLiteral("PulseAudio:bluez_input")},
    };
    for (const Case& c : before) {
        SCOPED_TRACE(c.id.value_or(QStringLiteral("(none)")).toStdString());
        setRussian(false);
        EXPECT_EQ(picker->deviceLabel(c.id), c.english);
        setRussian(true);
        EXPECT_EQ(picker->deviceLabel(c.id), c.russian);
    }
    setRussian(false);
    EXPECT_EQ(picker->row()->subtitleLabel()->text(), QStringLiteral("alsa_input"));
    EXPECT_EQ(picker->row()->titleLabel()->text(), QStringLiteral("Input device"));

    // From here on names replace the shortened ids. The monitor between the two inputs is dropped
    // and the order of the others stays.
    awaitFuture(picker->loadDevices());
    EXPECT_EQ(picker->devices(), (QList<AudioDeviceInfo>{kDeskMic, kHeadset})) << "inputs only, in listed order";
    EXPECT_EQ(picker->deviceLabel(kHeadset.id()), QStringLiteral("Headset")) << "after one listing, the name";
    picker->setSelectedDeviceId(kDeskMic.id());
    EXPECT_EQ(picker->row()->subtitleLabel()->text(), QStringLiteral("Desk Microphone"));
    setRussian(true);
    EXPECT_EQ(picker->row()->titleLabel()->text(), QStringLiteral("Устройство ввода"));
}

TEST_F(AudioInputDesktop, ThePickerListsTheInputsWithLiveBarsAndReportsATap) {
    devices->devices = {kDeskMic, kSpeakersMonitor, kHeadset};
    QList<std::optional<QString>> chosen;
    // Declared before it is built because the callback refers to it. The callback runs at a tap,
    // long after the assignment, and so sees the finished picker.
    InputDevicePicker* picker = nullptr;
    picker = new InputDevicePicker(services(), kHeadset.id(), [&](const std::optional<QString>& id) {
        // The dialog is closed before the choice is reported.
        EXPECT_EQ(picker->dialogContent(), nullptr);
        chosen << id;
    }, window.get());
    column->addWidget(picker);
    showWindow();
    // The English round taps the desk microphone and the Russian one taps Default, so both a
    // device id and the empty choice are reported.
    for (const bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "ru" : "en");
        setRussian(russian);
        ASSERT_EQ(click(picker->row()), 0);
        ASSERT_TRUE(pumpUntil([&] { return picker->dialogContent() && picker->dialogContent()->isVisible(); }));
        QWidget* dialog = picker->dialogContent();
        // Default comes first, followed by the inputs in listed order: three entries for two
        // inputs, and two level bars, since Default has none.
        const QList<InputDeviceEntry*> entries = dialog->findChildren<InputDeviceEntry*>();
        ASSERT_EQ(entries.size(), 3);
        EXPECT_EQ(entries[0]->titleLabel()->text(), russian ? QStringLiteral("По умолчанию") : QStringLiteral("Default"));
        EXPECT_EQ(entries[0]->levelBar(), nullptr);
        EXPECT_FALSE(entries[0]->isChecked());
        EXPECT_EQ(entries[1]->titleLabel()->text(), QStringLiteral("Desk Microphone"));
        EXPECT_FALSE(entries[1]->isChecked());
        EXPECT_EQ(entries[2]->titleLabel()->text(), QStringLiteral("Headset"));
        // The headset is still checked in the second round although the first reported the desk
        // microphone: the picker reports a tap but keeps its selection until setSelectedDeviceId()
        // is called.
        EXPECT_TRUE(entries[2]->isChecked());
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("input-device-none")), nullptr);
        // The content does not know its frame, so the test climbs the parents to the dialog that
        // holds it and measures the width there.
        QWidget* shell = dialog;
        while (shell && !qobject_cast<DsDialog*>(shell)) shell = shell->parentWidget();
        ASSERT_NE(shell, nullptr);
        EXPECT_LE(shell->width(), 460);
        // One probe per listed device.
        ASSERT_EQ(meter->open().size(), 2);
        DeviceLevelBar* desk = entries[1]->levelBar();
        DeviceLevelBar* headset = entries[2]->levelBar();
        ASSERT_NE(desk, nullptr);
        EXPECT_EQ(desk->deviceId(), kDeskMic.id());
        EXPECT_EQ(entries[1]->width() - (desk->mapTo(entries[1], QPoint(desk->width(), 0)).x()), 24)
            << "the bar ends 24 px before the entry's right edge";
        // The probe is found by device id, because the order in which the bars open their probes
        // is not something the test relies on.
        for (ScriptedProbe* p : meter->open()) {
            if (p->device == kDeskMic.id()) p->send(0.2);
        }
        settleFor(20);
        EXPECT_DOUBLE_EQ(desk->level(), 0.2);
        // The fill is not the raw level: 0.2 already covers 0.6 of the track, which makes ordinary
        // speech visible. The headset got no sample and keeps the dim colour.
        EXPECT_NEAR(desk->fillFraction(), 0.6, 1e-9);
        EXPECT_EQ(desk->fillColor(), kit::success());
        EXPECT_DOUBLE_EQ(headset->level(), 0.0);
        EXPECT_EQ(headset->fillColor(), kit::white(0.24));
        picture(dialog->window(), russian ? QStringLiteral("audio-picker-open-ru.png") : QStringLiteral("audio-picker-open-en.png"));
        // 70 ms decay by 0.7 while above 0.01.
        clock.advanceBy(70);
        // 0.2 * 0.7 = 0.14 after one step. The picture taken just before cost real time but no
        // clock time, so it has not eaten into the level.
        EXPECT_NEAR(desk->level(), 0.14, 1e-9);
        // Eight more steps are enough: 0.14 * 0.7^7 is about 0.0115, still decaying, and the next
        // gives about 0.0081, where the level rests. The remaining steps must leave it there.
        ticks(20, 70);
        EXPECT_LE(desk->level(), 0.01);
        const double rested = desk->level();
        clock.advanceBy(70);
        EXPECT_DOUBLE_EQ(desk->level(), rested) << "no decay at or below 0.01";

        ASSERT_EQ(click(russian ? entries[0] : entries[1]), 0);
        // The Russian round waits for two entries because the list keeps the choice of the English
        // round.
        ASSERT_TRUE(pumpUntil([&] { return chosen.size() == (russian ? 2 : 1); }));
        EXPECT_TRUE(meter->open().isEmpty()) << "the bars' probes close with the dialog";
    }
    EXPECT_EQ(chosen, (QList<std::optional<QString>>{kDeskMic.id(), std::nullopt}));

    // Outside the dialog: closed, nothing chosen.
    ASSERT_EQ(click(picker->row()), 0);
    ASSERT_TRUE(pumpUntil([&] { return picker->dialogContent() && picker->dialogContent()->isVisible(); }));
    // A point 6 px inside the window's corner falls within the layout's margin of 24 px, away from
    // the row and the dialog.
    const QPoint corner = window->mapToGlobal(QPoint(6, 6));
    // --sync makes xdotool wait until the pointer has really moved; the click that follows is a
    // separate command and would otherwise land at the old place.
    ASSERT_EQ(screensDesktop().xdotool({"mousemove", "--sync", std::to_string(corner.x()), std::to_string(corner.y())}), 0);
    ASSERT_EQ(screensDesktop().xdotool({"click", "1"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return picker->dialogContent() == nullptr; }));
    EXPECT_EQ(chosen.size(), 2);
}

TEST_F(AudioInputDesktop, NoDevicesAndAFailingListing) {
    auto* picker = new InputDevicePicker(services(), std::nullopt, {}, window.get());
    column->addWidget(picker);
    showWindow();
    // The future of open() finishes while the dialog is still on screen; it does not wait for the
    // user's choice, so it can be awaited here before the dialog is used.
    awaitFuture(picker->open());
    ASSERT_TRUE(pumpUntil([&] { return picker->dialogContent() && picker->dialogContent()->isVisible(); }));
    QLabel* none = picker->dialogContent()->findChild<QLabel*>(QStringLiteral("input-device-none"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), QStringLiteral("No devices found"));
    const QList<InputDeviceEntry*> entries = picker->dialogContent()->findChildren<InputDeviceEntry*>();
    // Default is offered even with an empty listing, next to the text that nothing was found.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(entries[0]->isChecked()) << "Default is the choice";
    ASSERT_EQ(screensDesktop().xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return picker->dialogContent() == nullptr; }));

    // While the devices load: the ring in place of the chevron, and a tap
    // lists nothing more.
    devices->hold = true;
    // With hold set, the listing stays unanswered until the test completes it, which freezes the
    // picker in its loading state.
    QFuture<void> loading = picker->open();
    EXPECT_TRUE(picker->isLoading());
    EXPECT_TRUE(picker->ring()->isVisible());
    ASSERT_EQ(click(picker->row()), 0);
    settleFor(50);
    // The first open() made one listing and the held one is the second, so a tap that got through
    // would make it three.
    EXPECT_EQ(devices->listings, 2) << "a tap while loading does nothing";
    devices->held->addResult(QList<AudioDeviceInfo>{kHeadset});
    devices->held->finish();
    ASSERT_TRUE(pumpUntil([&] { return picker->dialogContent() != nullptr; }));
    EXPECT_FALSE(picker->ring()->isVisible());
    // Default and the headset. A second dialog from the ignored tap would not be seen here, but
    // its listing was ruled out above.
    EXPECT_EQ(picker->dialogContent()->findChildren<InputDeviceEntry*>().size(), 2);
    ASSERT_EQ(screensDesktop().xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return picker->dialogContent() == nullptr; }));
    devices->hold = false;

    devices->fail = true;
    QFuture<void> opening = picker->open();
    // The future is pumped to its end first, because waiting on it directly would block the event
    // loop. waitForFinished() then rethrows the exception stored in it.
    ASSERT_TRUE(pumpUntil([&] { return opening.isFinished(); }));
    EXPECT_THROW(opening.waitForFinished(), std::runtime_error);
    EXPECT_FALSE(picker->isLoading()) << "the ring is gone";
    EXPECT_FALSE(picker->ring()->isVisible());
    // A dialog opened late would need a moment to appear, so its absence is checked after a pause.
    settleFor(50);
    EXPECT_EQ(picker->dialogContent(), nullptr) << "no dialog";
}

// ---- the real ports on the PulseAudio fixture ----

QString audioInputPactl(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Keeps a PulseAudio module loaded for as long as the object lives. load-module prints the index
// of the new module, and that index is what unloading needs. The arguments are split at spaces, so
// no value may contain one; hence device descriptions such as FirstMic.
struct PulseModule {
    explicit PulseModule(const QString& args) : index(audioInputPactl(QStringList{QStringLiteral("load-module")} + args.split(u' '))) {}
    ~PulseModule() {
        if (!index.isEmpty()) audioInputPactl({QStringLiteral("unload-module"), index});
    }
    QString index;
};

// The same tests' ground with the real audio library and two input sources on a running PulseAudio
// server. The clock and the orchestrator's rig are still those of the base class.
class AudioInputOnTheFixture : public AudioInputDesktop {
protected:
    void SetUp() override {
        AudioInputDesktop::SetUp();
        ASSERT_EQ(QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("info")}), 0)
            << "the PulseAudio fixture does not answer — run through tests/fixtures/pulse/with-pulse.sh";
        const QString base = AppPaths::assetBaseDir();
        ASSERT_TRUE(QFile::exists(base + QStringLiteral("libs-audio/libosprey.so"))) << base.toStdString();
        loader = std::make_shared<FfiLoader>(std::make_shared<LinuxNativeLoader>(), RuntimePathResolver::forAppPaths(base));
        // Registered before a test calls realServices(), whose ports are built without being
        // handed any bindings.
        ServiceLocator::registerInstance<AudioBindings>(std::make_shared<AudioBindings>(*loader));
        // The first input: a source over the fixture's microphone feed; the
        // second: a source over a feed sink of its own.
        first = std::make_unique<PulseModule>(QStringLiteral(
            "module-remap-source source_name=varnel_t_first master=varnel_mic.monitor channels=1 source_properties=device.description=FirstMic"));
        // The feed comes before the second source, whose master is the monitor of this sink. A
        // remapped source counts as an input of its own, so the picker lists it, whereas the bare
        // monitor would be filtered out.
        feed = std::make_unique<PulseModule>(QStringLiteral(
            "module-null-sink sink_name=varnel_t_second_feed format=float32le rate=48000 channels=1 sink_properties=device.description=SecondFeed"));
        second = std::make_unique<PulseModule>(QStringLiteral(
            "module-remap-source source_name=varnel_t_second master=varnel_t_second_feed.monitor channels=1 "
            "source_properties=device.description=SecondMic"));
        ASSERT_FALSE(first->index.isEmpty() || feed->index.isEmpty() || second->index.isEmpty());
    }
    void TearDown() override {
        // The widgets go first, so their probes are closed while the sources still exist. The
        // modules then go in reverse order of loading, the second source before the feed it reads
        // from. After a failed SetUp() some pointers are null, and resetting those does nothing.
        AudioInputDesktop::TearDown();
        second.reset();
        feed.reset();
        first.reset();
    }
    AudioInputServices realServices() {
        AudioInputServices s = services();
        s.devices = std::make_shared<LinuxAudioDevice>();
        s.meter = makeLinuxAudioMeter();
        s.volume = makeLinuxAudioVolume();
        return s;
    }
    std::shared_ptr<FfiLoader> loader;
    std::unique_ptr<PulseModule> first;
    std::unique_ptr<PulseModule> feed;
    std::unique_ptr<PulseModule> second;
};

TEST_F(AudioInputOnTheFixture, TheBarOfTheSourcePlayedIntoMoves) {
    auto* picker = new InputDevicePicker(realServices(), std::nullopt, {}, window.get());
    column->addWidget(picker);
    showWindow();
    awaitFuture(picker->open());
    ASSERT_TRUE(pumpUntil([&] { return picker->dialogContent() && picker->dialogContent()->isVisible(); }));
    const QList<InputDeviceEntry*> entries = picker->dialogContent()->findChildren<InputDeviceEntry*>();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[1]->titleLabel()->text(), QStringLiteral("FirstMic"));
    EXPECT_EQ(entries[2]->titleLabel()->text(), QStringLiteral("SecondMic"));
    const QString tone = sandbox.path(QStringLiteral("tone.wav"));
    // A sine at half amplitude peaks near 0.5, comfortably above the 0.3 awaited below. Rate and
    // channel count match the feed sink.
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                                                        QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                                                        tone, QStringLiteral("synth"), QStringLiteral("20"), QStringLiteral("sine"),
                                                        QStringLiteral("440"), QStringLiteral("vol"), QStringLiteral("0.5")}),
              0);
    QProcess player;
    // Played into the second feed alone, so the first source gets nothing of it.
    player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("varnel_t_second_feed"), tone});
    ASSERT_TRUE(player.waitForStarted(5000));
    DeviceLevelBar* firstBar = entries[1]->levelBar();
    DeviceLevelBar* secondBar = entries[2]->levelBar();
    // A hang guard only: the tone plays for 20 s.
    EXPECT_TRUE(pumpUntil([&] { return secondBar->level() > 0.3; }, 20000)) << "the played source's bar moves";
    EXPECT_EQ(firstBar->level(), 0.0) << "the other stays on its track";
    EXPECT_EQ(secondBar->fillColor(), kit::success());
    picture(picker->dialogContent()->window(), QStringLiteral("audio-picker-fixture-en.png"));
    // The player is stopped and awaited here, before TearDown() unloads the sink it plays into.
    player.kill();
    player.waitForFinished(5000);
}

TEST_F(AudioInputOnTheFixture, TheSliderSetsTheSourcesVolumeAndFollowsOutsideChanges) {
    // This local copy shares ownership of the volume port, which keeps the port alive for the last
    // check after the section has been deleted.
    const AudioInputServices services = realServices();
    auto* section = new MicSensitivitySection(services, QStringLiteral("PulseAudio:varnel_t_second"), window.get());
    column->addWidget(section);
    showWindow();
    ASSERT_TRUE(pumpUntil([&] { return section->volumeLoaded(); }));
    // A freshly loaded source stands at full volume, which also proves that the value was read
    // from the server.
    EXPECT_DOUBLE_EQ(section->sliderValue(), 100.0);
    section->slider()->setSliderDown(true);
    section->slider()->setSliderPosition(400);
    // The release writes the volume at once, as the scripted test shows, so pactl can be asked
    // right away without moving the clock.
    section->slider()->setSliderDown(false);
    EXPECT_TRUE(audioInputPactl({QStringLiteral("get-source-volume"), QStringLiteral("varnel_t_second")}).contains(QStringLiteral("40%")))
        << audioInputPactl({QStringLiteral("get-source-volume"), QStringLiteral("varnel_t_second")}).toStdString();
    // The section listens to the change stream, so the port polls (every
    // second); one poll after the outside change moves the thumb.
    auto* volume = dynamic_cast<FfiAudioVolume*>(services.volume.get());
    // The cast reaches the polling functions, which the general port does not offer in this test's
    // services.
    ASSERT_NE(volume, nullptr);
    EXPECT_TRUE(volume->polling());
    audioInputPactl({QStringLiteral("set-source-volume"), QStringLiteral("varnel_t_second"), QStringLiteral("70%")});
    // Polling by hand replaces the wait for the next second. 70 % set from outside must arrive as
    // position 700, the thumb being released by now.
    volume->pollExternalChanges();
    EXPECT_TRUE(pumpUntil([&] { return section->slider()->value() == 700; }));

    // Removed, the section leaves the change stream without a listener: the
    // poll stops.
    delete section;
    EXPECT_TRUE(pumpUntil([&] { return !volume->polling(); }));
}

}  // namespace

// The calibration card of the advanced tab in a real window, over the real
// service with the real audio engine and session on the PulseAudio fixture
// and the built speech engine library's bindings: every badge state by real
// clicks, LibriVox speech played into the microphone, pictures in both
// languages. The service's seconds come from a manual clock.
#include "SettingsScreenFixture.h"

#include "audio/AudioEngineV3.h"
#include "audio/PulseTestSupport.h"
#include "benchmark/CalibrationService.h"
#include "dictation/AudioSession.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "runtime/SttEngineBindings.h"
#include "screens/kit/DsTag.h"
#include "screens/settings/AdvancedSettingsTab.h"
#include "screens/settings/CalibrationCard.h"
#include "support/ManualEngineClock.h"
#include "support/TranscriptSeams.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QLabel>

using namespace varnel;
using namespace varnel::test;

namespace {

// Engine, session and bindings are built once per test, while the service is made anew by
// openCard(). A finals count fed by the engine's chunk stream and a hand-driven clock let the test
// wait on events instead of real seconds.
class CalibrationCardDesktop : public SettingsScreenFixture {
protected:
    // The base fixture comes up first, then the microphone sink, voice detector files and speech
    // clips are checked, so a missing one ends the set-up before an engine is built. Mel
    // statistics are reset here and again in TearDown, so custom values set through the bindings
    // do not pass from one test to the next.
    void SetUp() override {
        SettingsScreenFixture::SetUp();
        micSink = fixtureMicSink();
        ASSERT_FALSE(micSink.isEmpty());
        ASSERT_TRUE(stageSileroVad());
        QString error;
        clips = librivoxClips(&error);
        ASSERT_FALSE(clips.isEmpty()) << error.toStdString();
        bindings = std::make_shared<SttEngineBindings>(loader);
        ASSERT_TRUE(bindings->isBound());
        bindings->resetMelStatistics();
        engine = std::make_shared<AudioEngineV3>(std::shared_ptr<FileLogger>(),
                                                 RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir()));
        session = std::make_shared<AudioSession>(engine, nullptr);
        // Counts final chunks, the sign that a speech segment has ended. The callback runs on this
        // fixture's own counter.
        engine->chunks().listen([this](const AudioChunk& c) {
            if (c.isFinal) ++finals;
        });
    }
    // The fixture's reference to the service is dropped before the session it was built on is
    // released. The release is asynchronous, so it is awaited before the bindings are reset.
    void TearDown() override {
        SettingsScreenFixture::TearDown();
        service.reset();
        awaitFuture(session->release(), 20000);
        bindings->resetMelStatistics();
    }
    // Makes a fresh service per call, so the state left by one language pass does not show on the
    // next page. The page and the service get the same bindings, which is how a reset on the card
    // shows up in the test's own checks.
    SettingsScreen* openCard() {
        service = std::make_shared<CalibrationService>(engine, session, bindings, ticks);
        SettingsScreenState::Services s = services();
        s.calibration = service;
        s.sttBindings = bindings;
        SettingsScreen* page = open(s);
        page->state().selectAdvanced();
        settleFor(100);
        return page;
    }
    // Scrolls the card into view, because the tests press its controls with real clicks, which
    // need them on screen.
    CalibrationCard* card(SettingsScreen* page) {
        CalibrationCard* c = page->advancedTab()->calibrationCard();
        EXPECT_NE(c, nullptr);
        page->advancedTab()->ensureWidgetVisible(c, 20, 20);
        settleFor(50);
        return c;
    }
    // A control of the state shown now.
    QWidget* part(CalibrationCard* c, const char* name) {
        // Searches the state body at the moment of the call, so a pointer from an earlier state is
        // not reused. Null means the state shown has no such control, and the tests use that to
        // check absence.
        return c->stateBody()->findChild<QWidget*>(QString::fromLatin1(name));
    }
    QString labelText(CalibrationCard* c, const char* name) {
        auto* l = c->findChild<QLabel*>(QString::fromLatin1(name));
        // The title is looked up in the whole card; other names are searched in the state body
        // alone. A label that is not there reads as an empty string.
        if (QString::fromLatin1(name) != QStringLiteral("calibration-title")) {
            l = c->stateBody()->findChild<QLabel*>(QString::fromLatin1(name));
        }
        return l ? l->text() : QString();
    }
    QString badge(CalibrationCard* c) { return c->badge() ? c->badge()->label() : QString(); }
    // True only when the control exists and the click reports 0. The short wait lets the layout
    // settle before the click lands.
    bool press(CalibrationCard* c, const char* name) {
        QWidget* button = part(c, name);
        EXPECT_NE(button, nullptr) << name;
        if (!button) return false;
        settleFor(30);
        return click(button) == 0;
    }
    bool waitFor(CalibrationCard* c, CalibrationState state) {
        return pumpUntil([&] { return c->shownState() == state; });
    }
    void shot(const QString& state, const QString& lang) {
        picture(QStringLiteral("settings-calibration-%1-%2.png").arg(state, lang));
    }

    QString micSink;
    QList<LibrivoxClip> clips;
    // Declared before the bindings, which are built from it: members are destroyed in reverse
    // order, so the fixture lets go of the bindings first.
    FfiLoader loader{std::make_shared<LinuxNativeLoader>(), RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir())};
    std::shared_ptr<SttEngineBindings> bindings;
    std::shared_ptr<AudioEngineV3> engine;
    std::shared_ptr<AudioSession> session;
    // Shared with the service; the recording's seconds stand still until the test advances it.
    std::shared_ptr<ManualEngineClock> ticks = std::make_shared<ManualEngineClock>();
    std::shared_ptr<CalibrationService> service;
    // Grows over the whole test and is not reset, so a check compares it with a count taken
    // earlier.
    int finals = 0;
};

// Expected wording for one language. The elapsed text is written for zero seconds, and its first
// character is swapped for later readings.
struct Texts {
    QString lang, title, active, defaultBadge, recording, computing, ready, error, elapsed, resetMessage;
};

}  // namespace

TEST_F(CalibrationCardDesktop, EveryStateByClicksInBothLanguages) {
    const Texts languages[] = {
        {"en", "Mel stats calibration", "Active", "Default", "Recording", "Computing", "Ready", "Error", "0 / 30 s",
         "Stats reset to default values"},
        {"ru", "Калибровка mel stats", "Активна", "Дефолт", "Запись", "Вычисление", "Готово", "Ошибка", "0 / 30 с",
         "Stats сброшены к дефолтным значениям"},
    };
    for (const Texts& t : languages) {
        SCOPED_TRACE(t.lang.toStdString());
        setRussian(t.lang == "ru");

        // Statistics saved by an earlier run, applied at start: Active.
        {
            QDir().mkpath(AppPaths::calibrationDir());
            QJsonArray mean, stddev;
            // Means rise by 0.05 from -8.0 at index 0 to -4.85 at index 63; the deviations are a
            // constant 2.5.
            for (int i = 0; i < 64; ++i) {
                mean.append(-8.0 + i * 0.05);
                stddev.append(2.5);
            }
            QFile f(CalibrationService::statsPath());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QJsonDocument(QJsonObject{{"mean", mean}, {"std", stddev}, {"timestamp", "2026-12-01T09:00:00"}}).toJson());
            f.close();
            // Applied before the card opens, so the card finds custom statistics in force from its
            // first frame.
            ASSERT_TRUE(CalibrationService::applySavedMelStats(*bindings));
        }
        SettingsScreen* page = openCard();
        CalibrationCard* c = card(page);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(labelText(c, "calibration-title"), t.title);
        EXPECT_EQ(badge(c), t.active);
        EXPECT_NE(part(c, "calibration-active"), nullptr);
        EXPECT_NE(part(c, "calibration-reset"), nullptr);
        shot("active", t.lang);

        // Reset: Default and the reset message; the file and the flag go.
        ASSERT_TRUE(press(c, "calibration-reset"));
        ASSERT_TRUE(pumpUntil([&] { return badge(c) == t.defaultBadge; }));
        EXPECT_EQ(labelText(c, "calibration-message"), t.resetMessage);
        EXPECT_EQ(part(c, "calibration-reset"), nullptr);
        EXPECT_FALSE(QFileInfo::exists(CalibrationService::statsPath()));
        EXPECT_FALSE(bindings->customMelStatsActive());
        shot("default", t.lang);

        // Start, then Stop before any speech: Error with Try again.
        ASSERT_TRUE(press(c, "calibration-start"));
        ASSERT_TRUE(waitFor(c, CalibrationState::recording));
        // The recording state and a running capture are awaited separately; Stop is pressed once
        // sound is really being captured.
        ASSERT_TRUE(pumpUntil([&] { return engine->isCapturing(); }, 20000));
        settleFor(50);
        EXPECT_EQ(badge(c), t.recording);
        // Zero for certain, since the manual clock has not moved since Start.
        EXPECT_EQ(labelText(c, "calibration-elapsed"), t.elapsed);
        EXPECT_NE(part(c, "calibration-progress"), nullptr);
        shot("recording", t.lang);
        ASSERT_TRUE(press(c, "calibration-stop"));
        ASSERT_TRUE(waitFor(c, CalibrationState::error));
        settleFor(50);
        EXPECT_EQ(badge(c), t.error);
        // The same Russian sentence is expected in both passes, unlike the badge, which follows
        // the language.
        EXPECT_EQ(labelText(c, "calibration-message"), QStringLiteral("Нет аудио данных — говорите в микрофон"));
        EXPECT_NE(part(c, "calibration-retry"), nullptr);
        shot("error", t.lang);

        // Try again with speech on the microphone, three seconds, Stop: Ready.
        ASSERT_TRUE(press(c, "calibration-retry"));
        ASSERT_TRUE(waitFor(c, CalibrationState::recording));
        ASSERT_TRUE(pumpUntil([&] { return engine->isCapturing(); }, 20000));
        // Taken before playback, so a segment that ends while the clip is still playing is counted
        // too.
        const int before = finals;
        ASSERT_TRUE(runTool("paplay", {"--device=" + micSink, clips.first().wav}));
        ASSERT_TRUE(pumpUntil([&] { return finals > before; }, 10000)) << "no speech segment ended";
        // Three steps of one second instead of one jump of 3000 ms. The label then reads "3 / 30
        // s", which is the zero text with its first character replaced.
        for (int i = 0; i < 3; ++i) ticks->advance(std::chrono::milliseconds(1000));
        settleFor(50);
        EXPECT_EQ(labelText(c, "calibration-elapsed"), QString(t.elapsed).replace(0, 1, u'3'));
        ASSERT_TRUE(press(c, "calibration-stop"));
        ASSERT_TRUE(waitFor(c, CalibrationState::done));
        // The finished state and the custom flag are waited for one after the other, because the
        // second need not be set when the first is shown.
        ASSERT_TRUE(pumpUntil([&] { return c->customActive(); }));
        settleFor(50);
        EXPECT_EQ(badge(c), t.ready);
        EXPECT_TRUE(labelText(c, "calibration-message").startsWith(QStringLiteral("Готово: ")));
        EXPECT_NE(part(c, "calibration-repeat"), nullptr);
        EXPECT_NE(part(c, "calibration-reset"), nullptr);
        EXPECT_TRUE(QFileInfo::exists(CalibrationService::statsPath()));
        EXPECT_TRUE(bindings->customMelStatsActive());
        shot("ready", t.lang);

        // The computing face, as the service shows it between the two.
        service->onUpdate()(CalibrationState::computing, 3, QStringLiteral("Вычисление mel stats..."));
        settleFor(50);
        EXPECT_EQ(badge(c), t.computing);
        shot("computing", t.lang);
        service->onUpdate()(CalibrationState::done, 3, std::nullopt);

        // Reset from Ready.
        ASSERT_TRUE(press(c, "calibration-reset"));
        ASSERT_TRUE(pumpUntil([&] { return badge(c) == t.defaultBadge; }));
        EXPECT_FALSE(QFileInfo::exists(CalibrationService::statsPath()));
        EXPECT_FALSE(bindings->customMelStatsActive());

        // Updates after the card has gone are dropped.
        QPointer<CalibrationCard> gone = c;
        page->closeWith();
        ASSERT_TRUE(pumpUntil([&] {
            // Objects passed to deleteLater() are not necessarily freed by a nested event loop, so
            // their deletion events are sent explicitly.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return gone.isNull();
        }));
        // The service outlives the page, so its callback can still fire. The step passes when the
        // call returns without touching the destroyed card.
        service->onUpdate()(CalibrationState::error, 0, QStringLiteral("late"));
        settleFor(20);
    }
}

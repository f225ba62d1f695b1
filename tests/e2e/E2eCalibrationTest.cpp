// The microphone calibration with the real program: the statistics saved in
// "mel_stats.json" applied at start-up (and damaged files refused), and a
// calibration run from the home dock's Settings → Advanced while LibriVox
// speech plays into the microphone, then the card after a restart in
// Russian. Pictures: build/artifacts/screens/e2e-calibration-*.png.
#include "E2eCase.h"
#include "ScreenBands.h"

#include "support/TranscriptSeams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <string>
#include <vector>

using namespace varnel;
using namespace varnel::e2e;

namespace {

// The means run upward from -9.0 in steps of 0.1, so 64 of them end at -2.7. The deviations are
// always 64, all 2.0 except index 10, which takes `deviation`; "n_mels" stays 64 whatever `means`
// is. A caller can thus spoil one property and leave the rest of the file sound.
QByteArray statsFile(int means, double deviation, const QString& stamp) {
    QJsonArray mean, stddev;
    for (int i = 0; i < means; ++i) mean.append(-9.0 + i * 0.1);
    for (int i = 0; i < 64; ++i) stddev.append(i == 10 ? deviation : 2.0);
    return QJsonDocument(QJsonObject{{"version", 1}, {"n_mels", 64}, {"mean", mean}, {"std", stddev}, {"timestamp", stamp}})
        .toJson();
}

class Calibration : public E2eCase {
protected:
    QString statsPath() const { return session->dataDir() + QStringLiteral("/calibration/mel_stats.json"); }
    // Truncating keeps the tail of a longer earlier file from surviving behind the new JSON. The
    // bytes are flushed when `f` is destroyed on return, so they are on disk before the caller
    // starts the program.
    void writeStats(const QByteArray& bytes) {
        ASSERT_TRUE(QDir().mkpath(session->dataDir() + QStringLiteral("/calibration")));
        QFile f(statsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // The pause lets the window finish repainting after the last click or scroll. A failed picture
    // is recorded without ending the test, and the null image is still returned.
    QImage screenshot(const QString& name) {
        session->idle(700);
        const QImage shot = session->screenshot(QStringLiteral("e2e-calibration-") + name);
        EXPECT_FALSE(shot.isNull()) << name.toStdString();
        return shot;
    }
    int xdotool(const std::vector<std::string>& args) { return session->desktop().xdotool(args); }
    // The settings' last sidebar entry, "Advanced", and the wait for its pane.
    void openAdvanced() {
        // Wheel events go to whatever lies under the pointer, so it is moved over the sidebar
        // first. Button 5 is the wheel turned down; ten steps bring the end of the list into view.
        ASSERT_EQ(xdotool({"mousemove", std::to_string(window.x() + 140), std::to_string(window.y() + window.height() / 2)}), 0);
        ASSERT_EQ(xdotool({"click", "--repeat", "10", "--delay", "30", "5"}), 0);
        const QImage shot = screenshot(QStringLiteral("sidebar"));
        // The strip starts 60 px below the window's top and ends 20 px above its bottom: in a
        // window 800 px high it covers 60 to 780.
        const QRect titles(window.x() + 56, window.y() + 60, 200, window.height() - 80);
        // The threshold is on lightness alone, so light grey entries count as well as white ones.
        const auto entries = textBands(shot, titles, [](const QColor& c) { return c.lightness() > 120; });
        ASSERT_FALSE(entries.isEmpty());
        // Taken before the click, so that the wait sees only what the console gains from then on
        // and cannot miss a quick answer.
        const qsizetype at = session->consoleSize();
        ASSERT_TRUE(session->clickAt({window.x() + 96, bandMiddle(entries.last())}));
        ASSERT_GE(session->waitForLine(QStringLiteral("[ui-settings] advanced pane selected"), at, 10000), 0)
            << session->console().mid(at).toStdString();
    }
    // Depends on `window`, which has to be filled before the first call.
    std::optional<QPoint> accentPill(const QImage& shot) const { return accentPillRightOfSidebar(shot, window); }

    // Scrolls the pane down, a few wheel steps at a time, until the card's
    // main button shows; its middle, or none.
    std::optional<QPoint> scrollToAccentPill(const QString& name) {
        // Looks before it scrolls, so a button already in view is not pushed out of it. With 20
        // rounds of three wheel steps the search ends even if no button ever shows.
        for (int i = 0; i < 20; ++i) {
            const std::optional<QPoint> pill = accentPill(screenshot(name));
            if (pill) return pill;
            const QPoint pane(window.x() + 780, window.y() + window.height() / 2);
            if (xdotool({"mousemove", std::to_string(pane.x()), std::to_string(pane.y())}) != 0) return std::nullopt;
            if (xdotool({"click", "--repeat", "3", "--delay", "30", "5"}) != 0) return std::nullopt;
        }
        return std::nullopt;
    }

    // Screen geometry of the running program's main window; the click positions are computed from
    // it, so it must be fetched again after a restart.
    QRect window;
    QString windowId;
};

}  // namespace

TEST_F(Calibration, StartUpAppliesASoundFileAndRefusesDamagedOnes) {
    QString error;
    ASSERT_TRUE(session->writeDictationPreferences(true, &error)) << error.toStdString();
    struct Row {
        const char* what;
        QByteArray file;  // empty: no file
        QString line;
    };
    // Each row breaks one thing: the length of one array, a single value, the syntax, or the
    // file's presence. The expected lines are prefixes, matched anywhere in the log.
    const Row rows[] = {
        {"63 means", statsFile(63, 2.0, "t63"), "[CalibrationService] Некорректный размер stats: mean=63, std=64"},
        {"a deviation of 0", statsFile(64, 0.0, "t0"), "[CalibrationService] Ошибка загрузки mel stats: "},
        {"malformed JSON", "{\"mean\": [", "[CalibrationService] Ошибка загрузки mel stats: "},
        {"no file", {}, "[CalibrationService] Файл калибровки не найден: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Without this the "no file" row would find the file of the row before.
        QFile::remove(statsPath());
        if (!row.file.isEmpty()) writeStats(row.file);
        session->startProgram();
        // Any line of the service will do here, as it shows that the load was reached; the exact
        // text is checked in the log after the exit.
        ASSERT_GE(session->waitForLine(QStringLiteral("[CalibrationService] "), 0, 60000), 0)
            << session->console().toStdString();
        session->idle(300);
        EXPECT_EQ(session->terminateProgram(), 0);
        const QString log = session->appLog();
        EXPECT_TRUE(log.contains(row.line)) << log.toStdString();
        if (row.file.isEmpty()) EXPECT_TRUE(log.contains(row.line + statsPath()));
        EXPECT_FALSE(log.contains(QStringLiteral("[FFI] mel stats применены"))) << "no failing case applies anything";
        // The next run must not be judged by lines of this one, and the positions compared at the
        // end need a log of a single run.
        QFile::remove(session->appLogPath());
    }

    // A sound file: applied before the engine is attached.
    writeStats(statsFile(64, 2.0, "2026-12-27T08:30:00.000"));
    session->startProgram();
    ASSERT_TRUE(session->waitForEngineReady()) << session->console().toStdString();
    EXPECT_EQ(session->terminateProgram(), 0);
    const QString log = session->appLog();
    const QString applied = QStringLiteral("[CalibrationService] Mel stats загружены и применены из ") + statsPath() +
                            QStringLiteral(" (timestamp: 2026-12-27T08:30:00.000)");
    // Both positions are offsets in one log, so the smaller one was written first.
    const qsizetype appliedAt = log.indexOf(applied);
    const qsizetype attachedAt = log.indexOf(QStringLiteral("[main] STT движок ("));
    ASSERT_GE(appliedAt, 0) << log.toStdString();
    ASSERT_GE(attachedAt, 0) << log.toStdString();
    EXPECT_LT(appliedAt, attachedAt) << "the statistics are in force before the first engine is attached";
    // A missing line gives -1, which would pass this comparison too; the check after it rules that
    // out.
    EXPECT_LT(log.indexOf(QStringLiteral("[FFI] mel stats применены (custom calibration active)")), appliedAt);
    EXPECT_GE(log.indexOf(QStringLiteral("[FFI] mel stats применены (custom calibration active)")), 0);
}

TEST_F(Calibration, ACalibrationFromTheAdvancedSettingsIsSavedAndActiveAfterARestart) {
    QString error;
    const QList<test::LibrivoxClip> clips = test::librivoxClips(&error);
    ASSERT_GE(clips.size(), 2) << error.toStdString();
    openSettingsFromHome(&window, &windowId);
    // A fatal assertion inside a helper leaves only the helper, so the test has to stop itself.
    if (HasFatalFailure()) return;
    openAdvanced();
    if (HasFatalFailure()) return;
    const std::optional<QPoint> start = scrollToAccentPill(QStringLiteral("default-en"));
    ASSERT_TRUE(start.has_value()) << "no Start button in the advanced pane";

    // Kept for all the waits up to the saved file, so each searches the output since the Start
    // click.
    qsizetype at = session->consoleSize();
    ASSERT_TRUE(session->clickAt(*start));
    ASSERT_GE(session->waitForLine(QStringLiteral("[CalibrationService] Старт калибровки (30s)"), at, 10000), 0)
        << session->console().mid(at).toStdString();
    ASSERT_TRUE(session->play(clips[0].wav));
    screenshot(QStringLiteral("recording-en"));
    ASSERT_TRUE(session->play(clips[1].wav));
    // The limit is twice the 30 s recording.
    ASSERT_GE(session->waitForLine(QStringLiteral("[CalibrationService] 30/30 s chunks="), at, 60000), 0)
        << session->console().mid(at).toStdString();
    ASSERT_GE(session->waitForLine(QStringLiteral("[CalibrationService] Сохранено: ") + statsPath(), at, 30000), 0)
        << session->console().mid(at).toStdString();
    screenshot(QStringLiteral("ready-en"));
    // Read only after the "saved" line has appeared, when the file is complete.
    QFile file(statsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject stats = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(stats.value("mean").toArray().size(), 64);
    EXPECT_EQ(stats.value("std").toArray().size(), 64);
    // Qt reports the owner's rights a second time as the current user's. Equality also demands
    // that group and others have none, as in mode 0600.
    EXPECT_EQ(QFileInfo(statsPath()).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    EXPECT_EQ(session->terminateProgram(), 0);

    // The next start applies it; the card shows it as active, in Russian.
    ASSERT_TRUE(session->writePreferences({QStringLiteral("ui.locale=string:ru")}, &error)) << error.toStdString();
    session->startProgram();
    ASSERT_GE(session->waitForLine(QStringLiteral("[CalibrationService] Mel stats загружены и применены из ") + statsPath(), 0,
                                   60000),
              0)
        << session->console().toStdString();
    ASSERT_TRUE(session->waitForEngineReady()) << session->console().toStdString();
    // The restarted program has a new window, so the old geometry and id no longer hold.
    ASSERT_TRUE(session->waitForMainWindow(&window, &windowId));
    session->idle(800);
    at = session->consoleSize();
    ASSERT_TRUE(session->clickAt(dockSettingsButton(window)));
    ASSERT_GE(session->waitForLine(QStringLiteral("[NavigationAdapter] DEBUG fallback route=settings source=floating_dock"), at, 30000), 0);
    session->idle(1500);
    // The entry is found by its place in the sidebar, not by its text, so the same helper serves
    // the Russian interface.
    openAdvanced();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(scrollToAccentPill(QStringLiteral("active-ru")).has_value()) << "the card's Start button";
}

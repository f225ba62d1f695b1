// The theme mode "system" on a private session bus: the desktop portal's
// colour scheme through a stand-in (light at start, then a change to dark
// that cross-fades over 200 ms of a manual clock), and the platform
// palette's lightness when no portal answers.
#include "ManualUiClock.h"
#include "ScreensDesktop.h"
#include "screens/AppShell.h"
#include "screens/ThemeController.h"
#include "screens/theme/SystemAppearance.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// The portal stand-in, for as long as the object lives.
class PortalStandIn {
public:
    // Starting is asynchronous and the constructor does not wait, so a test must wait for "portal
    // ready" before it creates anything that asks the portal.
    explicit PortalStandIn(int scheme) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), screensBusAddress());
        process_.setProcessEnvironment(env);
        // Error output joins the normal output, so a Python traceback appears in the text the
        // tests print when an assertion fails.
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(PORTAL_SETTINGS), QString::number(scheme)});
    }
    ~PortalStandIn() {
        // Closing the script's input tells it that no more commands will come. If it has not ended
        // within 5 seconds it is killed, so a stuck script can't hold up the test program or stay
        // on the bus for the next test.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    // Pumps the event loop until the text appears or the process ends, so a script that dies fails
    // the wait early instead of using up the time limit. The second look at the text tells the two
    // endings apart. Output is accumulated, so text split over several reads is found, and text
    // seen earlier matches at once.
    bool waitFor(const QString& text) {
        return pumpUntil([&] {
            output_ += QString::fromUtf8(process_.readAll());
            return output_.contains(text) || process_.state() == QProcess::NotRunning;
        }) && output_.contains(text);
    }
    void send(const QString& line) {
        // Commands are read line by line, so the newline completes one; the wait below pushes it
        // out without relying on the event loop.
        process_.write((line + QLatin1Char('\n')).toUtf8());
        process_.waitForBytesWritten(5000);
    }
    QString output() {
        output_ += QString::fromUtf8(process_.readAll());
        return output_;
    }

private:
    QProcess process_;
    QString output_;
};

// The shell gets plain pointers to the theme and the clock, so both must outlive it. The tests
// declare them before the shell, which makes them go after it.
AppShell::Inputs systemInputs(ThemeController& theme, UiClock& clock) {
    AppShell::Inputs inputs;
    inputs.needsOnboarding = [] { return false; };
    inputs.theme = &theme;
    inputs.clock = &clock;
    return inputs;
}

TEST(SystemThemeTest, PortalLightStartsLightAndAChangeToDarkFadesOver200Ms) {
    PortalStandIn portal(2);
    ASSERT_TRUE(portal.waitFor(QStringLiteral("portal ready"))) << portal.output().toStdString();
    ManualUiClock clock;
    ThemeController theme(UiThemeModePreference::system, UiAccentPreference::amber, UiDensityPreference::comfortable);
    AppShell shell(systemInputs(theme, clock));
    ASSERT_NE(shell.systemAppearance(), nullptr);
    // The answer arrives over D-Bus through the event loop, so it has to be pumped; right after
    // construction nothing is resolved yet.
    ASSERT_TRUE(pumpUntil([&] { return shell.systemAppearance()->isResolved(); }));
    EXPECT_EQ(shell.systemAppearance()->source(), QStringLiteral("portal"));
    EXPECT_EQ(shell.targetPreset(), AppThemePreset::light);
    EXPECT_FALSE(shell.isFading()) << "the first answer is installed at once";
    EXPECT_EQ(shell.installedTokens(), ThemeTokens::light(AppAccent::amber));
    EXPECT_EQ(shell.palette().color(QPalette::Window), QColor(0xF7, 0xF8, 0xFA));

    portal.send(QStringLiteral("set 1"));
    // The target changes as soon as the signal arrives, while the installed colours follow over
    // the fade. That is why the target is what tells the test that the change has come.
    ASSERT_TRUE(pumpUntil([&] { return shell.targetPreset() == AppThemePreset::dark; })) << portal.output().toStdString();
    EXPECT_TRUE(shell.isFading());
    // The fade runs on the manual clock, so the real time spent pumping does not count: 100 of 200
    // ms is exactly t = 0.5.
    clock.advanceBy(100);
    const ThemeTokens half = shell.currentTokens();
    // Per channel: 247 / 2 = 123.5 rounds up to 124 (7C), 248 / 2 = 124 (7C) and 250 / 2 = 125
    // (7D).
    EXPECT_EQ(half.palette.background.rgb(), QColor(0x7C, 0x7C, 0x7D).rgb()) << "halfway between #F7F8FA and #000000";
    EXPECT_EQ(half.preset, AppThemePreset::dark) << "from t = 0.5 the set is the dark one";
    EXPECT_NE(shell.palette().color(QPalette::Window), QColor(0xF7, 0xF8, 0xFA)) << "frames are installed during the fade";
    clock.advanceBy(100);
    EXPECT_FALSE(shell.isFading());
    EXPECT_EQ(shell.installedTokens(), ThemeTokens::dark(AppAccent::amber));
    EXPECT_EQ(shell.palette().color(QPalette::Window), QColor(Qt::black));
    // A value without a preference (0) falls back to the palette.
    portal.send(QStringLiteral("set 0"));
    ASSERT_TRUE(portal.waitFor(QStringLiteral("emitted 0")));
    ASSERT_TRUE(pumpUntil([&] { return shell.systemAppearance()->source() == QStringLiteral("palette"); }));
}

TEST(SystemThemeTest, WithoutAPortalThePlatformPaletteDecides) {
    // The palette belongs to the whole application, which all tests share, so the platform's own
    // is kept as the base of both cases and put back after the loop.
    const QPalette platform = QApplication::palette();
    for (const auto& [window, preset] : {std::pair{QColor(0x20, 0x20, 0x24), AppThemePreset::dark},
                                         std::pair{QColor(0xF0, 0xF0, 0xF0), AppThemePreset::light}}) {
        QPalette p = platform;
        p.setColor(QPalette::Window, window);
        QApplication::setPalette(p);
        ManualUiClock clock;
        ThemeController theme(UiThemeModePreference::system, UiAccentPreference::blue, UiDensityPreference::comfortable);
        AppShell shell(systemInputs(theme, clock));
        ASSERT_TRUE(pumpUntil([&] { return shell.systemAppearance()->isResolved(); }));
        EXPECT_EQ(shell.systemAppearance()->source(), QStringLiteral("palette"));
        EXPECT_EQ(shell.targetPreset(), preset) << window.name().toStdString();
        EXPECT_EQ(shell.installedTokens().preset, preset);
    }
    QApplication::setPalette(platform);
}

}  // namespace

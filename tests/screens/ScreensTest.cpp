// The application frame's home choice, navigation, theme, and pictures of
// the start-up screens kept as test artifacts.
#include "ManualUiClock.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/l10n/AppLocaleController.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "support/LogCapture.h"
#include "screens/AppShell.h"
#include "screens/NavigationAdapter.h"
#include "screens/PlaceholderPage.h"
#include "screens/StartupErrorScreen.h"
#include "screens/StartupSplash.h"
#include "screens/ThemeController.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QStackedWidget>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Signal source that stands in for the controller whose onboarding answer can change: the shell
// gets it beside the predicate, and its changed() tells the shell to ask the predicate again.
// Q_OBJECT in a .cpp file is the reason ScreensTest.moc is included at the end; without that
// include the signal has no definition to link against.
class Notifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed();
};

// mkpath() creates missing parents and also succeeds when the directory exists, so tests may call
// this in any order. Its result is not looked at here; a directory that can't be written shows up
// as a failed save() in the test.
QString artifactsDir() {
    const QString dir = buildDir() + QStringLiteral("/artifacts");
    QDir().mkpath(dir);
    return dir;
}

TEST(AppShellTest, HomeFollowsTheOnboardingAnswer) {
    bool needed = true;
    Notifier notifier;
    AppShell shell({[&needed] { return needed; }, &notifier, {}, nullptr});
    EXPECT_EQ(shell.homeName(), QStringLiteral("onboarding-host"));
    // The predicate captures this variable by reference, so its next call returns the new value.
    // The shell has no way to see the assignment itself, which is why the signal has to follow it.
    needed = false;
    Q_EMIT notifier.changed();
    EXPECT_EQ(shell.homeName(), QStringLiteral("home-screen"));
    // With default inputs there is no predicate to ask, and the shell then starts with onboarding
    // rather than the home screen.
    AppShell noController({});
    EXPECT_EQ(noController.homeName(), QStringLiteral("onboarding-host"));
}

// Counts the LanguageChange events a widget receives.
class LanguageChanges : public QObject {
public:
    // Watching starts here, so events sent while the widget was being built are not counted. The
    // watcher must be a different object from the widget; Qt drops the filter by itself when the
    // watcher is destroyed.
    explicit LanguageChanges(QObject* watched) { watched->installEventFilter(this); }
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::LanguageChange) ++count;
        // False passes the event on to the widget. Returning true would swallow the
        // LanguageChange, and the watched screen would never get to retranslate.
        return false;
    }
};

TEST(AppShellTest, FollowsALanguageSwitchAtOnce) {
    UserDirsSandbox sandbox;
    auto store = PreferencesStore::openDefault();
    auto settings = std::make_shared<SettingsService>(store, std::make_shared<EncryptedPreferences>(store, nullptr));
    // The system locale is handed in as a function, so the starting language is English whatever
    // the machine running the test is set to.
    AppLocaleController locale(settings, [] { return QStringLiteral("en_US.UTF-8"); });
    AppShell shell({[] { return false; }, nullptr, {}, nullptr, &locale});
    EXPECT_EQ(shell.languageCode(), QStringLiteral("en"));
    QWidget* home = shell.navigator()->currentWidget();
    ASSERT_NE(home, nullptr);
    LanguageChanges homeChanges(home);

    // The switch is asynchronous, so its future is waited for, with a limit of 2 seconds, before
    // the frame is examined.
    awaitFuture(locale.setLocale(QStringLiteral("ru")), 2000);
    EXPECT_EQ(shell.languageCode(), QStringLiteral("ru"));
    EXPECT_EQ(home->locale().language(), QLocale::Russian) << "the screens follow the frame's locale";
    EXPECT_EQ(homeChanges.count, 1) << "the home screen is told to retranslate once";
    // A page pushed afterwards starts in the new language.
    auto* page = new QWidget;
    // Adding the page makes the stack its parent, and a widget without a locale of its own takes
    // its parent's. That is how a page created with no language at all ends up Russian.
    shell.navigator()->addWidget(page);
    EXPECT_EQ(page->locale().language(), QLocale::Russian);

    awaitFuture(locale.setLocale(QStringLiteral("en")), 2000);
    EXPECT_EQ(shell.languageCode(), QStringLiteral("en"));
    // The counter is never reset: one event came from the switch to Russian and one from the
    // switch back.
    EXPECT_EQ(homeChanges.count, 2);
}

TEST(NavigationTest, PushesThePageAndCompletesWhenItCloses) {
    QStringList lines;
    const auto previous = AppLog::debugPrintFunction();
    AppLog::setDebugPrintFunction([&lines](const QString& l) { lines << l; });
    AppShell shell({[] { return false; }, nullptr, {}, nullptr});
    QWidget* home = shell.navigator()->currentWidget();
    // The future stands for the opened page's lifetime, not for the push: it is still unfinished
    // while the settings page is on top and completes after the page's back button is clicked.
    QFuture<QVariant> open = NavigationAdapter::of(home).navigate(home, AppRoute::settings, QStringLiteral("floating_dock"));
    EXPECT_EQ(shell.navigator()->currentWidget()->objectName(), QStringLiteral("settings-screen"));
    EXPECT_FALSE(open.isFinished());
    QWidget* back = shell.navigator()->currentWidget()->findChild<QWidget*>(QStringLiteral("back"));
    ASSERT_NE(back, nullptr);
    QTest::mouseClick(back, Qt::LeftButton);
    awaitFuture(open, 2000);
    EXPECT_EQ(shell.navigator()->currentWidget()->objectName(), QStringLiteral("home-screen"));

    // This page is left open on purpose of the check: only the push and its log line matter here,
    // so the future is not waited for.
    QFuture<QVariant> history = NavigationAdapter::of(home).navigate(home, AppRoute::history, QStringLiteral("floating_dock"));
    EXPECT_EQ(shell.navigator()->currentWidget()->objectName(), QStringLiteral("history-screen"));
    // Outside any frame: logged, never raised.
    QWidget orphan;
    // The future has to finish even though no page could be opened; otherwise a caller waiting for
    // the page to close would wait for good.
    awaitFuture(NavigationAdapter::of(&orphan).navigate(&orphan, AppRoute::settings, QStringLiteral("llm_missing_banner")), 2000);
    AppLog::setDebugPrintFunction(previous);
    EXPECT_TRUE(lines.contains(QStringLiteral("[ui.navigation] [NavigationAdapter] DEBUG fallback route=settings source=floating_dock")));
    EXPECT_TRUE(lines.contains(QStringLiteral("[ui.navigation] [NavigationAdapter] DEBUG fallback route=history source=floating_dock")));
    bool errorLogged = false;
    for (const QString& l : lines) {
        // Only the fixed beginning is compared, because the text after "error: " is not part of
        // what this test pins down. One matching line is enough.
        errorLogged |= l.startsWith(QStringLiteral("[ui.navigation] [NavigationAdapter] ERROR route=settings source=llm_missing_banner | error: "));
    }
    EXPECT_TRUE(errorLogged);
}

TEST(ThemeControllerTest, ReadsTheThreeSettingsWithFallbacks) {
    UserDirsSandbox sandbox;
    auto store = std::make_shared<PreferencesStore>(sandbox.path(QStringLiteral("prefs.json")));
    store->setString(QStringLiteral("ui.theme_mode"), QStringLiteral("light"));
    // Two kinds of fallback are covered: this name is stored but is not a known accent, while the
    // density is not stored at all.
    store->setString(QStringLiteral("ui.accent"), QStringLiteral("magenta"));
    SettingsService settings(store, nullptr);
    // Capturing has to begin before fromSettings(), since both expected lines are written while
    // the settings are read.
    LogCapture log;
    std::unique_ptr<ThemeController> theme(ThemeController::fromSettings(settings));
    EXPECT_EQ(theme->themeMode(), ThemeController::ThemeMode::light);
    EXPECT_EQ(theme->accent(), AppAccent::blue);
    EXPECT_EQ(theme->density(), AppDensity::comfortable);
    EXPECT_TRUE(log.has(QStringLiteral("[SettingsService] WARN invalid enum preference for key=ui.accent; fallback=blue")));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[ui.theme] [ThemeController] INFO loaded theme=light, accent=blue, density=comfortable")));
}

TEST(StartupScreensPictureTest, SplashAndErrorScreenAreDrawn) {
    ManualUiClock clock;
    StartupSplash splash(clock, true);
    splash.resize(1280, 720);
    // The entrance is complete by 900 ms, so at 1000 ms the logo and texts are at full strength
    // and the picture does not catch them half faded.
    clock.advanceTo(1000);
    const QImage picture = splash.grab().toImage();
    ASSERT_TRUE(picture.save(artifactsDir() + QStringLiteral("/startup-splash.png")));
    // Black page with something bright drawn in the middle (logo and title).
    EXPECT_EQ(QColor(picture.pixel(5, 5)), QColor(Qt::black));
    // Samples every fourth pixel of the middle 400 x 320 area, which is 100 columns by 80 rows or
    // 8000 samples. More than 50 must be brighter than mid-grey, a low bar that leaves room for
    // different font rendering but fails on an empty page.
    int bright = 0;
    for (int y = 200; y < 520; y += 4) {
        for (int x = 440; x < 840; x += 4) bright += qGray(picture.pixel(x, y)) > 128 ? 1 : 0;
    }
    EXPECT_GT(bright, 50);

    StartupErrorScreen error(QStringLiteral("StateError: Тип SettingsService не зарегистрирован в ServiceLocator"), false);
    error.resize(1280, 720);
    const QImage errorPicture = error.grab().toImage();
    ASSERT_TRUE(errorPicture.save(artifactsDir() + QStringLiteral("/startup-error.png")));
    EXPECT_EQ(QColor(errorPicture.pixel(5, 5)), QColor(Qt::black));
}

}  // namespace

#include "ScreensTest.moc"

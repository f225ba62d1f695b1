#include "screens/AppShell.h"

#include "core/l10n/AppLocaleController.h"
#include "screens/HomeScreen.h"
#include "screens/NavigationAdapter.h"
#include "screens/OnboardingHost.h"
#include "screens/ThemeController.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLocale>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace varnel {

AppShell::AppShell(Inputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
    setObjectName(QStringLiteral("app-shell"));
    setWindowTitle(QStringLiteral("Varnel"));
    QPalette palette;
    if (inputs_.theme) {
        palette = inputs_.theme->themeMode() == ThemeController::ThemeMode::light ? inputs_.theme->lightTheme()
                                                                                  : inputs_.theme->darkTheme();
    } else {
        palette = ThemeController(UiThemeModePreference::dark, UiAccentPreference::blue, UiDensityPreference::comfortable)
                      .darkTheme();
    }
    setPalette(palette);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    navigator_ = new QStackedWidget(this);
    NavigationAdapter::provideNavigator(navigator_);
    layout->addWidget(navigator_);
    if (inputs_.onboardingNotifier) {
        connect(inputs_.onboardingNotifier, SIGNAL(changed()), this, SLOT(refreshHome()));
    }
    if (inputs_.locale) connect(inputs_.locale, &AppLocaleController::changed, this, &AppShell::retranslate);
    refreshHome();
    retranslate();
}

QString AppShell::languageCode() const { return locale().name().left(2); }

void AppShell::retranslate() {
    const QString code = inputs_.locale ? inputs_.locale->languageCode() : QLocale::system().name().left(2);
    const QLocale wanted(code == QLatin1String("ru") ? QLocale::Russian : QLocale::English);
    const bool switched = locale().language() != wanted.language();
    // Children follow the frame's locale (LocaleChange) ...
    setLocale(wanted);
    if (!switched) return;
    // ... and every screen in it retranslates its texts (QWidget passes the
    // event on to its children).
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(this, &change);
}

QString AppShell::homeName() const { return home_ ? home_->objectName() : QString(); }

void AppShell::refreshHome() {
    const bool onboarding = !inputs_.needsOnboarding || inputs_.needsOnboarding();
    const QString wanted = onboarding ? QStringLiteral("onboarding-host") : QStringLiteral("home-screen");
    if (home_ && home_->objectName() == wanted) return;
    QWidget* next = onboarding ? static_cast<QWidget*>(new OnboardingHost(inputs_.onOnboardingCompleted, navigator_))
                               : static_cast<QWidget*>(new HomeScreen(navigator_));
    navigator_->insertWidget(0, next);
    if (home_) {
        navigator_->removeWidget(home_);
        home_->deleteLater();
    }
    home_ = next;
    if (navigator_->count() == 1 || navigator_->currentIndex() <= 0) navigator_->setCurrentWidget(next);
}

}  // namespace varnel

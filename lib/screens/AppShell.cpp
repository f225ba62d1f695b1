/*
 * Frames the main window: a stack of pages with the home page at index 0, a snack bar host, and
 * the theme and language that everything inside follows. Theme changes run through followTheme(),
 * which sets the two ends of a fade; currentTokens() blends them and installFrame() puts the blend
 * on the widget, frame by frame. An application-wide event filter gives separately opened windows
 * the same look. Error reports and runtime updates come in through the attach calls, and their
 * dialogs open later from the event loop, one of each kind at a time.
 */
#include "screens/AppShell.h"

#include "core/AppLog.h"
#include "core/ServiceLocator.h"
#include "core/l10n/AppLocaleController.h"
#include "runtime/RuntimeUpdateCheckService.h"
#include "screens/ErrorReportDialog.h"
#include "screens/RuntimeUpdateDialog.h"
#include "updates/ErrorInterceptor.h"
#include "screens/HomeScreen.h"
#include "screens/NavigationAdapter.h"
#include "screens/ThemeController.h"
#include "screens/onboarding/OnboardingHost.h"
#include "screens/kit/SnackBarHost.h"
#include "screens/theme/SystemAppearance.h"

#include <QCoreApplication>
#include <algorithm>
#include <QEvent>
#include <QLocale>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace varnel {

AppShell::AppShell(Inputs inputs, QWidget* parent)
    : QWidget(parent),
      inputs_(std::move(inputs)),
      clock_(inputs_.clock ? inputs_.clock : &UiClock::system()),
      fade_(*clock_, MotionTokens{}.standardMs) {
    setObjectName(QStringLiteral("app-shell"));
    setWindowTitle(QStringLiteral("Varnel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    navigator_ = new QStackedWidget(this);
    NavigationAdapter::provideNavigator(navigator_);
    layout->addWidget(navigator_);
    snackBars_ = new SnackBarHost(*clock_, this);
    if (inputs_.theme && inputs_.theme->themeMode() == ThemeController::ThemeMode::system) {
        appearance_ = new SystemAppearance(this);
        // The first answer replaces the guess at once; later changes fade.
        connect(appearance_, &SystemAppearance::resolved, this, [this] { followTheme(false); });
        connect(appearance_, &SystemAppearance::changed, this, [this] { followTheme(true); });
    }
    // appearance_ has to be set up before this, because wantedPreset() asks it in system mode.
    // Equal ends mean that the first frame is installed without a fade.
    to_ = themeTokensFor(wantedPreset());
    from_ = to_;
    installFrame();
    // Menus, dialogs and tool tips opened from the frame are windows of their own.
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
    if (inputs_.onboardingNotifier) {
        // A string-based connection is matched at run time, so refreshHome() has to stay a slot
        // under this exact name; a mismatch compiles and only warns.
        connect(inputs_.onboardingNotifier, SIGNAL(changed()), this, SLOT(refreshHome()));
    }
    if (inputs_.locale) connect(inputs_.locale, &AppLocaleController::changed, this, &AppShell::retranslate);
    refreshHome();
    retranslate();
}

AppThemePreset AppShell::wantedPreset() const {
    if (!inputs_.theme) return AppThemePreset::dark;
    switch (inputs_.theme->themeMode()) {
        case ThemeController::ThemeMode::light: return AppThemePreset::light;
        case ThemeController::ThemeMode::system: return appearance_ ? appearance_->preset() : SystemAppearance::fromPalette();
        case ThemeController::ThemeMode::dark: break;
    }
    return AppThemePreset::dark;
}

ThemeTokens AppShell::themeTokensFor(AppThemePreset preset) const {
    if (!inputs_.theme) return preset == AppThemePreset::light ? buildLightTheme().tokens : buildDarkTheme().tokens;
    return preset == AppThemePreset::light ? inputs_.theme->lightTheme().tokens : inputs_.theme->darkTheme().tokens;
}

bool AppShell::isFading() const { return fade_.isStarted() && fade_.value() < 1.0; }

// A timeline that was not started means no fade, and the target is returned as it is.
ThemeTokens AppShell::currentTokens() const {
    if (!fade_.isStarted()) return to_;
    return from_.lerp(to_, fade_.value());
}

void AppShell::followTheme(bool fade) {
    const ThemeTokens wanted = themeTokensFor(wantedPreset());
    // The target is already set and at rest, so at most the installed tokens need catching up.
    if (wanted == to_ && !isFading()) {
        if (!(installed_ == to_)) installFrame();
        return;
    }
    // Pending frames of the previous fade compare this number and drop out.
    ++fadeGeneration_;
    if (!fade) {
        to_ = wanted;
        from_ = wanted;
        // A fresh, unstarted timeline also ends a fade in progress, since currentTokens() then
        // returns to_.
        fade_ = Timeline(*clock_, MotionTokens{}.standardMs);
        installFrame();
        return;
    }
    // Read before to_ and fade_ change: a switch in mid-fade continues from the blend on screen
    // instead of jumping.
    from_ = currentTokens();
    to_ = wanted;
    fade_ = Timeline(*clock_, MotionTokens{}.standardMs);
    fade_.start();
    installFrame();
    scheduleFrame();
}

void AppShell::scheduleFrame() {
    const quint64 generation = fadeGeneration_;
    // A frame every 16 ms, and one at the very end of the fade.
    const qint64 left = fade_.lengthMs() - static_cast<qint64>(fade_.value() * static_cast<double>(fade_.lengthMs()));
    // In a 200 ms fade at value 0.95 there are 10 ms left, so the wait is 10 and not 16. The lower
    // bound of 1 keeps the wait from being zero.
    clock_->after(std::clamp<qint64>(left, 1, 16)).then(this, [this, generation] {
        if (generation != fadeGeneration_) return;
        // Installed before the check, so the last call still puts the finished colours in place.
        installFrame();
        if (isFading()) scheduleFrame();
    });
}

void AppShell::installFrame() {
    const ThemeTokens tokens = currentTokens();
    // The property check lets the first install through even when the tokens equal the initial
    // value of installed_.
    if (tokens == installed_ && property("varnelThemeTokens").isValid()) return;
    installed_ = tokens;
    buildThemeData(tokens, tokens.preset).installOn(this);
}

// Installed on the application, so it sees the events of every object in the main thread and
// filters early. The event still goes on to its receiver.
bool AppShell::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Polish || event->type() == QEvent::Show) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->isWindow() && widget != this && widget != window()) themeWindow(widget);
    }
    return QWidget::eventFilter(watched, event);
}

void AppShell::themeWindow(QWidget* opened) const {
    // Only the windows opened from the frame or from the window holding it.
    bool underFrame = false;
    QWidget* owner = opened->parentWidget();
    // Climbs the parents until it meets the frame or the window around it. Running out of parents
    // means the window belongs elsewhere and is left alone.
    for (; owner; owner = owner->parentWidget()) {
        if (owner == this) underFrame = true;
        if (owner == this || owner == window()) break;
    }
    if (!owner) return;
    // Uses installed_ rather than the target, so a window opened during a fade matches the frame
    // as it looks then.
    const AppTheme theme = buildThemeData(installed_, installed_.preset);
    theme.installOnWindow(opened);
    // The frame's style sheet reaches its descendants; a window opened from the
    // window around the frame takes the sheet itself, unless it has its own.
    if (!underFrame && opened->styleSheet().isEmpty()) opened->setStyleSheet(theme.styleSheet);
}

QString AppShell::languageCode() const { return locale().name().left(2); }

void AppShell::retranslate() {
    const QString code = inputs_.locale ? inputs_.locale->languageCode() : QLocale::system().name().left(2);
    // Only "ru" gives Russian; every other code falls back to English.
    const QLocale wanted(code == QLatin1String("ru") ? QLocale::Russian : QLocale::English);
    // Compared before setLocale() below, which would make the two equal.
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
    // Without a needsOnboarding callback, onboarding is shown.
    const bool onboarding = !inputs_.needsOnboarding || inputs_.needsOnboarding();
    const QString wanted = onboarding ? QStringLiteral("onboarding-host") : QStringLiteral("home-screen");
    // The page of the wanted kind stays, so repeated notifications do not reset its state.
    if (home_ && home_->objectName() == wanted) return;
    AppLog::debugPrint(QStringLiteral("[AppShell] home: ") + wanted);
    QWidget* next = onboarding ? static_cast<QWidget*>(new OnboardingHost(inputs_.onboarding, inputs_.onOnboardingCompleted, *clock_, std::nullopt, navigator_))
                               : static_cast<QWidget*>(new HomeScreen(navigator_));
    navigator_->insertWidget(0, next);
    if (home_) {
        navigator_->removeWidget(home_);
        // Deleted from the event loop, because this may run in a signal raised by the old page
        // itself.
        home_->deleteLater();
    }
    home_ = next;
    // A page open above home stays in front; the new home comes forward only when it is alone or
    // the stack is at its bottom.
    if (navigator_->count() == 1 || navigator_->currentIndex() <= 0) navigator_->setCurrentWidget(next);
}

void AppShell::attachErrorDialog() {
    try {
        // The callback may be called after the shell is gone, so it holds a guarded pointer
        // instead of this.
        QPointer<AppShell> self(this);
        ServiceLocator::get<ErrorInterceptor>()->setDisplay([self](const QString& error, const QString& stack) {
            if (self) self->showErrorReport(error, stack);
        });
    } catch (const std::exception&) {
        // No interceptor: errors are logged only.
    }
}

void AppShell::showErrorReport(const QString& error, const QString& stack) {
    // Never from inside the error path: the dialog opens from the loop.
    QTimer::singleShot(0, this, [this, error, stack] {
        QWidget* page = navigator_->currentWidget();
        // Checked when the timer fires, not when the error came in. Reports arriving while a
        // dialog is open are dropped, not queued.
        if (errorDialogOpen_ || !page) {
            AppLog::debugPrint(errorDialogOpen_ ? QStringLiteral("[AppShell] error report dropped: a report dialog is open")
                                                : QStringLiteral("[AppShell] error report dropped: no current page"));
            return;
        }
        try {
            const FeedbackDialogServices services = FeedbackDialogServices::fromLocator(clock_);
            errorDialogOpen_ = true;
            AppLog::debugPrint(QStringLiteral("[AppShell] error report dialog shown"));
            ErrorReportDialog::show(page, error, stack, services).then(this, [this](const QVariant&) {
                errorDialogOpen_ = false;
            });
        } catch (const std::exception& e) {
            // Cleared on failure too, or every later report would be dropped.
            errorDialogOpen_ = false;
            AppLog::debugPrint(QStringLiteral("[AppShell] error report dialog: ") + QString::fromUtf8(e.what()));
        }
    });
}

void AppShell::attachRuntimeUpdates() {
    std::shared_ptr<RuntimeUpdateCheckService> service;
    try {
        service = ServiceLocator::get<RuntimeUpdateCheckService>();
    } catch (const std::exception&) {
        return;  // no runtime updates in this build
    }
    if (!service) return;
    connect(service.get(), &RuntimeUpdateCheckService::changed, this,
            [this, weak = std::weak_ptr<RuntimeUpdateCheckService>(service)] {
                if (const auto alive = weak.lock()) onRuntimeUpdateChanged(alive);
            });
    // The service may have found an update before the connection was made, so its present state is
    // looked at once.
    onRuntimeUpdateChanged(service);
}

void AppShell::onRuntimeUpdateChanged(const std::shared_ptr<RuntimeUpdateCheckService>& service) {
    if (service->state() != UpdateCheckState::updateAvailable || runtimeDialogOpen_) return;
    const QString offered = service->offeredVersion();
    if (offered.isEmpty() || lastOfferedRuntimeVersion_ == offered) return;
    // Offered once per run: without a page to show it over, not again.
    lastOfferedRuntimeVersion_ = offered;
    QTimer::singleShot(0, this, [this, service, offered] {
        QWidget* page = navigator_->currentWidget();
        // Tested again because the page or the flag may have changed before the event loop got
        // here.
        if (runtimeDialogOpen_ || !page || !page->isVisible()) {
            AppLog::debugPrint(QStringLiteral("[AppShell] runtime update ") + offered +
                               QStringLiteral(" not shown: no current page"));
            return;
        }
        runtimeDialogOpen_ = true;
        AppLog::debugPrint(QStringLiteral("[AppShell] runtime update dialog shown: ") + offered);
        // Both outcomes clear the flag; left set, it would block update dialogs for the rest of
        // the run.
        RuntimeUpdateDialog::show(page, service)
            .then(this, [this](const QVariant&) { runtimeDialogOpen_ = false; })
            .onFailed(this, [this] { runtimeDialogOpen_ = false; });
    });
}

}  // namespace varnel

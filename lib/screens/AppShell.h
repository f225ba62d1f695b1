#pragma once

#include <optional>

#include "screens/Timeline.h"
#include "screens/theme/AppTheme.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QStackedWidget;

namespace varnel {

class RuntimeUpdateCheckService;

class AppLocaleController;
class OnboardingController;
class SnackBarHost;
class SystemAppearance;
class ThemeController;
class UiClock;

// The application frame: the home screen or the onboarding as its home,
// the theme, the message bar, and the navigator that settings and history
// are pushed on. The theme is the controller's light or dark theme by its
// mode (system: the desktop's preference, followed while running); a change
// of theme cross-fades the tokens over 200 ms of the UI clock.
// The home follows the onboarding answer whenever its source notifies, and
// the whole frame follows a language switch at once: its locale changes and
// every screen in it receives a LanguageChange event to retranslate.
class AppShell : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        // True while onboarding is needed; absent counts as needed.
        std::function<bool()> needsOnboarding;
        // Emits changed() when the answer may have changed (may be null).
        QObject* onboardingNotifier = nullptr;
        // Runs when the onboarding flow completes (may be empty).
        std::function<void()> onOnboardingCompleted;
        ThemeController* theme = nullptr;  // may be null: dark
        AppLocaleController* locale = nullptr;  // may be null: the system's language
        UiClock* clock = nullptr;  // may be null: the system clock
        // What the onboarding frame shows and drives (may be null: a bare frame).
        std::shared_ptr<OnboardingController> onboarding{};
    };
    explicit AppShell(Inputs inputs, QWidget* parent = nullptr);

    // "home-screen" or "onboarding-host".
    QString homeName() const;
    QStackedWidget* navigator() const { return navigator_; }
    // "en" or "ru": the language the frame is shown in.
    QString languageCode() const;

    // The tokens the frame shows at this moment (mid-fade: interpolated).
    ThemeTokens currentTokens() const;
    // The tokens of the theme installed last (a fade installs each frame).
    ThemeTokens installedTokens() const { return installed_; }
    // The preset the frame is fading to or shows.
    AppThemePreset targetPreset() const { return to_.preset; }
    bool isFading() const;
    SnackBarHost* snackBars() const { return snackBars_; }
    // The desktop preference, in the theme mode "system" (else none).
    SystemAppearance* systemAppearance() const { return appearance_; }

    // Hands showErrorReport to the error interceptor as its display (a
    // missing interceptor is ignored).
    void attachErrorDialog();
    // After the current event, unless a report dialog is open or no page
    // is current: the error report dialog over the current page, modal.
    void showErrorReport(const QString& error, const QString& stack);
    bool errorDialogOpen() const { return errorDialogOpen_; }

    // Listens to the runtime update service (a missing one is ignored):
    // each offered version is shown once per run, over the current page.
    void attachRuntimeUpdates();

public Q_SLOTS:
    void refreshHome();
    void retranslate();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The installed theme onto a menu, dialog or tool tip opened from the frame.
    void themeWindow(QWidget* opened) const;
    ThemeTokens themeTokensFor(AppThemePreset preset) const;
    AppThemePreset wantedPreset() const;
    // Installs the wanted theme: at once, or fading from what is shown.
    void followTheme(bool fade);
    void installFrame();
    void scheduleFrame();
    void onRuntimeUpdateChanged(const std::shared_ptr<RuntimeUpdateCheckService>& service);

    Inputs inputs_;
    UiClock* clock_;
    QStackedWidget* navigator_;
    QPointer<QWidget> home_;
    SnackBarHost* snackBars_;
    SystemAppearance* appearance_ = nullptr;
    ThemeTokens from_;
    ThemeTokens to_;
    ThemeTokens installed_;
    Timeline fade_;
    quint64 fadeGeneration_ = 0;
    bool errorDialogOpen_ = false;
    bool runtimeDialogOpen_ = false;
    std::optional<QString> lastOfferedRuntimeVersion_;
};

}  // namespace varnel

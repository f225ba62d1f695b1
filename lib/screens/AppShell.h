#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class QStackedWidget;

namespace varnel {

class AppLocaleController;
class ThemeController;

// The application frame: the home screen or the onboarding as its home,
// the theme, and the navigator that settings and history are pushed on.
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
    };
    explicit AppShell(Inputs inputs, QWidget* parent = nullptr);

    // "home-screen" or "onboarding-host".
    QString homeName() const;
    QStackedWidget* navigator() const { return navigator_; }
    // "en" or "ru": the language the frame is shown in.
    QString languageCode() const;

public Q_SLOTS:
    void refreshHome();
    void retranslate();

private:
    Inputs inputs_;
    QStackedWidget* navigator_;
    QPointer<QWidget> home_;
};

}  // namespace varnel

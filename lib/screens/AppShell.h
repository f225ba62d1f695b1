#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class QStackedWidget;

namespace varnel {

class ThemeController;

// The application frame: the home screen or the onboarding as its home,
// the theme, and the navigator that settings and history are pushed on.
// The home follows the onboarding answer whenever its source notifies.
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
    };
    explicit AppShell(Inputs inputs, QWidget* parent = nullptr);

    // "home-screen" or "onboarding-host".
    QString homeName() const;
    QStackedWidget* navigator() const { return navigator_; }

public Q_SLOTS:
    void refreshHome();

private:
    Inputs inputs_;
    QStackedWidget* navigator_;
    QPointer<QWidget> home_;
};

}  // namespace varnel

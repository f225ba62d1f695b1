#pragma once

#include <QFuture>
#include <QList>
#include <QWidget>
#include <functional>
#include <memory>

class QScrollArea;
class QVBoxLayout;

namespace varnel {

class KitControl;
class OnboardingFeatureCard;
class OnboardingFrameTicker;
class UiClock;
class WelcomeEntranceAnimation;
class WelcomeGlowOrb;

// The first onboarding page: the glow orb, the product name in a white →
// accent gradient, the tagline, the four feature cards and "Start setup",
// centred in a vertically scrolling area (centred when it fits, scrolling
// when it does not); compact below 600 px of height and wherever the full
// layout would not fit (orb 96 instead of 120, smaller gaps). Everything enters on the 1.2 s entrance timeline; the
// button has the keyboard focus from the start (Enter presses it) and
// calls the on-start action.
class WelcomeStep : public QWidget {
    Q_OBJECT
public:
    static bool isCompact(int availableHeight) { return availableHeight < 600; }
    static double orbSizeFor(int availableHeight) { return isCompact(availableHeight) ? 96 : 120; }
    static double cardDelay(int index) { return 0.06 * index; }

    WelcomeStep(UiClock& clock, std::function<QFuture<void>()> onStart, QWidget* parent = nullptr);
    ~WelcomeStep() override;

    bool isCompactLayout() const { return compact_; }
    WelcomeGlowOrb* orb() const { return orb_; }
    KitControl* startButton() const { return start_; }
    const QList<OnboardingFeatureCard*>& featureCards() const { return cards_; }
    const WelcomeEntranceAnimation& entrance() const { return *entrance_; }
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyLayout(bool compact);
    void applyWidths();
    void frame();

    UiClock* clock_;
    std::unique_ptr<WelcomeEntranceAnimation> entrance_;
    OnboardingFrameTicker* ticker_;
    QScrollArea* scroll_;
    QWidget* canvas_;
    QVBoxLayout* column_;
    WelcomeGlowOrb* orb_;
    QWidget* title_;
    QWidget* tagline_;
    QList<OnboardingFeatureCard*> cards_;
    QWidget* featureList_;
    KitControl* start_;
    bool compact_ = false;
    // The full layout's height, measured when it was last laid out.
    int fullHeight_ = 0;
};

}  // namespace varnel

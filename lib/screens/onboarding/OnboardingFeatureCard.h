#pragma once

#include "screens/onboarding/OnboardingFeature.h"

#include <QWidget>
#include <functional>

namespace varnel {

// One animated feature card of the welcome page: a panel tinted with the
// feature's accent with an accent strip along its left edge, an icon tile
// with the icon in the accent, the title over the description. It enters
// on the page's entrance timeline after its delay: slides in from a tenth
// of its width to the right and fades in over [delay + 0.4, + 0.2]; its
// icon tile's glow rises to a peak 0.15 after the start and falls until
// 0.35 after it. Painted whole, so the list's own fade multiplies in.
class OnboardingFeatureCard : public QWidget {
    Q_OBJECT
public:
    struct Entrance {
        double slide;  // fraction of the card's width to the right
        double opacity;
        double glow;
    };
    // The card's entrance at timeline value t; every bound clamped to 0..1.
    static Entrance entrance(double t, double delay);
    struct Bounds {
        double start, end, peak, fadeEnd;
    };
    static Bounds bounds(double delay);

    OnboardingFeatureCard(OnboardingFeature feature, double delay, std::function<double()> timeline, bool compact,
                          QWidget* parent = nullptr);

    void setCompact(bool compact);
    void setListOpacity(double opacity);
    const OnboardingFeature& feature() const { return feature_; }
    double delay() const { return delay_; }
    Entrance currentEntrance() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OnboardingFeature feature_;
    double delay_;
    std::function<double()> timeline_;
    bool compact_;
    double listOpacity_ = 1;
};

}  // namespace varnel

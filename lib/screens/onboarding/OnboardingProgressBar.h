#pragma once

#include "screens/Timeline.h"

#include <QList>
#include <QWidget>

namespace varnel {

class OnboardingFrameTicker;
class UiClock;

// The onboarding's segmented progress bar: one segment per visible step,
// equal shares of the width with a 4 px gap between them. Segment i is
// filled (a left-to-right gradient #8AB4F8 → #6B9FF8) when i is not past
// the current index, else flat white at 8 %; the current one is 4 px tall
// and glows (#8AB4F8 at 40 %, blur 6), the others are 3 px; radius 2. Every
// change of these animates over 400 ms, Cubic(0.16, 1, 0.3, 1), on the UI
// clock; segments that appear with a new count start at their target.
class OnboardingProgressBar : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kAnimationMs = 400;
    static constexpr int kHorizontalPadding = 24;
    static constexpr int kTopPadding = 18;
    static constexpr int kBarHeight = 32;
    static constexpr double kGap = 4;

    // What a segment shows: fill (0 flat, 1 gradient), height, glow (0..1).
    struct Segment {
        double fill = 0;
        double height = 3;
        double glow = 0;
        bool operator==(const Segment&) const = default;
    };
    static Segment target(int index, int current);
    static Segment lerp(const Segment& a, const Segment& b, double t);
    // Segment i's rectangle in a bar of the given width, at its height.
    static QRectF segmentRect(int index, int count, double width, double height);

    OnboardingProgressBar(UiClock& clock, QWidget* parent = nullptr);

    void setProgress(int current, int count);
    int currentIndex() const { return current_; }
    int count() const { return int(to_.size()); }
    // What segment i shows at this moment of the clock.
    Segment segment(int index) const;
    bool isAnimating() const { return timeline_.isRunning(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    UiClock* clock_;
    OnboardingFrameTicker* ticker_;
    Timeline timeline_;
    QList<Segment> from_;
    QList<Segment> to_;
    int current_ = -1;
};

}  // namespace varnel

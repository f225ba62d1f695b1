/*
 * Draws a row of progress segments and eases them from one state to the next. setProgress records
 * what each segment shows at that moment in from_, puts the new goals in to_, and starts the
 * timeline and the frame ticker. The ticker asks for repaints, and paintEvent blends from_ and to_
 * at the timeline's current value, so no per-frame state is kept. from_ and to_ are replaced
 * together and have the same length, which segment() relies on when it indexes both.
 */
#include "screens/onboarding/OnboardingProgressBar.h"

#include "screens/CubicCurve.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/onboarding/OnboardingFrameTicker.h"

#include <QLinearGradient>
#include <QPainter>
#include <cmath>

namespace varnel {

namespace {
constexpr double kSegmentRadius = 2;
QColor progressGradientEnd() { return kit::rgb(0x6B9FF8); }
}  // namespace

// With current 1, segment 0 gets fill 1, height 3, glow 0; segment 1 gets 1, 4, 1; segment 2 gets
// 0, 3, 0.
OnboardingProgressBar::Segment OnboardingProgressBar::target(int index, int current) {
    Segment s;
    s.fill = index <= current ? 1.0 : 0.0;
    s.height = index == current ? 4.0 : 3.0;
    s.glow = index == current ? 1.0 : 0.0;
    return s;
}

OnboardingProgressBar::Segment OnboardingProgressBar::lerp(const Segment& a, const Segment& b, double t) {
    return Segment{a.fill + (b.fill - a.fill) * t, a.height + (b.height - a.height) * t, a.glow + (b.glow - a.glow) * t};
}

QRectF OnboardingProgressBar::segmentRect(int index, int count, double width, double height) {
    // An empty bar has no segments, and the division by count below needs a positive number.
    if (count <= 0) return {};
    const double inner = std::max(0.0, width - 2 * kHorizontalPadding);
    // For width 424 and count 4, inner is 376 and each is (376 - 12) / 4 = 91, so segment 1 starts
    // at 24 + 95 = 119. A bar too narrow for its gaps gives zero-width segments, not negative
    // ones.
    const double each = std::max(0.0, (inner - kGap * (count - 1)) / count);
    const double x = kHorizontalPadding + index * (each + kGap);
    // Whole-pixel tops, so a 3 px and a 4 px segment share their bottom edge.
    const double centre = kTopPadding + 2.0;
    // At rest, 20 - 1.5 = 18.5 rounds up to 19 and 20 - 2 stays 18, so both heights end at y = 22.
    const double top = std::round(centre - height / 2);
    return QRectF(x, top, each, height);
}

OnboardingProgressBar::OnboardingProgressBar(UiClock& clock, QWidget* parent)
    : QWidget(parent),
      clock_(&clock),
      ticker_(new OnboardingFrameTicker(clock, [this] {
          // The repaint is requested before the check, so the frame on which the timeline ends
          // still paints the final state.
          update();
          if (!timeline_.isRunning()) ticker_->stop();
      }, this)),
      timeline_(clock, kAnimationMs) {
    setObjectName(QStringLiteral("onboarding-progress-bar"));
    setFixedHeight(kBarHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

OnboardingProgressBar::Segment OnboardingProgressBar::segment(int index) const {
    if (index < 0 || index >= to_.size()) return {};
    // The first setProgress starts no timeline, so its targets show at once.
    if (!timeline_.isStarted()) return to_[index];
    const double t = CubicCurve::emphasizedEaseOut.transform(timeline_.value());
    return lerp(from_[index], to_[index], t);
}

void OnboardingProgressBar::setProgress(int current, int count) {
    count = std::max(0, count);
    // Repeating the same progress leaves a running animation alone instead of starting it over.
    if (current == current_ && count == to_.size()) return;
    QList<Segment> from;
    QList<Segment> to;
    for (int i = 0; i < count; ++i) {
        to << target(i, current);
        // segment(i) still reads the old from_, to_ and timeline_, so this loop must finish before
        // they are replaced. A change in mid-animation then goes on from what is on screen: a
        // segment halfway from 4 px to 3 px starts again from 3.5.
        from << (i < to_.size() && current_ >= 0 ? segment(i) : to.back());
    }
    const bool first = current_ < 0;
    from_ = from;
    to_ = to;
    current_ = current;
    if (!first && from_ != to_) {
        timeline_ = Timeline(*clock_, kAnimationMs);
        timeline_.start();
        ticker_->start();
    }
    update();
}

void OnboardingProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int n = count();
    for (int i = 0; i < n; ++i) {
        const Segment s = segment(i);
        const QRectF r = segmentRect(i, n, width(), s.height);
        if (s.glow > 0.001) {
            KitPainter::drawShadow(painter, r, kSegmentRadius,
                                   BoxShadow{kit::withAlpha(kit::lightAccent(), 0.40 * s.glow), QPointF(0, 0), 6});
        }
        // The flat white fades out as the gradient fades in. At fill 0.25 the white has alpha 0.06
        // and the gradient 0.25; at either end just one of the two is drawn.
        if (s.fill < 0.999) {
            painter.setBrush(kit::white(0.08 * (1.0 - s.fill)));
            painter.drawRoundedRect(r, kSegmentRadius, kSegmentRadius);
        }
        if (s.fill > 0.001) {
            QLinearGradient g(r.topLeft(), r.topRight());
            g.setColorAt(0, kit::withAlpha(kit::lightAccent(), s.fill));
            g.setColorAt(1, kit::withAlpha(progressGradientEnd(), s.fill));
            painter.setBrush(g);
            painter.drawRoundedRect(r, kSegmentRadius, kSegmentRadius);
        }
    }
}

}  // namespace varnel

/*
 * Paints a welcome-page card whose entrance is computed from a shared timeline value and the
 * card's own delay. bounds turns the delay into four clamped moments, entrance turns a timeline
 * value into slide, opacity and glow, and paintEvent works them out afresh on each paint. No timer
 * runs here and no repaint is asked for as the timeline advances, so whoever drives the timeline
 * has to update the card.
 */
#include "screens/onboarding/OnboardingFeatureCard.h"

#include "screens/CubicCurve.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace varnel {

namespace {
constexpr double kFeatureTile = 40;
double featureClamp(double v) { return std::clamp(v, 0.0, 1.0); }
}  // namespace

// A delay of 0.1 gives start 0.5, peak 0.65, end 0.7 and fadeEnd 0.85. With a delay of 0.5 the
// start is 0.9 and the other three clamp to 1, so the entrance still ends with the timeline.
OnboardingFeatureCard::Bounds OnboardingFeatureCard::bounds(double delay) {
    const double start = featureClamp(delay + 0.4);
    return Bounds{start, featureClamp(start + 0.2), featureClamp(start + 0.15), featureClamp(start + 0.35)};
}

OnboardingFeatureCard::Entrance OnboardingFeatureCard::entrance(double t, double delay) {
    const Bounds b = bounds(delay);
    Entrance e{};
    e.slide = 0.1 * (1.0 - CubicCurve::emphasizedEaseOut.interval(t, b.start, b.end));
    e.opacity = CubicCurve::easeOut.interval(t, b.start, b.end);
    // The latest phase is tested first: when peak and fadeEnd both clamp to 1, t = 1 takes this
    // branch and the glow ends at 0 instead of staying at its peak.
    if (t >= b.fadeEnd) e.glow = 0;
    else if (t >= b.peak) e.glow = 1.0 - CubicCurve::easeIn.interval(t, b.peak, b.fadeEnd);
    else e.glow = CubicCurve::easeOut.interval(t, b.start, b.peak);
    return e;
}

OnboardingFeatureCard::OnboardingFeatureCard(OnboardingFeature feature, double delay, std::function<double()> timeline,
                                             bool compact, QWidget* parent)
    : QWidget(parent), feature_(std::move(feature)), delay_(delay), timeline_(std::move(timeline)), compact_(compact) {
    setObjectName(QStringLiteral("onboarding-feature-card"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
}

void OnboardingFeatureCard::setCompact(bool compact) {
    if (compact == compact_) return;
    compact_ = compact;
    // The height is fixed, so a changed size hint takes effect only when it is set again.
    setFixedHeight(sizeHint().height());
    update();
}

void OnboardingFeatureCard::setListOpacity(double opacity) {
    if (opacity == listOpacity_) return;
    listOpacity_ = opacity;
    update();
}

OnboardingFeatureCard::Entrance OnboardingFeatureCard::currentEntrance() const {
    // Calling an empty std::function throws, so a card without a timeline takes t = 1, the end of
    // its entrance.
    return entrance(timeline_ ? timeline_() : 1.0, delay_);
}

QSize OnboardingFeatureCard::sizeHint() const { return QSize(420, compact_ ? 54 : 60); }

void OnboardingFeatureCard::paintEvent(QPaintEvent*) {
    const Entrance e = currentEntrance();
    const double opacity = e.opacity * listOpacity_;
    if (opacity <= 0.001) return;
    const bool ru = KitPainter::isRussian(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity);
    // The slide is a fraction of the width: a 420-pixel card at 0.1 is drawn 42 pixels to the
    // right. Only the drawing moves; the widget's geometry stays as laid out.
    painter.translate(e.slide * width(), 0);
    const QColor accent = feature_.accent;
    // A pen is centred on its path, so half a pixel inward keeps the 1-pixel outline within the
    // widget.
    const QRectF panel = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = 14;
    QPainterPath shape;
    shape.addRoundedRect(panel, radius, radius);
    painter.setPen(QPen(kit::withAlpha(accent, 0.16), 1));
    painter.setBrush(kit::withAlpha(accent, 0.06));
    painter.drawPath(shape);
    // The accent strip along the left edge, inside the rounded shape.
    painter.save();
    painter.setClipPath(shape);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kit::withAlpha(accent, 0.85));
    painter.drawRect(QRectF(panel.left(), panel.top(), 3, panel.height()));
    painter.restore();

    const QRectF tile(16, (height() - kFeatureTile) / 2, kFeatureTile, kFeatureTile);
    if (e.glow > 0.01) {
        const double spread = 3 * e.glow;
        KitPainter::drawShadow(painter, tile.adjusted(-spread, -spread, spread, spread), 10 + spread,
                               BoxShadow{kit::withAlpha(accent, 0.35 * e.glow), QPointF(0, 0), 12 + 8 * e.glow});
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(kit::withAlpha(accent, 0.14));
    painter.drawRoundedRect(tile, 10, 10);
    MaterialIcons::paint(painter, tile, feature_.icon, 22, accent);

    const double x = tile.right() + 14;
    const QRectF text(x, 0, width() - x - 16, height());
    const TextStyle titleStyle = TextStyle::of(compact_ ? 14 : 15, 600, Qt::white);
    const TextStyle bodyStyle = TextStyle::of(compact_ ? 12 : 13, 400, kit::secondaryText());
    const double titleH = KitPainter::textSize(feature_.title(ru), titleStyle).height();
    const double bodyH = KitPainter::textSize(feature_.description(ru), bodyStyle).height();
    // Title, a 2-pixel gap and description are centred as one block: heights of 20 and 16 in a
    // 60-pixel card give (60 - 20 - 2 - 16) / 2 = 11 from the top.
    const double top = (height() - titleH - 2 - bodyH) / 2;
    KitPainter::drawText(painter, QRectF(text.left(), top, text.width(), titleH), Qt::AlignLeft | Qt::AlignVCenter,
                         feature_.title(ru), titleStyle);
    KitPainter::drawText(painter, QRectF(text.left(), top + titleH + 2, text.width(), bodyH), Qt::AlignLeft | Qt::AlignVCenter,
                         feature_.description(ru), bodyStyle);
}

}  // namespace varnel

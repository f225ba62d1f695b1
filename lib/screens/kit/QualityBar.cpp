/*
 * Paints a caption over a small bar filled in proportion to a value fixed at construction. The
 * hint and the painting share the caption's text and style, so the measured size matches what is
 * drawn, and barRect places the bar at the bottom edge.
 */
#include "screens/kit/QualityBar.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"

#include <QPainter>

namespace varnel {

namespace {
TextStyle qualityCaptionStyle() { return TextStyle::of(10, 500, kit::tertiaryText()); }
const QString& qualityCaption() {
    static const QString text = QStringLiteral("Quality");
    return text;
}
}  // namespace

QualityBar::QualityBar(double value, QWidget* parent) : QWidget(parent), value_(value) {
    setObjectName(QStringLiteral("quality-bar"));
    setAccessibleName(qualityCaption());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The limits are exclusive: exactly 0.7 is amber and exactly 0.4 is red. NaN fails both
// comparisons and also gives red.
QColor QualityBar::colorFor(double value) {
    if (value > 0.7) return kit::qualityGreen();
    if (value > 0.4) return kit::amber();
    return kit::danger();
}

QSize QualityBar::sizeHint() const {
    const QSizeF t = KitPainter::textSize(qualityCaption(), qualityCaptionStyle());
    // At least as wide as the 40 px bar, or wider if the caption needs it; the 2 is the gap and
    // the 6 the bar.
    return QSize(static_cast<int>(std::ceil(std::max(40.0, t.width()))), static_cast<int>(std::ceil(t.height())) + 2 + 6);
}

QRectF QualityBar::barRect() const { return QRectF((width() - 40) / 2.0, height() - 6, 40, 6); }

void QualityBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    KitPainter::drawText(painter, QRectF(0, 0, width(), height() - 8), Qt::AlignHCenter | Qt::AlignVCenter, qualityCaption(),
                         qualityCaptionStyle());
    const QRectF bar = barRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(kit::white(0.10));
    painter.drawRoundedRect(bar, 3, 3);
    // NaN is caught first because clamp would pass it through; it leaves the track empty.
    const double f = std::isnan(value_) ? 0.0 : std::clamp(value_, 0.0, 1.0);
    if (f > 0) {
        // The full rounded bar is painted through a clip, so the left end keeps the track's curve
        // at small values. A value of 0.5 shows the first 20 px, in amber.
        painter.setClipRect(QRectF(bar.left(), bar.top(), bar.width() * f, bar.height()));
        painter.setBrush(colorFor(value_));
        painter.drawRoundedRect(bar, 3, 3);
    }
}

}  // namespace varnel

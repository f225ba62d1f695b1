/*
 * Draws a label above a thin rounded bar filled in proportion to a value. The label wraps to at
 * most two lines, so the height depends on the width: heightForWidth and barRect both go through
 * labelHeight, while paintEvent lays out the same lines again. Style, line limit and gap must stay
 * equal in both paths, or the bar would run into the text or be cut off.
 */
#include "screens/kit/ScoreBar.h"

#include "screens/kit/ElidedLines.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/theme/PaletteTokens.h"

#include <QFontMetricsF>
#include <QPainter>

namespace varnel {

namespace {
TextStyle scoreLabelStyle() { return TextStyle::of(13, 400, kit::tertiaryText(), 1.35); }

}  // namespace

ScoreBar::ScoreBar(const QString& label, double value, QWidget* parent) : QWidget(parent), label_(label), value_(value) {
    setObjectName(QStringLiteral("score-bar"));
    setAccessibleName(label);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// NaN is caught first because std::clamp would hand it back unchanged; it counts as an empty bar.
double ScoreBar::fraction() const { return std::isnan(value_) ? 0.0 : std::clamp(value_, 0.0, 1.0); }

int ScoreBar::labelHeight(int width) const {
    const TextStyle s = scoreLabelStyle();
    // One line takes 13 * 1.35 = 17.55, rounded up to 18, and two take 35.1, rounded up to 36, so
    // heightForWidth gives 25 or 43.
    const double line = s.size * *s.lineHeight;
    return static_cast<int>(std::ceil(line * elidedLines(label_, s.font(), std::max(1, width), 2).size()));
}

int ScoreBar::heightForWidth(int width) const { return labelHeight(width) + 2 + 5; }

QSize ScoreBar::sizeHint() const { return {160, heightForWidth(160)}; }

QRectF ScoreBar::barRect() const { return QRectF(0, labelHeight(width()) + 2, width(), 5); }

void ScoreBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const TextStyle s = scoreLabelStyle();
    const double line = s.size * *s.lineHeight;
    double y = 0;
    for (const QString& l : elidedLines(label_, s.font(), std::max(1, width()), 2)) {
        KitPainter::drawText(painter, QRectF(0, y, width(), line), Qt::AlignLeft | Qt::AlignVCenter, l, s);
        y += line;
    }
    const QRectF bar = barRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(kit::barTrack());
    painter.drawRoundedRect(bar, 2.5, 2.5);
    const double f = fraction();
    if (f > 0) {
        const QRectF fill(bar.left(), bar.top(), bar.width() * f, bar.height());
        painter.setBrush(PaletteTokens::Gradient{kit::accentStart(), kit::lightAccent()}.across(fill));
        painter.drawRoundedRect(fill, 2.5, 2.5);
    }
}

}  // namespace varnel

/*
 * Paints a small dot and a line of text in one shared colour. Both constructors end in the one
 * taking finished text and colour, and those two do not change afterwards.
 */
#include "screens/home/StatusDotLine.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"

#include <QPainter>

namespace varnel {

QColor StatusDotLine::okColour() { return kit::rgb(0x4CAF50); }

StatusDotLine::StatusDotLine(const QString& label, const QString& value, bool ok, const QString& detail,
                             const QString& tooltip, QWidget* parent)
    : StatusDotLine(label + (detail.isEmpty() ? QString() : QStringLiteral(" ") + detail) + QStringLiteral(": ") + value,
                    ok ? okColour() : kit::tertiaryText(), tooltip, parent) {}

StatusDotLine::StatusDotLine(const QString& text, const QColor& colour, const QString& tooltip, QWidget* parent)
    : QWidget(parent), text_(text), colour_(colour) {
    setObjectName(QStringLiteral("status-dot-line"));
    setFixedHeight(15);
    if (!tooltip.isEmpty()) setToolTip(tooltip);
}

void StatusDotLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour_);
    // In the fixed height of 15 the dot starts at 4.5; the text starts at 10, after 6 of dot and 4
    // of gap.
    p.drawEllipse(QRectF(0, (height() - 6) / 2.0, 6, 6));
    KitPainter::drawText(p, QRectF(10, 0, width() - 10, height()), Qt::AlignLeft | Qt::AlignVCenter, text_,
                         TextStyle::of(10, 400, colour_));
}

}  // namespace varnel

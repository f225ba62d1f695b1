/*
 * Builds the pill's colours from 8-bit channels and a separate opacity, as a fresh QColor on each
 * call.
 */
#include "OverlayPanelState.h"

namespace varnel::OverlayColors {

namespace {
QColor withAlpha(int r, int g, int b, qreal alpha) {
    QColor c(r, g, b);
    // setAlphaF expects a value from 0 to 1, which callers of accentBlue must keep to.
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}
}  // namespace

QColor bgColor() { return withAlpha(20, 20, 22, 0.6); }
QColor borderColor() { return withAlpha(255, 255, 255, 0.08); }
QColor insetHighlight() { return withAlpha(255, 255, 255, 0.06); }
QColor accentBlue(qreal alpha) { return withAlpha(138, 180, 248, alpha); }
QColor accentRed() { return withAlpha(255, 69, 58, 1.0); }
QColor textMain() { return withAlpha(255, 255, 255, 1.0); }
QColor textSecondary() { return withAlpha(255, 255, 255, 0.55); }

}  // namespace varnel::OverlayColors

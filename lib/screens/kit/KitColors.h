/*
 * Builds opaque and translucent colours from hexadecimal values and derives further ones by
 * changing alpha or blending.
 */
#pragma once

#include <QColor>

namespace varnel::kit {

// The design kit's fixed colours (the dark palette with the blue accent);
// they do not follow the theme mode, accent or density.
inline QColor rgb(QRgb value, double alpha = 1.0) {
    // QColor::fromRgb ignores the alpha byte of the value, so 0xRRGGBB is enough and the alpha is
    // set separately.
    QColor c = QColor::fromRgb(value);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}
inline QColor white(double alpha) { return rgb(0xFFFFFF, alpha); }
inline QColor accentStart() { return rgb(0x5B8DEF); }
inline QColor lightAccent() { return rgb(0x8AB4F8); }
inline QColor danger() { return rgb(0xFF453A); }
inline QColor success() { return rgb(0x34C759); }
inline QColor qualityGreen() { return rgb(0x30D158); }
inline QColor amber() { return rgb(0xFFB340); }
inline QColor violet() { return rgb(0xD49EFF); }
inline QColor secondaryText() { return rgb(0x9CA3AF); }
inline QColor tertiaryText() { return white(0.30); }
inline QColor surface() { return rgb(0x1C1C1E); }
inline QColor raisedSurface() { return rgb(0x2C2C2E); }
inline QColor panelFill() { return rgb(0x141416, 0.60); }
inline QColor barTrack() { return rgb(0x3A3A3C); }
inline QColor switchTrackOff() { return rgb(0x39393D); }
inline QColor hairline() { return white(0.08); }
inline QColor strongBorder() { return white(0.15); }
// Replaces the alpha and does not multiply it: hairline() passed with 0.40 comes back at 0.40, not
// 0.032.
inline QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}
inline QColor mix(const QColor& a, const QColor& b, double t) {
    const auto ch = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
    return QColor(ch(a.red(), b.red()), ch(a.green(), b.green()), ch(a.blue(), b.blue()), ch(a.alpha(), b.alpha()));
}

}  // namespace varnel::kit

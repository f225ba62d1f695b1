/*
 * Defines the dark and light colour sets, blends two of them and looks up the one in force for a
 * widget. The accent enters through two tones, deep and light, which both sets use for the accent
 * colours and the gradient. Most of the other colours are constants per set. Blending goes colour
 * by colour through lerpColor, so alpha moves along with the channels.
 */
#include "screens/theme/PaletteTokens.h"

#include "screens/theme/BoxShadow.h"
#include "screens/theme/ThemeTokens.h"

namespace varnel {

namespace {

// Takes 0xRRGGBB without an alpha byte. QColor::fromRgb ignores any alpha in the number, so the
// opacity comes only from the second argument, from 0 to 255.
QColor rgba(QRgb rgb, int alpha = 255) {
    QColor c = QColor::fromRgb(rgb);
    c.setAlpha(alpha);
    return c;
}

// An alpha given as a fraction: set, not multiplied with the colour's own.
QColor withAlphaFraction(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

}  // namespace

QLinearGradient PaletteTokens::Gradient::across(const QRectF& rect) const {
    // Both points share the vertical centre, so the colour changes only from left to right. A
    // rectangle at x 10, y 0, sized 100 by 40, runs from (10, 20) to (110, 20).
    QLinearGradient g(QPointF(rect.left(), rect.center().y()), QPointF(rect.right(), rect.center().y()));
    g.setColorAt(0, start);
    g.setColorAt(1, end);
    g.setSpread(QGradient::PadSpread);
    return g;
}

QColor PaletteTokens::deepTone(AppAccent accent) {
    switch (accent) {
        case AppAccent::cyan: return rgba(0x0891B2);
        case AppAccent::green: return rgba(0x2EA043);
        case AppAccent::purple: return rgba(0x8B5CF6);
        case AppAccent::amber: return rgba(0xF59E0B);
        // Blue leaves the switch for the final return, which also serves a value outside the
        // enumerators. lightTone is built the same way.
        case AppAccent::blue: break;
    }
    return rgba(0x5B8DEF);
}

QColor PaletteTokens::lightTone(AppAccent accent) {
    switch (accent) {
        case AppAccent::cyan: return rgba(0x67E8F9);
        case AppAccent::green: return rgba(0x7EE787);
        case AppAccent::purple: return rgba(0xD49EFF);
        case AppAccent::amber: return rgba(0xFFB340);
        case AppAccent::blue: break;
    }
    return rgba(0x8AB4F8);
}

PaletteTokens PaletteTokens::dark(AppAccent accent) {
    PaletteTokens p;
    p.background = rgba(0x000000);
    p.surface = rgba(0x1C1C1E);
    p.surfaceRaised = rgba(0x2C2C2E);
    // Alphas are out of 255, so 153 is 60 percent opaque; the 102 below is 40 percent.
    p.glass = rgba(0x141416, 153);
    p.inputFill = rgba(0x1E1E20, 102);
    p.hover = rgba(0xFFFFFF, 26);
    p.textPrimary = rgba(0xFFFFFF);
    p.textSecondary = rgba(0x9CA3AF);
    p.textTertiary = rgba(0xFFFFFF, 77);
    p.accent = lightTone(accent);
    p.accentStrong = deepTone(accent);
    p.danger = rgba(0xFF453A);
    p.success = rgba(0x34C759);
    p.violet = rgba(0xD49EFF);
    p.warning = rgba(0xFFB340);
    // The light tone again, at 38 of 255, or about 15 percent. The opaque alpha that rgb() carries
    // is dropped by the helper.
    p.accentSoft = rgba(lightTone(accent).rgb(), 38);
    p.dangerSoft = rgba(0xFF453A, 51);
    p.border = rgba(0xFFFFFF, 20);
    p.borderStrong = rgba(0xFFFFFF, 38);
    p.borderFocus = rgba(0xFFFFFF, 77);
    p.track = rgba(0x3A3A3C);
    p.muted = rgba(0x333333);
    // Reads two fields set above, so it must come after them.
    p.accentGradient = {p.accentStrong, p.accent};
    return p;
}

PaletteTokens PaletteTokens::light(AppAccent accent) {
    PaletteTokens p;
    p.background = rgba(0xF7F8FA);
    p.surface = rgba(0xFFFFFF);
    p.surfaceRaised = rgba(0xEDEFF3);
    p.glass = rgba(0xFFFFFF, 230);
    p.inputFill = rgba(0xFFFFFF, 204);
    p.hover = rgba(0x000000, 15);
    p.textPrimary = rgba(0x101318);
    p.textSecondary = rgba(0x5D6673);
    p.textTertiary = rgba(0x000000, 102);
    // The accent tones are the same as in the dark set; only the soft variants differ in opacity.
    p.accent = lightTone(accent);
    p.accentStrong = deepTone(accent);
    p.danger = rgba(0xFF453A);
    p.success = rgba(0x34C759);
    p.violet = rgba(0xD49EFF);
    p.warning = rgba(0xFFB340);
    // The opacity is given as a fraction here, 10 percent for the accent and 12 for the danger
    // colour.
    p.accentSoft = withAlphaFraction(lightTone(accent), 0.10);
    p.dangerSoft = withAlphaFraction(rgba(0xFF453A), 0.12);
    p.border = rgba(0x000000, 31);
    p.borderStrong = rgba(0x000000, 51);
    p.borderFocus = rgba(0x000000, 77);
    p.track = rgba(0xE5E7EB);
    p.muted = rgba(0xD1D5DB);
    p.accentGradient = {p.accentStrong, p.accent};
    return p;
}

PaletteTokens PaletteTokens::lerp(const PaletteTokens& a, const PaletteTokens& b, double t) {
    // Starts with invalid colours, so a field added to the struct must be mixed here too or it
    // stays invalid in each blended palette.
    PaletteTokens p;
    const auto mix = [t](const QColor& x, const QColor& y) { return lerpColor(x, y, t); };
    p.background = mix(a.background, b.background);
    p.surface = mix(a.surface, b.surface);
    p.surfaceRaised = mix(a.surfaceRaised, b.surfaceRaised);
    p.glass = mix(a.glass, b.glass);
    p.inputFill = mix(a.inputFill, b.inputFill);
    p.hover = mix(a.hover, b.hover);
    p.textPrimary = mix(a.textPrimary, b.textPrimary);
    p.textSecondary = mix(a.textSecondary, b.textSecondary);
    p.textTertiary = mix(a.textTertiary, b.textTertiary);
    p.accent = mix(a.accent, b.accent);
    p.accentStrong = mix(a.accentStrong, b.accentStrong);
    p.danger = mix(a.danger, b.danger);
    p.success = mix(a.success, b.success);
    p.violet = mix(a.violet, b.violet);
    p.warning = mix(a.warning, b.warning);
    p.accentSoft = mix(a.accentSoft, b.accentSoft);
    p.dangerSoft = mix(a.dangerSoft, b.dangerSoft);
    p.border = mix(a.border, b.border);
    p.borderStrong = mix(a.borderStrong, b.borderStrong);
    p.borderFocus = mix(a.borderFocus, b.borderFocus);
    p.track = mix(a.track, b.track);
    p.muted = mix(a.muted, b.muted);
    // The gradient ends are blended from the stored gradients and not rebuilt from the mixed
    // accents, so a palette with its own gradient blends properly.
    p.accentGradient = {mix(a.accentGradient.start, b.accentGradient.start),
                        mix(a.accentGradient.end, b.accentGradient.end)};
    return p;
}

// Returns a copy, so a caller that keeps it must ask again after a theme change.
PaletteTokens PaletteTokens::of(const QWidget* widget) { return ThemeTokens::of(widget).palette; }

}  // namespace varnel

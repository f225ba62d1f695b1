/*
 * Builds complete token sets, blends them and hands them to widgets. attach stores a set as a
 * dynamic property on a widget, and of walks up the parents until it finds one. Both sides work on
 * copies, so a widget has to call of again to see a newly attached set.
 */
#include "screens/theme/ThemeTokens.h"

#include <QVariant>
#include <QWidget>
#include <cmath>

namespace varnel {

namespace {
const char* const kTokensProperty = "varnelThemeTokens";
}

ThemeTokens ThemeTokens::dark(AppAccent accent, AppDensity density) {
    ThemeTokens t;
    t.preset = AppThemePreset::dark;
    t.accent = accent;
    t.density = density;
    t.palette = PaletteTokens::dark(accent);
    t.spacing = SpacingTokens::forDensity(density);
    t.metrics = MetricTokens::forDensity(density);
    t.shadows = ShadowTokens::forPreset(AppThemePreset::dark);
    return t;
}

ThemeTokens ThemeTokens::light(AppAccent accent, AppDensity density) {
    // Spacing, metrics, accent and density do not depend on the preset, so the dark set is the
    // base and only preset, palette and shadows are replaced.
    ThemeTokens t = dark(accent, density);
    t.preset = AppThemePreset::light;
    t.palette = PaletteTokens::light(accent);
    t.shadows = ShadowTokens::forPreset(AppThemePreset::light);
    return t;
}

ThemeTokens ThemeTokens::lerp(const ThemeTokens& other, double t) const {
    ThemeTokens out;
    // NaN fails each comparison, so it is tested by itself here and then turned into 1.0 below,
    // which makes the numbers follow other too. At t = 0.5 the preset is already other's while the
    // numbers are halfway.
    const bool takeOther = std::isnan(t) || t >= 0.5;
    out.preset = takeOther ? other.preset : preset;
    out.accent = takeOther ? other.accent : accent;
    out.density = takeOther ? other.density : density;
    if (std::isnan(t)) t = 1.0;
    out.palette = PaletteTokens::lerp(palette, other.palette, t);
    out.spacing = SpacingTokens::lerp(spacing, other.spacing, t);
    out.radii = RadiusTokens::lerp(radii, other.radii, t);
    out.motion = MotionTokens{};
    out.metrics = MetricTokens::lerp(metrics, other.metrics, t);
    out.shadows = ShadowTokens::lerp(shadows, other.shadows, t);
    return out;
}

ThemeTokens ThemeTokens::lerp(const QVariant& other, double t) const {
    // The exact type is required, so a value that could merely be converted to a token set also
    // returns this set.
    if (!other.canConvert<ThemeTokens>() || other.metaType() != QMetaType::fromType<ThemeTokens>()) return *this;
    return lerp(other.value<ThemeTokens>(), t);
}

ThemeTokens ThemeTokens::of(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kTokensProperty);
        // A widget without the property returns an invalid QVariant, whose type does not match,
        // and the walk goes on to its parent.
        if (v.metaType() == QMetaType::fromType<ThemeTokens>()) return v.value<ThemeTokens>();
    }
    return dark();
}

void ThemeTokens::attach(QWidget* widget, const ThemeTokens& tokens) {
    widget->setProperty(kTokensProperty, QVariant::fromValue(tokens));
}

}  // namespace varnel

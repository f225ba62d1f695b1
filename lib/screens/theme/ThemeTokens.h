#pragma once

#include "core/enums/Enums.h"
#include "screens/theme/MetricTokens.h"
#include "screens/theme/MotionTokens.h"
#include "screens/theme/PaletteTokens.h"
#include "screens/theme/RadiusTokens.h"
#include "screens/theme/ShadowTokens.h"
#include "screens/theme/SpacingTokens.h"

#include <QMetaType>

class QWidget;

namespace varnel {

// The design tokens of one built theme: an immutable value, fields in their
// fixed order. Screens and the design kit read the set of the theme around
// them with of().
struct ThemeTokens {
    AppThemePreset preset = AppThemePreset::dark;
    AppAccent accent = AppAccent::blue;
    AppDensity density = AppDensity::comfortable;
    PaletteTokens palette = PaletteTokens::dark();
    SpacingTokens spacing;
    RadiusTokens radii;
    MotionTokens motion;
    MetricTokens metrics;
    ShadowTokens shadows = ShadowTokens::forPreset(AppThemePreset::dark);

    bool operator==(const ThemeTokens&) const = default;

    static ThemeTokens dark(AppAccent accent = AppAccent::blue, AppDensity density = AppDensity::comfortable);
    static ThemeTokens light(AppAccent accent = AppAccent::blue, AppDensity density = AppDensity::comfortable);

    // This set at t = 0, other at t = 1: colours per channel, numbers
    // linearly, shadows element by element; preset, accent and density come
    // from other from t = 0.5 on (and for a t that is not a number). Motion
    // stays 200 ms.
    ThemeTokens lerp(const ThemeTokens& other, double t) const;
    // The same, for a value that may not be a token set at all: then this set.
    ThemeTokens lerp(const QVariant& other, double t) const;

    // The tokens of the nearest ancestor (or the widget itself) a theme is
    // installed on; the dark defaults when there is none.
    static ThemeTokens of(const QWidget* widget);
    // Installs a token set on a widget for of() to find (the theme does this).
    static void attach(QWidget* widget, const ThemeTokens& tokens);
};

}  // namespace varnel

Q_DECLARE_METATYPE(varnel::ThemeTokens)

#pragma once

#include "screens/theme/TextStyle.h"
#include "screens/theme/ThemeTokens.h"

#include <QPalette>

class QWidget;

namespace varnel {

// A built theme: the colour scheme as a QPalette, the text styles, one style
// sheet with the component rules (cards, dividers, inputs, scroll bars,
// switches, progress, snack bars) and the token set it was built from.
struct AppTheme {
    ThemeTokens tokens;
    AppThemePreset brightness = AppThemePreset::dark;
    QPalette palette;
    TextStyle headlineLarge, headlineMedium, titleLarge, titleMedium, bodyLarge, bodyMedium, bodySmall, labelSmall;
    QString styleSheet;

    // Palette, base font, style sheet and tokens onto a widget (and so its
    // children).
    void installOn(QWidget* widget) const;
    // The palette and tokens onto a window opened from the frame (a menu, a
    // dialog, a tool tip): windows inherit no palette from their parent, and
    // the frame's style sheet reaches them already.
    void installOnWindow(QWidget* window) const;
};

// The theme of a token set for a brightness.
AppTheme buildThemeData(const ThemeTokens& tokens, AppThemePreset brightness);
AppTheme buildDarkTheme(AppAccent accent = AppAccent::blue, AppDensity density = AppDensity::comfortable);
AppTheme buildLightTheme(AppAccent accent = AppAccent::blue, AppDensity density = AppDensity::comfortable);

}  // namespace varnel

/*
 * Builds a complete theme from a token set and puts it on widgets. The dark and light builders
 * pick the tokens and pass them to buildThemeData, which fills the palette, the text styles and,
 * through themeStyleSheet, one style sheet. The result is a plain value that changes nothing until
 * one of the install methods is called. installOn gives a widget the full theme, while
 * installOnWindow gives a separate window just the tokens and an adjusted palette.
 */
#include "screens/theme/AppTheme.h"

#include <QWidget>

namespace varnel {

namespace {

// Appends one rule after another to a single string. Rules with a varnelRole selector match only
// widgets that carry that dynamic property, and the snack bar is matched by its object name, so
// renaming either in a widget silently drops its styling.
QString themeStyleSheet(const ThemeTokens& t) {
    const PaletteTokens& p = t.palette;
    QColor thumb = p.textSecondary;
    // Replaces the alpha of a copy, so the scroll thumb is a translucent form of the secondary
    // text colour and the palette entry stays as it was.
    thumb.setAlphaF(0.26f);
    QColor thumbHover = p.textSecondary;
    thumbHover.setAlphaF(0.42f);
    // Writes a radius without trailing zeros, so 12.0 becomes "12" in front of the px unit.
    const auto r = [](double v) { return QString::number(v); };
    QString css;
    // Cards and dividers.
    css += QStringLiteral("QFrame[varnelRole=\"card\"] { background: %1; border: 1px solid %2; border-radius: %3px; }\n")
               .arg(cssColor(p.surface), cssColor(p.border), r(t.radii.xl));
    // Equal minimum and maximum heights pin the divider to one pixel whatever the layout offers.
    css += QStringLiteral("QFrame[varnelRole=\"divider\"] { background: %1; border: none; min-height: 1px; max-height: 1px; }\n")
               .arg(cssColor(p.border));
    // Input fields: filled with the background, outlined, focus border.
    css += QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit { background: %1; color: %2; border: 1px solid %3; "
                          "border-radius: %4px; padding: 6px 10px; selection-background-color: %5; }\n")
               .arg(cssColor(p.background), cssColor(p.textPrimary), cssColor(p.border), r(t.radii.lg),
                    cssColor(p.accentSoft));
    // Only the colour changes on focus; the 1 px border width comes from the rule above, so the
    // field keeps its size.
    css += QStringLiteral("QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border-color: %1; }\n")
               .arg(cssColor(p.borderFocus));
    // Scroll bars: no track, 5 px thumb (8 px hovered), margins 4 across and 8 along.
    for (const char* o : {"vertical", "horizontal"}) {
        // Thickness is the width of a vertical bar but the height of a horizontal one. The
        // margins, listed as top, right, bottom, left, turn with it so that 8 px stays along the
        // bar.
        const bool v = QLatin1String(o) == QLatin1String("vertical");
        const QString size = v ? QStringLiteral("width") : QStringLiteral("height");
        const QString minLen = v ? QStringLiteral("min-height") : QStringLiteral("min-width");
        const QString margin = v ? QStringLiteral("8px 4px 8px 4px") : QStringLiteral("4px 8px 4px 8px");
        css += QStringLiteral("QScrollBar:%1 { background: transparent; border: none; %2: 5px; margin: %3; }\n")
                   .arg(QLatin1String(o), size, margin);
        css += QStringLiteral("QScrollBar:%1:hover { %2: 8px; }\n").arg(QLatin1String(o), size);
        css += QStringLiteral("QScrollBar::handle:%1 { background: %2; border-radius: 2px; %3: 40px; }\n")
                   .arg(QLatin1String(o), cssColor(thumb), minLen);
        // The corner radius follows the thickness, as half of it rounded down: 2 for the 5 px
        // thumb and 4 for the 8 px one.
        css += QStringLiteral("QScrollBar::handle:%1:hover { background: %2; border-radius: 4px; }\n")
                   .arg(QLatin1String(o), cssColor(thumbHover));
        // Both dimensions are zeroed so that the arrow buttons take no room from the handle's
        // path.
        css += QStringLiteral("QScrollBar::add-line:%1, QScrollBar::sub-line:%1 { %2: 0px; height: 0px; width: 0px; border: none; }\n")
                   .arg(QLatin1String(o), size);
        css += QStringLiteral("QScrollBar::add-page:%1, QScrollBar::sub-page:%1 { background: none; }\n").arg(QLatin1String(o));
    }
    // Plain switches (check boxes marked as switches).
    css += QStringLiteral("QCheckBox[varnelRole=\"switch\"]::indicator { width: 52px; height: 32px; border-radius: 16px; "
                          "background: #39393D; border: none; }\n");
    // Overrides only the background; size and rounding still come from the unchecked rule, whose
    // grey is the same in each theme.
    css += QStringLiteral("QCheckBox[varnelRole=\"switch\"]::indicator:checked { background: %1; }\n").arg(cssColor(p.success));
    // Progress: accent on the track.
    css += QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 2px; color: transparent; }\n"
                          "QProgressBar::chunk { background: %2; border-radius: 2px; }\n")
               .arg(cssColor(p.track), cssColor(p.accent));
    // Snack bars: surface, radius md, no side.
    css += QStringLiteral("QFrame#snack-bar { background: %1; border: none; border-radius: %2px; }\n"
                          "QFrame#snack-bar QLabel { color: %3; background: transparent; }\n")
               .arg(cssColor(p.surface), r(t.radii.md), cssColor(p.textPrimary));
    // Tool tips.
    css += QStringLiteral("QToolTip { background: %1; color: %2; border: 1px solid %3; padding: 4px 8px; }\n")
               .arg(cssColor(p.surfaceRaised), cssColor(p.textPrimary), cssColor(p.border));
    // Popup menus: a raised surface with a hairline; the entries' text takes
    // the menu's palette, so an entry may colour itself (a red Delete).
    css += QStringLiteral("QMenu { background: %1; border: 1px solid %2; padding: 4px 0px; }\n"
                          "QMenu::item { background: transparent; padding: 7px 20px 7px 8px; }\n"
                          "QMenu::item:selected { background: %3; }\n"
                          "QMenu::icon { padding-left: 10px; }\n"
                          "QMenu::separator { height: 1px; background: %4; margin: 4px 0px; }\n")
               .arg(cssColor(p.surface), cssColor(p.borderStrong), cssColor(p.hover), cssColor(p.border));
    // Dialogs the toolkit draws itself (the file dialog) and message boxes.
    css += QStringLiteral("QFileDialog, QMessageBox, QInputDialog { background: %1; color: %2; }\n"
                          "QFileDialog QLabel, QMessageBox QLabel, QInputDialog QLabel { color: %2; background: transparent; }\n"
                          "QFileDialog QAbstractItemView { background: %3; color: %2; border: 1px solid %4; "
                          "selection-background-color: %5; selection-color: %2; }\n")
               .arg(cssColor(p.surface), cssColor(p.textPrimary), cssColor(p.background), cssColor(p.border),
                    cssColor(p.accentSoft));
    return css;
}

}  // namespace

// The brightness argument is only recorded in the result. The colours come from the tokens, and
// the text on highlights follows tokens.preset: black for dark, white otherwise. A caller should
// therefore pass a brightness that agrees with the token set, as the two builders below do.
AppTheme buildThemeData(const ThemeTokens& tokens, AppThemePreset brightness) {
    AppTheme theme;
    theme.tokens = tokens;
    theme.brightness = brightness;
    const PaletteTokens& p = tokens.palette;
    const QColor onPrimary = tokens.preset == AppThemePreset::dark ? QColor(Qt::black) : QColor(Qt::white);
    QPalette& q = theme.palette;
    // All three groups get the same colours, so a window that loses focus does not change its
    // look.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        q.setColor(group, QPalette::Window, p.background);
        q.setColor(group, QPalette::WindowText, p.textPrimary);
        q.setColor(group, QPalette::Base, p.background);
        q.setColor(group, QPalette::AlternateBase, p.surface);
        q.setColor(group, QPalette::Text, p.textPrimary);
        q.setColor(group, QPalette::Button, p.surface);
        q.setColor(group, QPalette::ButtonText, p.textPrimary);
        q.setColor(group, QPalette::Highlight, p.accent);
        q.setColor(group, QPalette::HighlightedText, onPrimary);
        q.setColor(group, QPalette::PlaceholderText, p.textSecondary);
        q.setColor(group, QPalette::ToolTipBase, p.surfaceRaised);
        q.setColor(group, QPalette::ToolTipText, p.textPrimary);
        q.setColor(group, QPalette::Link, p.accent);
        q.setColor(group, QPalette::BrightText, p.danger);
        q.setColor(group, QPalette::Mid, p.border);
    }
    // Has to follow the loop, which has just given the disabled group the primary text colour.
    q.setColor(QPalette::Disabled, QPalette::WindowText, p.textSecondary);
    q.setColor(QPalette::Disabled, QPalette::Text, p.textSecondary);
    q.setColor(QPalette::Disabled, QPalette::ButtonText, p.textSecondary);

    theme.headlineLarge = TextStyle::of(36, 300, p.textPrimary, 1.3);
    theme.headlineMedium = TextStyle::of(24, 400, p.textPrimary, 1.5);
    theme.titleLarge = TextStyle::of(18, 500, p.textPrimary);
    theme.titleMedium = TextStyle::of(16, 500, p.textPrimary);
    theme.bodyLarge = TextStyle::of(15, 400, p.textPrimary);
    // installOn uses this style's font as the widget's base font.
    theme.bodyMedium = TextStyle::of(14, 400, p.textPrimary);
    theme.bodySmall = TextStyle::of(12, 400, p.textSecondary);
    theme.labelSmall = TextStyle::of(12, 600, p.textSecondary);
    theme.styleSheet = themeStyleSheet(tokens);
    return theme;
}

AppTheme buildDarkTheme(AppAccent accent, AppDensity density) {
    return buildThemeData(ThemeTokens::dark(accent, density), AppThemePreset::dark);
}

AppTheme buildLightTheme(AppAccent accent, AppDensity density) {
    return buildThemeData(ThemeTokens::light(accent, density), AppThemePreset::light);
}

// Leaves the window's font and style sheet alone. The tokens are attached here as well, so that
// lookups starting from the window can find them.
void AppTheme::installOnWindow(QWidget* window) const {
    ThemeTokens::attach(window, tokens);
    QPalette popup = palette;
    // Popups and dialogs stand on the raised surface, not the page background.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // Works on the copy, so the theme's own palette is unchanged. With the dark palette,
        // Window and Base go from #000000 to #1C1C1E; the other roles stay as built.
        popup.setColor(group, QPalette::Window, tokens.palette.surface);
        popup.setColor(group, QPalette::Base, tokens.palette.surface);
    }
    window->setPalette(popup);
}

// May be called again to switch themes. An identical style sheet is not set a second time, because
// setting one makes Qt re-polish the widget and its children, but palette and font are applied on
// each call.
void AppTheme::installOn(QWidget* widget) const {
    ThemeTokens::attach(widget, tokens);
    // The style sheet first: re-polishing for a new sheet restores the
    // palette the widget had when the old one was applied.
    if (widget->styleSheet() != styleSheet) widget->setStyleSheet(styleSheet);
    widget->setPalette(palette);
    widget->setFont(bodyMedium.font());
    // A child widget does not normally paint its own background; this makes Qt fill it with the
    // palette's Window colour.
    widget->setAutoFillBackground(true);
}

}  // namespace varnel

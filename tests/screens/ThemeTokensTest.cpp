// Token sets and their themes: accents, densities, the light preset's set
// alphas, interpolation, the lookup from a widget, and the controller's
// reading of the three settings.
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "screens/ThemeController.h"
#include "screens/theme/AppTheme.h"
#include "screens/theme/ThemeTokens.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QWidget>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// The text gives only the colour; the opacity is a separate value from 0 to 255. QColor's
// comparison includes alpha, so an expected colour without the right one does not match.
QColor hex(const char* text, int alpha = 255) {
    QColor c(QString::fromLatin1(text));
    c.setAlpha(alpha);
    return c;
}

TEST(ThemeTokensTest, AccentSetsGiveBothTonesAndTheGradientInBothPresets) {
    struct Row {
        AppAccent accent;
        const char* deep;
        const char* light;
    };
    // Each row holds the deep tone and then the light one. The light tone is the accent itself,
    // the deep one is accentStrong, and neither depends on the preset.
    const Row rows[] = {{AppAccent::blue, "#5B8DEF", "#8AB4F8"},
                        {AppAccent::cyan, "#0891B2", "#67E8F9"},
                        {AppAccent::green, "#2EA043", "#7EE787"},
                        {AppAccent::purple, "#8B5CF6", "#D49EFF"},
                        {AppAccent::amber, "#F59E0B", "#FFB340"}};
    for (const Row& row : rows) {
        // Adds the accent's name to each failure message in the loop, which otherwise would not
        // show which row failed.
        SCOPED_TRACE(enumName(row.accent).toStdString());
        for (const ThemeTokens& t : {ThemeTokens::dark(row.accent), ThemeTokens::light(row.accent)}) {
            EXPECT_EQ(t.accent, row.accent);
            EXPECT_EQ(t.palette.accent, hex(row.light));
            EXPECT_EQ(t.palette.accentStrong, hex(row.deep));
            EXPECT_EQ(t.palette.accentGradient.start, hex(row.deep)) << "the gradient starts with the deep tone at the left";
            EXPECT_EQ(t.palette.accentGradient.end, hex(row.light));
        }
        // 38 of 255 is an opacity of about 0.15, so the dark preset's soft accent is stronger than
        // the light one's 0.10.
        EXPECT_EQ(ThemeTokens::dark(row.accent).palette.accentSoft, hex(row.light, 38));
        // Light: the alphas are set (0.10 and 0.12 of 255), not multiplied.
        EXPECT_EQ(ThemeTokens::light(row.accent).palette.accentSoft.rgb(), hex(row.light).rgb());
        // 0.10 of 255 is 25.5, which no 8-bit alpha can hold. Both neighbours, 25/255 and 26/255,
        // are about 0.00196 away, so the tolerance of 0.002 accepts rounding either way and
        // nothing further off.
        EXPECT_NEAR(ThemeTokens::light(row.accent).palette.accentSoft.alphaF(), 0.10, 0.002);
    }
    EXPECT_NEAR(ThemeTokens::light().palette.dangerSoft.alphaF(), 0.12, 0.002);
    EXPECT_EQ(ThemeTokens::dark().palette.dangerSoft, hex("#FF453A", 51));

    // The gradient runs from the left edge to the right one of a shape.
    const QLinearGradient g = ThemeTokens::dark(AppAccent::amber).palette.accentGradient.across(QRectF(10, 0, 100, 40));
    // The rectangle starts at x = 10 and is 100 wide and 40 high, so the line runs from x = 10 to
    // x = 110 at half the height, y = 20. A start at 0 would mean the rectangle's own position was
    // ignored.
    EXPECT_EQ(g.start(), QPointF(10, 20));
    EXPECT_EQ(g.finalStop(), QPointF(110, 20));
    EXPECT_EQ(g.stops().first().second, hex("#F59E0B"));
    EXPECT_EQ(g.stops().last().second, hex("#FFB340"));
}

TEST(ThemeTokensTest, PresetPalettesAndShadows) {
    const PaletteTokens dark = ThemeTokens::dark().palette;
    const PaletteTokens light = ThemeTokens::light().palette;
    EXPECT_EQ(dark.background, hex("#000000"));
    // The alphas are fractions of 255 rounded to whole numbers: 153 is 0.6, 102 is 0.4, 77 is 0.3
    // (76.5), 20 is 0.08 (20.4), and in the light preset 230 is 0.9 (229.5) and 31 is 0.12 (30.6).
    EXPECT_EQ(dark.glass, hex("#141416", 153));
    EXPECT_EQ(dark.inputFill, hex("#1E1E20", 102));
    EXPECT_EQ(dark.textTertiary, hex("#FFFFFF", 77));
    EXPECT_EQ(dark.warning, hex("#FFB340"));
    EXPECT_EQ(dark.border, hex("#FFFFFF", 20));
    EXPECT_EQ(dark.borderFocus, hex("#FFFFFF", 77));
    EXPECT_EQ(light.background, hex("#F7F8FA"));
    EXPECT_EQ(light.textPrimary, hex("#101318"));
    EXPECT_EQ(light.glass, hex("#FFFFFF", 230));
    EXPECT_EQ(light.border, hex("#000000", 31));
    EXPECT_EQ(light.track, hex("#E5E7EB"));
    // The extra parentheses are needed: the preprocessor would take the commas inside the braces
    // as separators of macro arguments. The values are colour, offset and blur.
    EXPECT_EQ(ThemeTokens::dark().shadows.strong, (QList<BoxShadow>{{hex("#000000", 128), QPointF(0, 24), 48}}));
    EXPECT_EQ(ThemeTokens::light().shadows.soft, (QList<BoxShadow>{{hex("#000000", 31), QPointF(0, 8), 24}}));
    EXPECT_EQ(ThemeTokens::dark().motion.standardMs, 200);
}

TEST(ThemeTokensTest, CompactDensityScalesSpacingFromSmallUpAndLeavesRadii) {
    const ThemeTokens compact = ThemeTokens::dark(AppAccent::blue, AppDensity::compact);
    const ThemeTokens comfortable = ThemeTokens::dark();
    // The factor is 0.85: 16 becomes 13.6, and below 12 becomes 10.2 and 48 becomes 40.8. The two
    // smallest steps, 4 and 8, stay as they are.
    EXPECT_DOUBLE_EQ(compact.spacing.md, 13.6);
    EXPECT_DOUBLE_EQ(compact.spacing.xs, 8);
    EXPECT_DOUBLE_EQ(compact.spacing.xxs, 4);
    // Compared with a tolerance because a product with 0.85 need not give the same floating-point
    // number as the decimal written here.
    EXPECT_NEAR(compact.spacing.sm, 10.2, 1e-9);
    EXPECT_NEAR(compact.spacing.huge, 40.8, 1e-9);
    EXPECT_DOUBLE_EQ(comfortable.spacing.md, 16);
    EXPECT_DOUBLE_EQ(compact.metrics.controlHeight, 40);
    // The metrics do not use the spacing factor: 280 times 0.85 would be 238, while the compact
    // panel is 252 wide.
    EXPECT_DOUBLE_EQ(compact.metrics.panelWidth, 252);
    EXPECT_DOUBLE_EQ(compact.metrics.smallControlHeight, 32);
    EXPECT_DOUBLE_EQ(compact.metrics.cardInsets.top(), 14);
    EXPECT_DOUBLE_EQ(comfortable.metrics.panelWidth, 280);
    EXPECT_EQ(compact.radii, comfortable.radii);
    EXPECT_DOUBLE_EQ(compact.radii.md, 12);
    EXPECT_DOUBLE_EQ(compact.radii.pill, 999);
}

TEST(ThemeTokensTest, LerpSwitchesPresetAtHalfAndMeetsHalfway) {
    const ThemeTokens dark = ThemeTokens::dark(AppAccent::blue, AppDensity::comfortable);
    const ThemeTokens light = ThemeTokens::light(AppAccent::amber, AppDensity::compact);
    // The two sets differ in preset, accent and density at once, so one interpolation shows both
    // kinds of field: those that can only switch and those that have values in between.
    const ThemeTokens half = dark.lerp(light, 0.5);
    EXPECT_EQ(half.preset, AppThemePreset::light);
    EXPECT_EQ(half.accent, AppAccent::amber);
    EXPECT_EQ(half.density, AppDensity::compact);
    // Just below the middle the switching fields still come from the starting set; at exactly 0.5
    // they already come from the other one.
    const ThemeTokens before = dark.lerp(light, 0.49);
    EXPECT_EQ(before.preset, AppThemePreset::dark);
    EXPECT_EQ(before.accent, AppAccent::blue);
    // Comparisons with NaN are false, so the order of the condition decides the outcome: "t < 0.5
    // ? this : other" gives the other set, while "t >= 0.5 ? other : this" would give this one.
    // Rewriting the condition can break this.
    EXPECT_EQ(dark.lerp(light, std::nan("")).preset, AppThemePreset::light) << "a t that is not a number takes the other";
    // Colours per channel, numbers and insets linearly, shadows by element.
    EXPECT_EQ(half.palette.background.rgb(), QColor(0x7C, 0x7C, 0x7D).rgb());  // #000000 .. #F7F8FA
    // The sum is 383 and half of it 191.5; adding 1 before the integer division rounds that up to
    // 192, as the interpolation does.
    EXPECT_EQ(half.palette.glass.alpha(), (153 + 230 + 1) / 2);
    EXPECT_DOUBLE_EQ(half.spacing.md, (16 + 13.6) / 2);
    EXPECT_DOUBLE_EQ(half.metrics.panelWidth, (280 + 252) / 2.0);
    EXPECT_DOUBLE_EQ(half.metrics.sectionInsets.top(), 14);
    ASSERT_EQ(half.shadows.strong.size(), 1);
    // The dark shadow has a blur of 48 and an offset of 24, so the middle values 44 and 21 put the
    // light one at 40 and 18.
    EXPECT_DOUBLE_EQ(half.shadows.strong[0].blur, 44);
    EXPECT_EQ(half.shadows.strong[0].offset, QPointF(0, 21));
    // Per channel: (91 + 245) / 2 = 168 (A8), (141 + 158) / 2 = 149.5, rounded up to 150 (96), and
    // (239 + 11) / 2 = 125 (7D).
    EXPECT_EQ(half.palette.accentGradient.start.rgb(), QColor(0xA8, 0x96, 0x7D).rgb());  // #5B8DEF .. #F59E0B
    EXPECT_EQ(half.motion.standardMs, 200);
    // At t = 0 the result equals the starting set in all compared fields, so the interpolation
    // adds no rounding error of its own at that end.
    EXPECT_EQ(dark.lerp(light, 0.0), dark);
    EXPECT_EQ(dark.lerp(light, 1.0).palette, light.palette);
    // Something that is not a token set leaves this set as it is.
    EXPECT_EQ(dark.lerp(QVariant(42), 0.7), dark);
    // A token set wrapped in a QVariant is unpacked and interpolated like one passed directly; at
    // t = 1 that gives the other preset.
    EXPECT_EQ(dark.lerp(QVariant::fromValue(light), 1.0).preset, AppThemePreset::light);
}

TEST(ThemeTokensTest, WidgetsFindTheTokensOfTheNearestThemeElseDarkDefaults) {
    QWidget outer;
    QWidget middle(&outer);
    QWidget inner(&middle);
    // Nothing is installed on any of the three widgets yet, so the search runs past the outermost
    // one and ends at the defaults. A null widget gets the same answer.
    EXPECT_EQ(ThemeTokens::of(&inner), ThemeTokens::dark());
    EXPECT_EQ(ThemeTokens::of(nullptr), ThemeTokens::dark());
    // Installed two levels above the widget that is asked, so the lookup has to climb through a
    // parent that has no theme.
    buildLightTheme(AppAccent::green, AppDensity::compact).installOn(&outer);
    EXPECT_EQ(ThemeTokens::of(&inner).preset, AppThemePreset::light);
    EXPECT_EQ(PaletteTokens::of(&inner).accent, hex("#7EE787"));
    // Now two themes lie on the way up from the inner widget, and they differ in preset and
    // accent, so a lookup that went on to the outermost one would be noticed.
    buildDarkTheme(AppAccent::purple).installOn(&middle);
    EXPECT_EQ(ThemeTokens::of(&inner).accent, AppAccent::purple) << "the nearest ancestor's theme wins";
    EXPECT_EQ(mutedTextStyle(&inner).color, hex("#9CA3AF"));
    EXPECT_EQ(mutedTextStyle(&inner).size, 13);
    // The outer widget keeps its light theme: installing one on a child has no effect on the
    // widgets above it.
    EXPECT_EQ(bodyTextStyle(&outer).color, hex("#101318"));
    EXPECT_EQ(bodyTextStyle(&outer).lineHeight, 1.5);
}

TEST(ThemeTokensTest, BuiltThemesCarryTheColourSchemeTextStylesAndComponentRules) {
    const AppTheme dark = buildDarkTheme();
    EXPECT_EQ(dark.palette.color(QPalette::Window), hex("#000000"));
    // No accent is passed, so this is the light tone of the default, blue.
    EXPECT_EQ(dark.palette.color(QPalette::Highlight), hex("#8AB4F8"));
    EXPECT_EQ(dark.palette.color(QPalette::HighlightedText), QColor(Qt::black));
    EXPECT_EQ(dark.palette.color(QPalette::PlaceholderText), hex("#9CA3AF"));
    EXPECT_EQ(dark.headlineLarge.size, 36);
    EXPECT_EQ(dark.headlineLarge.weight, 300);
    EXPECT_EQ(dark.labelSmall.color, hex("#9CA3AF"));
    EXPECT_EQ(dark.bodyMedium.font().family(), QStringLiteral("DejaVu Sans"));
    const AppTheme light = buildLightTheme(AppAccent::amber);
    // Text on the highlight depends on the preset, black for dark and white for light, and not on
    // how bright the accent is: amber still gets white.
    EXPECT_EQ(light.palette.color(QPalette::HighlightedText), QColor(Qt::white));
    EXPECT_EQ(light.palette.color(QPalette::Window), hex("#F7F8FA"));
    EXPECT_EQ(light.tokens.palette.accent, hex("#FFB340"));
    // Scroll bars 5 px (8 hovered) with thumbs at 0.26 and 0.42 of textSecondary.
    EXPECT_TRUE(dark.styleSheet.contains(QStringLiteral("QScrollBar:vertical { background: transparent; border: none; width: 5px;")));
    EXPECT_TRUE(dark.styleSheet.contains(QStringLiteral("QScrollBar:vertical:hover { width: 8px; }")));
    // The colour is textSecondary, #9CA3AF, in decimal, followed by the alpha as a number from 0
    // to 255: 0.26 of 255 is 66.3, so 66, and 0.42 is 107.1, so 107.
    EXPECT_TRUE(dark.styleSheet.contains(QStringLiteral("rgba(156, 163, 175, 66)")));
    EXPECT_TRUE(dark.styleSheet.contains(QStringLiteral("rgba(156, 163, 175, 107)")));
    // The whole rule is compared as text, so a changed space or order of properties in the style
    // sheet fails here even when the look stays the same. 12px is the medium radius.
    EXPECT_TRUE(dark.styleSheet.contains(QStringLiteral("QFrame#snack-bar { background: rgba(28, 28, 30, 255); border: none; border-radius: 12px; }")));
    // Ends right after the background, so the rest of the card's rule can change without touching
    // this test. The selector matches a dynamic property, not an object name.
    EXPECT_TRUE(light.styleSheet.contains(QStringLiteral("QFrame[varnelRole=\"card\"] { background: rgba(255, 255, 255, 255)")));
}

// The file is always prefs.json inside the given sandbox, so two stores with different contents
// need two sandboxes. An empty list writes nothing, which gives a store without stored settings.
// The sandbox is only borrowed and has to outlive the store.
std::shared_ptr<PreferencesStore> storeWith(UserDirsSandbox& sandbox, const QList<std::pair<QString, QString>>& values) {
    auto store = std::make_shared<PreferencesStore>(sandbox.path(QStringLiteral("prefs.json")));
    for (const auto& [key, value] : values) store->setString(key, value);
    return store;
}

TEST(ThemeControllerTest, NothingStoredGivesDarkBlueComfortable) {
    UserDirsSandbox sandbox;
    SettingsService settings(storeWith(sandbox, {}), nullptr);
    // Starts before the controller is created, because the summary line is logged while the
    // settings are loaded.
    LogCapture log;
    std::unique_ptr<ThemeController> theme(ThemeController::fromSettings(settings));
    EXPECT_EQ(theme->themeMode(), ThemeController::ThemeMode::dark);
    EXPECT_EQ(theme->accent(), AppAccent::blue);
    EXPECT_EQ(theme->density(), AppDensity::comfortable);
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[ui.theme] [ThemeController] INFO loaded theme=dark, accent=blue, density=comfortable")));
    // Both themes are available whichever mode is chosen, so a switch between light and dark needs
    // no second reading of the settings.
    EXPECT_EQ(theme->darkTheme().tokens, ThemeTokens::dark());
    EXPECT_EQ(theme->lightTheme().tokens, ThemeTokens::light());
}

TEST(ThemeControllerTest, StoredAccentAndDensityBuildBothThemesAnUnknownNameFallsBack) {
    UserDirsSandbox sandbox;
    SettingsService settings(storeWith(sandbox, {{QStringLiteral("ui.theme_mode"), QStringLiteral("system")},
                                                 {QStringLiteral("ui.accent"), QStringLiteral("amber")},
                                                 {QStringLiteral("ui.density"), QStringLiteral("compact")}}),
                             nullptr);
    std::unique_ptr<ThemeController> theme(ThemeController::fromSettings(settings));
    EXPECT_EQ(theme->themeMode(), ThemeController::ThemeMode::system);
    // The stored mode is "system", which selects neither preset, so the accent and density have to
    // reach both themes.
    EXPECT_EQ(theme->lightTheme().tokens, ThemeTokens::light(AppAccent::amber, AppDensity::compact));
    EXPECT_EQ(theme->darkTheme().tokens, ThemeTokens::dark(AppAccent::amber, AppDensity::compact));

    // A fresh sandbox keeps the amber and compact values stored above out of this part; otherwise
    // the expected comfortable density would not come from the default.
    UserDirsSandbox other;
    SettingsService pink(storeWith(other, {{QStringLiteral("ui.accent"), QStringLiteral("pink")}}), nullptr);
    LogCapture log;
    std::unique_ptr<ThemeController> fallback(ThemeController::fromSettings(pink));
    // Only the accent is replaced because its name is unknown; mode and density were not stored
    // and take their own defaults, as the summary line shows.
    EXPECT_EQ(fallback->accent(), AppAccent::blue);
    EXPECT_TRUE(log.has(QStringLiteral("[SettingsService] WARN invalid enum preference for key=ui.accent; fallback=blue")));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[ui.theme] [ThemeController] INFO loaded theme=dark, accent=blue, density=comfortable")));
}

}  // namespace

/*
 * Holds the theme, accent and density preferences and turns them into complete light and dark
 * themes. fromSettings() reads the stored choices, and the accessors map them to the theme types
 * each time a theme is built.
 */
#include "screens/ThemeController.h"

#include "core/AppLog.h"
#include "core/settings/SettingsService.h"

namespace varnel {

ThemeController::ThemeController(UiThemeModePreference mode, UiAccentPreference accent, UiDensityPreference density,
                                 QObject* parent)
    : QObject(parent), mode_(mode), accent_(accent), density_(density) {}

ThemeController* ThemeController::fromSettings(const SettingsService& settings, QObject* parent) {
    // The second argument is the fallback: dark, blue and comfortable.
    const auto mode = settings.readEnum(QStringLiteral("ui.theme_mode"), UiThemeModePreference::dark);
    const auto accent = settings.readEnum(QStringLiteral("ui.accent"), UiAccentPreference::blue);
    const auto density = settings.readEnum(QStringLiteral("ui.density"), UiDensityPreference::comfortable);
    AppLog::log(QStringLiteral("[ThemeController] INFO loaded theme=") + enumName(mode) + QStringLiteral(", accent=") +
                    enumName(accent) + QStringLiteral(", density=") + enumName(density),
                QStringLiteral("ui.theme"), QString(), QString(), kLogInfo);
    // The parent owns the new controller; with a null parent the caller must delete it.
    return new ThemeController(mode, accent, density, parent);
}

ThemeController::ThemeMode ThemeController::themeMode() const {
    switch (mode_) {
        case UiThemeModePreference::system: return ThemeMode::system;
        case UiThemeModePreference::light: return ThemeMode::light;
        // Covers dark and any value not listed above.
        default: return ThemeMode::dark;
    }
}

AppAccent ThemeController::accent() const {
    // The two enums are matched by name, so their names must stay equal; a preference without a
    // counterpart becomes blue.
    return enumFromName<AppAccent>(enumName(accent_)).value_or(AppAccent::blue);
}

AppDensity ThemeController::density() const {
    return enumFromName<AppDensity>(enumName(density_)).value_or(AppDensity::comfortable);
}

AppTheme ThemeController::darkTheme() const { return buildDarkTheme(accent(), density()); }

AppTheme ThemeController::lightTheme() const { return buildLightTheme(accent(), density()); }

}  // namespace varnel

#pragma once

#include "core/enums/Enums.h"
#include "screens/theme/AppTheme.h"

#include <QObject>

namespace varnel {

class SettingsService;

// The appearance read once from the settings: theme mode, accent and
// density, and the light and dark themes built from them.
class ThemeController : public QObject {
    Q_OBJECT
public:
    ThemeController(UiThemeModePreference mode, UiAccentPreference accent, UiDensityPreference density,
                    QObject* parent = nullptr);

    // Reads "ui.theme_mode" (fallback dark), "ui.accent" (blue) and
    // "ui.density" (comfortable) through the settings' enum reader and logs
    // the loaded values.
    static ThemeController* fromSettings(const SettingsService& settings, QObject* parent = nullptr);

    enum class ThemeMode { system, light, dark };
    ThemeMode themeMode() const;
    // Each call builds a new theme from the stored accent and density.
    AppTheme lightTheme() const;
    AppTheme darkTheme() const;

    UiThemeModePreference modePreference() const { return mode_; }
    AppAccent accent() const;
    AppDensity density() const;

Q_SIGNALS:
    void changed();

private:
    UiThemeModePreference mode_;
    UiAccentPreference accent_;
    UiDensityPreference density_;
};

}  // namespace varnel

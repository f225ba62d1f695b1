#pragma once

#include "core/enums/Enums.h"

#include <QObject>
#include <QPalette>

namespace varnel {

class SettingsService;

// The appearance read once from the settings: theme mode, accent and
// density, and the light and dark palettes built from them.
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
    QPalette lightTheme() const;
    QPalette darkTheme() const;
    QColor accentColor() const;
    int spacingUnit() const;  // density: comfortable 8, compact 6

    UiThemeModePreference modePreference() const { return mode_; }
    UiAccentPreference accent() const { return accent_; }
    UiDensityPreference density() const { return density_; }

Q_SIGNALS:
    void changed();

private:
    UiThemeModePreference mode_;
    UiAccentPreference accent_;
    UiDensityPreference density_;
};

}  // namespace varnel

#include "screens/ThemeController.h"

#include "core/AppLog.h"
#include "core/settings/SettingsService.h"

namespace varnel {

ThemeController::ThemeController(UiThemeModePreference mode, UiAccentPreference accent, UiDensityPreference density,
                                 QObject* parent)
    : QObject(parent), mode_(mode), accent_(accent), density_(density) {}

ThemeController* ThemeController::fromSettings(const SettingsService& settings, QObject* parent) {
    const auto mode = settings.readEnum(QStringLiteral("ui.theme_mode"), UiThemeModePreference::dark);
    const auto accent = settings.readEnum(QStringLiteral("ui.accent"), UiAccentPreference::blue);
    const auto density = settings.readEnum(QStringLiteral("ui.density"), UiDensityPreference::comfortable);
    AppLog::log(QStringLiteral("[ThemeController] INFO loaded theme=") + enumName(mode) + QStringLiteral(", accent=") +
                    enumName(accent) + QStringLiteral(", density=") + enumName(density),
                QStringLiteral("ui.theme"), QString(), QString(), kLogInfo);
    return new ThemeController(mode, accent, density, parent);
}

ThemeController::ThemeMode ThemeController::themeMode() const {
    switch (mode_) {
        case UiThemeModePreference::system: return ThemeMode::system;
        case UiThemeModePreference::light: return ThemeMode::light;
        default: return ThemeMode::dark;
    }
}

QColor ThemeController::accentColor() const {
    switch (accent_) {
        case UiAccentPreference::cyan: return QColor(0x22, 0xD3, 0xEE);
        case UiAccentPreference::green: return QColor(0x34, 0xD3, 0x99);
        case UiAccentPreference::purple: return QColor(0xA7, 0x8B, 0xFA);
        case UiAccentPreference::amber: return QColor(0xFB, 0xBF, 0x24);
        default: return QColor(0x8A, 0xB4, 0xF8);
    }
}

int ThemeController::spacingUnit() const { return density_ == UiDensityPreference::compact ? 6 : 8; }

QPalette ThemeController::darkTheme() const {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x0B, 0x0D, 0x12));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(0x14, 0x17, 0x1F));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, QColor(0x1C, 0x20, 0x2B));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Highlight, accentColor());
    p.setColor(QPalette::HighlightedText, Qt::black);
    return p;
}

QPalette ThemeController::lightTheme() const {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0xF7, 0xF8, 0xFA));
    p.setColor(QPalette::WindowText, QColor(0x11, 0x18, 0x27));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, QColor(0x11, 0x18, 0x27));
    p.setColor(QPalette::Button, QColor(0xE5, 0xE7, 0xEB));
    p.setColor(QPalette::ButtonText, QColor(0x11, 0x18, 0x27));
    p.setColor(QPalette::Highlight, accentColor().darker(130));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

}  // namespace varnel

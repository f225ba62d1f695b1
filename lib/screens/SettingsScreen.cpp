#include "screens/SettingsScreen.h"

namespace varnel {

SettingsScreen::SettingsScreen(QWidget* parent)
    : PlaceholderPage(QStringLiteral("settings-screen"), QStringLiteral("Settings"), QStringLiteral("Settings panes come here."), true, parent) {}

}  // namespace varnel

#include "screens/HomeScreen.h"

namespace varnel {

HomeScreen::HomeScreen(QWidget* parent)
    : PlaceholderPage(QStringLiteral("home-screen"), QStringLiteral("Varnel"), QStringLiteral("Home — the dictation panel comes here."), false, parent) {}

}  // namespace varnel

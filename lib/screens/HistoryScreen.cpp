/*
 * Fills the shared placeholder page with this screen's object name, title and text.
 */
#include "screens/HistoryScreen.h"

namespace varnel {

HistoryScreen::HistoryScreen(QWidget* parent)
    : PlaceholderPage(QStringLiteral("history-screen"), QStringLiteral("History"), QStringLiteral("Your dictations will be listed here."), true, parent) {}

}  // namespace varnel

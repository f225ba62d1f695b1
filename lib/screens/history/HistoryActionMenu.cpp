/*
 * Builds a menu in which chosen entries are drawn in red. addDangerAction marks an action with a
 * dynamic property, and initStyleOption reads that mark each time an entry is styled, so no
 * separate list of marked actions has to be kept.
 */
#include "screens/history/HistoryActionMenu.h"

#include "screens/kit/KitColors.h"

#include <QStyleOptionMenuItem>

namespace varnel {

namespace {
const char* const kHistoryMenuDangerProperty = "varnelDangerEntry";
}

HistoryActionMenu::HistoryActionMenu(QWidget* parent) : QMenu(parent) {}

QAction* HistoryActionMenu::addDangerAction(const QIcon& icon, const QString& text) {
    QAction* action = addAction(icon, text);
    action->setProperty(kHistoryMenuDangerProperty, true);
    return action;
}

bool HistoryActionMenu::isDanger(const QAction* action) {
    // A null action and one without the property both give false.
    return action && action->property(kHistoryMenuDangerProperty).toBool();
}

void HistoryActionMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const {
    QMenu::initStyleOption(option, action);
    if (!isDanger(action)) return;
    const QColor red = kit::danger();
    // The disabled group is left alone, so a disabled entry keeps its usual colour.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        option->palette.setColor(group, QPalette::Text, red);
        option->palette.setColor(group, QPalette::WindowText, red);
        option->palette.setColor(group, QPalette::ButtonText, red);
        option->palette.setColor(group, QPalette::HighlightedText, red);
    }
}

}  // namespace varnel

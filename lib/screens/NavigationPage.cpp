/*
 * Gives a page its keyboard shortcuts and a single closing signal. Escape and Alt+Left go through
 * the virtual escapePressed and requestLeave, which by default end in closeWith.
 */
#include "screens/NavigationPage.h"

#include <QShortcut>

namespace varnel {

NavigationPage::NavigationPage(QWidget* parent) : QWidget(parent) {
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::ALT | Qt::Key_Left)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        // Off until setKeyboardClose, so a page that was never pushed does not close on Escape.
        shortcut->setEnabled(false);
        const bool escape = keys == QKeySequence(Qt::Key_Escape);
        connect(shortcut, &QShortcut::activated, this, [this, escape] {
            if (escape) escapePressed();
            else requestLeave();
        });
        shortcuts_ << shortcut;
    }
}

void NavigationPage::setKeyboardClose(bool enabled) {
    for (QObject* o : shortcuts_) static_cast<QShortcut*>(o)->setEnabled(enabled);
}

void NavigationPage::closeWith(const QVariant& result) {
    if (closed_) return;
    // Set before the signal, so a slot that calls closeWith again cannot emit it twice.
    closed_ = true;
    Q_EMIT closed(result);
}

NavigationPage* NavigationPage::enclosing(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* page = qobject_cast<NavigationPage*>(w)) return page;
    }
    return nullptr;
}

}  // namespace varnel

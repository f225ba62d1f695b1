/*
 * Builds the two labels and the arrow key handling that the home dialogs put into their content
 * widgets. The labels belong to the parent passed in. The key handling is an event filter per
 * control, which turns an unmodified arrow press into a move along Qt's focus chain, the ring that
 * Tab walks too.
 */
#include "screens/home/HomeDialogParts.h"

#include "screens/kit/KitColors.h"
#include "screens/theme/TextStyle.h"

#include <QKeyEvent>
#include <QLabel>
#include <QWidget>

namespace varnel {

namespace {
// Left/Up move the focus back, Right/Down forward, as Tab does.
class ArrowFocusFilter : public QObject {
public:
    using QObject::QObject;
    // Returns true to swallow the press and false to leave it to the control. An arrow is
    // swallowed even when no other control can take the focus.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || key->modifiers() != Qt::NoModifier) return false;
        const bool forward = key->key() == Qt::Key_Right || key->key() == Qt::Key_Down;
        if (!forward && key->key() != Qt::Key_Left && key->key() != Qt::Key_Up) return false;
        QWidget* next = step(widget, forward);
        // The focus chain is a ring, so arriving back at the widget ends the search when nothing
        // else qualifies. Labels and plain containers sit in the ring too and are skipped by their
        // focus policy.
        while (next && next != widget && !(next->focusPolicy() & Qt::TabFocus && next->isVisible() && next->isEnabled()))
            next = step(next, forward);
        if (next && next != widget && next->window() == widget->window())
            next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }

private:
    static QWidget* step(QWidget* from, bool forward) {
        return forward ? from->nextInFocusChain() : from->previousInFocusChain();
    }
};
}  // namespace

QLabel* homeDialogTitle(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("home-dialog-title"));
    label->setWordWrap(true);
    label->setFont(TextStyle::of(18, 600, Qt::white).font());
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    return label;
}

QLabel* homeDialogText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("home-dialog-text"));
    label->setWordWrap(true);
    // Shown literally: an angle bracket or ampersand in the message is not read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(TextStyle::of(14, 400, kit::secondaryText()).font());
    label->setStyleSheet(QStringLiteral("color: #9CA3AF; background: transparent;"));
    return label;
}

// The filter is a child of the control, so it is deleted with it.
void installArrowFocus(QWidget* control) { control->installEventFilter(new ArrowFocusFilter(control)); }

}  // namespace varnel

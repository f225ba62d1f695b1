#pragma once

#include <QLabel>
#include <QString>

namespace varnel {

// The pieces the home screen's small dialogs share: the title (18 px, 600,
// white), the grey text (14 px) and arrow keys that move the focus between
// the dialog's controls like Tab and Shift+Tab.
QLabel* homeDialogTitle(const QString& text, QWidget* parent);
QLabel* homeDialogText(const QString& text, QWidget* parent);
void installArrowFocus(QWidget* control);

}  // namespace varnel

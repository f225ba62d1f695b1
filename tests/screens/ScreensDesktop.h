#pragma once

#include "DesktopSession.h"

#include <QString>

class QWidget;

namespace varnel::test {

// The private desktop (Xvfb + openbox) and session bus the screens'
// desktop tests run their one QApplication on; the test program's main
// starts both before Qt connects to either.
DesktopSession& screensDesktop();
// The private session bus's address.
QString screensBusAddress();
// A real click (xdotool) in the middle of the widget, the pointer moved
// there first; 0 when both steps succeeded.
int clickWidgetCentre(QWidget* widget);

}  // namespace varnel::test

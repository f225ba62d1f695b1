#pragma once

#include "DesktopSession.h"

#include <QString>

namespace varnel::test {

// The private desktop (Xvfb + openbox) and session bus the screens'
// desktop tests run their one QApplication on; the test program's main
// starts both before Qt connects to either.
DesktopSession& screensDesktop();
// The private session bus's address.
QString screensBusAddress();

}  // namespace varnel::test

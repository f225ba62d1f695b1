/*
 * Gives the focused program as the active window once the portal session has started, and no
 * window before.
 */
#include "PortalPasteDesktop.h"

#include "PortalKeySender.h"

namespace varnel {

quint64 PortalPasteDesktop::activeWindow() { return keys_.isStarted() ? kFocused : 0; }

}  // namespace varnel

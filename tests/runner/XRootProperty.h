#pragma once

#include <string>

namespace varnel::test {

// Writes the root window's _NET_ACTIVE_WINDOW on a display, as a window
// manager would report an active window.
bool setActiveWindowProperty(const std::string& display, unsigned long window);

// Whether a window's _NET_WM_STATE lists the state atom of that name (as
// "_NET_WM_STATE_HIDDEN"), read on a connection of its own.
bool windowHasState(const std::string& display, unsigned long window, const char* state);

}  // namespace varnel::test

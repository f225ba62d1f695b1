#pragma once

#include <string>

namespace varnel::test {

// Writes the root window's _NET_ACTIVE_WINDOW on a display, as a window
// manager would report an active window.
bool setActiveWindowProperty(const std::string& display, unsigned long window);

}  // namespace varnel::test

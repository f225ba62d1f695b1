#pragma once

#include <QtGlobal>

namespace varnel {

// The windows of the desktop as the paste sees them: X11 window ids and the
// process ids their clients announce.
class PasteDesktop {
public:
    virtual ~PasteDesktop() = default;
    virtual bool windowExists(quint64 window) = 0;
    // The desktop's active window; 0 when none is known.
    virtual quint64 activeWindow() = 0;
    // The process id a window announces; 0 when it announces none.
    virtual qint64 windowPid(quint64 window) = 0;
    // Asks the window manager to raise and focus the window (de-iconifying
    // it).
    virtual void activate(quint64 window) = 0;
    // Whether two windows were made by one client (one connection to the
    // display): a program reads the clipboard through a hidden window of its
    // own, not through the window the user types in.
    virtual bool sameClient(quint64 a, quint64 b) = 0;
};

}  // namespace varnel

#pragma once

#include "platform/ActiveWindowPort.h"

namespace varnel {

// The title of the active window from the X server's _NET_ACTIVE_WINDOW
// (EWMH), read through Xlib off the main thread. None without an X display,
// without a window manager that publishes the property, without a title,
// or when the server does not answer within the wait. Its console lines
// give the title's length, never the title (the application log copies
// them, and feedback bundles carry that log).
class LinuxActiveWindow : public ActiveWindowPort {
public:
    // displayName empty: $DISPLAY.
    explicit LinuxActiveWindow(QString displayName = QString(), int waitMs = 3000);
    QFuture<std::optional<QString>> getActiveWindowTitle() override;

    // The lookup itself, synchronous.
    static std::optional<QString> queryTitle(const QString& displayName);

private:
    QString displayName_;
    int waitMs_;
};

}  // namespace varnel

#pragma once

#include "platform/ActiveWindowPort.h"

namespace varnel {

// The title of the active window from the X server's _NET_ACTIVE_WINDOW
// (EWMH), read through Xlib. None without an X display, without a window
// manager that publishes the property, or without a title.
class LinuxActiveWindow : public ActiveWindowPort {
public:
    // displayName empty: $DISPLAY.
    explicit LinuxActiveWindow(QString displayName = QString());
    QFuture<std::optional<QString>> activeWindowTitle() override;

    // The lookup itself, synchronous.
    static std::optional<QString> queryTitle(const QString& displayName);

private:
    QString displayName_;
};

}  // namespace varnel

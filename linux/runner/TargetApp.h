#pragma once

#include <QImage>
#include <QString>

namespace varnel {

// The application the user types in, as one of its X11 top-level windows
// shows it: the client's pid (_NET_WM_PID, 0 when absent), the window, the
// WM_CLASS class (the application's identifier; empty when absent), the
// window's _NET_WM_NAME (empty when absent) and its _NET_WM_ICON (null when
// absent).
struct TargetApp {
    qint64 pid = 0;
    unsigned long windowId = 0;
    QString appClass;
    QString name;
    QImage icon;

    // The name and class as log lines write them ("nil" when absent).
    QString nameForLog() const { return name.isEmpty() ? QStringLiteral("nil") : name; }
    QString classForLog() const { return appClass.isEmpty() ? QStringLiteral("nil") : appClass; }
};

}  // namespace varnel

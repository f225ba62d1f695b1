#pragma once

// Where the home screen's floating dock puts its buttons, in screen
// coordinates of the main window's client rectangle.
#include <QPoint>
#include <QRect>

namespace varnel::e2e {

// The dock's row sits 40 + 38 px above the window's bottom. The pill is
// centred, so the record button sits (left group − right group) / 2 right of
// the middle: 24 px with or without a text (Settings and the source, or
// Settings, Clear and the source, against History, or Copy and History), at
// the middle while recording (both groups folded).
inline QPoint dockPoint(const QRect& window, int dx) {
    return {window.x() + window.width() / 2 + dx, window.y() + window.height() - (40 + 38)};
}
inline QPoint dockRecordButton(const QRect& window, bool recording) { return dockPoint(window, recording ? 0 : 24); }
inline QPoint dockCopyButton(const QRect& window) { return dockPoint(window, 24 + 38 + 4 + 22); }
inline QPoint dockSettingsButton(const QRect& window) { return dockPoint(window, 24 - 38 - 4 - 22 - 48); }

}  // namespace varnel::e2e

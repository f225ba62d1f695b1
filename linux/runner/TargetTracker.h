#pragma once

#include "TargetApp.h"

#include <QObject>
#include <QString>
#include <optional>

class QSocketNotifier;
typedef struct _XDisplay Display;

namespace varnel {

// The shell's view of the X11 desktop on a private Xlib connection served by
// the main loop: the frontmost window (root _NET_ACTIVE_WINDOW) as a target,
// the topmost other regular window of the stacking order, and a signal on
// every change of the active window. Without an X display (a Wayland session
// without XWayland, a headless run) it is unavailable: no target, no signal.
class TargetTracker : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString displayName;  // empty: $DISPLAY
        qint64 ownPid = 0;    // 0: this process
        QString ownClass;     // empty: the application name
    };
    // A window as the tracking rules read it.
    struct Window {
        TargetApp app;
        bool regular = true;  // type normal or dialog, or no type
        bool hidden = false;  // _NET_WM_STATE_HIDDEN
    };

    explicit TargetTracker(Options options, QObject* parent = nullptr);
    ~TargetTracker() override;

    bool isAvailable() const { return display_ != nullptr; }
    // The active window; none without a display, without _NET_ACTIVE_WINDOW
    // or when it names no window.
    std::optional<Window> activeWindow();
    // Walks _NET_CLIENT_LIST_STACKING from the top down: the first window
    // that is not the active one, regular, not hidden and not this program's.
    std::optional<Window> topmostOtherRegular();
    // This program's: its pid, else its WM_CLASS class.
    bool isOwn(const TargetApp& app) const;
    // Whether the display offers XTEST (synthetic keys).
    bool hasXTest() const;
    // Puts a top-level window on every desktop (true) or back on the current one.
    void setOnAllDesktops(unsigned long windowId, bool all);

Q_SIGNALS:
    // The root's _NET_ACTIVE_WINDOW changed.
    void activeWindowChanged();

private:
    void drain();
    std::optional<Window> describe(unsigned long window);

    Options options_;
    Display* display_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    unsigned long activeAtom_ = 0;
};

}  // namespace varnel

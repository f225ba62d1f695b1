#pragma once

#include "MicrophoneProbe.h"
#include "core/enums/Enums.h"

#include <QFuture>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <utility>

namespace varnel {

class HotkeyPort;

// The shell's side of the permissions channel. Linux has no consent prompts:
// the requests answer a fresh check, and the two permissions mean what
// dictation needs of this machine.
// - Microphone: what MicrophoneProbe finds (off the main loop, answered on it).
// - Accessibility, the hotkey and the paste keys: in an X11 session (DISPLAY
//   set, not Wayland) the hotkey port's status (XInput 2) and the display's
//   XTEST extension; in a Wayland session a keyboard event node that opens
//   for reading (LinuxInputAccess, which the input group gives).
// "explainMicrophone" and "explainAccessibility" answer the PermissionGap
// name of what is missing. "openSettingsMicrophone" starts pavucontrol
// (found on PATH, detached, no shell) and answers whether it started; there
// is no accessibility pane. Keeps no reference to the main window. Exact,
// case-sensitive method names; others are not implemented.
class PermissionsHandler {
public:
    // The desktop session as the checks see it.
    struct Session {
        QString type;            // XDG_SESSION_TYPE
        QByteArray display;      // DISPLAY
        QString waylandDisplay;  // WAYLAND_DISPLAY
        QString inputDir;        // the event nodes; empty: LinuxInputAccess's default
        bool isWayland() const { return type == QLatin1String("wayland") || !waylandDisplay.isEmpty(); }
        bool isX11() const { return !display.isEmpty() && !isWayland(); }
        static Session fromEnvironment();
    };

    struct Options {
        MicrophoneProbe::Options microphone;
        // The port whose permission status counts on X11; empty: the
        // registered HotkeyPort (none registered: no XInput 2).
        std::function<std::shared_ptr<HotkeyPort>()> hotkeyPort;
        // Empty: Session::fromEnvironment at each check.
        std::function<Session()> session;
        int requestAccessibilityDelayMs = 250;
    };

    PermissionsHandler();
    explicit PermissionsHandler(Options options);

    void install(const QString& channelName);
    QFuture<QVariant> handle(const QString& method, const QVariant& arguments);

    using Finding = std::pair<QString, PermissionGap>;
    QFuture<Finding> microphoneFinding();
    QFuture<Finding> accessibilityFinding();

private:
    QFuture<QString> microphone(const QString& method);
    QFuture<QString> accessibility();
    std::shared_ptr<Options> options_;
};

}  // namespace varnel

#pragma once

#include "MicrophoneProbe.h"

#include <QFuture>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

namespace varnel {

class HotkeyPort;

// The shell's side of the permissions channel. Linux has no consent prompts:
// the microphone is what MicrophoneProbe finds (off the main loop, answered
// on it), the keyboard access that the hotkey needs is the registered hotkey
// port's permission status ("granted", else "denied"); the requests answer
// the same checks, the settings panes do not exist. Keeps no reference to the
// main window. Exact, case-sensitive method names; others are not implemented.
class PermissionsHandler {
public:
    struct Options {
        MicrophoneProbe::Options microphone;
        // The port whose permission status counts; empty: the registered
        // HotkeyPort (none registered: "denied").
        std::function<std::shared_ptr<HotkeyPort>()> hotkeyPort;
        int requestAccessibilityDelayMs = 250;
    };

    PermissionsHandler();
    explicit PermissionsHandler(Options options);

    void install(const QString& channelName);
    QFuture<QVariant> handle(const QString& method, const QVariant& arguments);

private:
    QFuture<QString> microphone(const QString& method);
    QFuture<QString> accessibility();
    std::shared_ptr<Options> options_;
};

}  // namespace varnel

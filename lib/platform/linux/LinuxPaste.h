#pragma once

#include "platform/MethodChannel.h"
#include "platform/PastePort.h"

namespace varnel {

// The paste port over the window channel "com.varnel.app/window": the shell
// pastes (clipboard and Ctrl+V, Shift+Insert, Ctrl+Shift+V, or typing through
// XTest), so no typing tool is offered; the external script runs on App's
// side. The permission check and the settings shortcut never throw: every
// failure is printed with "[LinuxPaste]" and gives unknown or false. Main
// loop only.
class LinuxPaste : public PastePort {
public:
    static constexpr const char* kChannelName = "com.varnel.app/window";

    LinuxPaste();
    // "finishRecordingAndPaste" with {"text": text} and the options' keys;
    // true when the shell took it, false on any failure (printed).
    QFuture<bool> paste(const QString& text, const QVariantMap& options) override;
    PasteCapabilities capabilities() const override;
    // "checkAccessibilityPermission": true → granted, false → denied, no
    // value → unknown.
    QFuture<PastePermissionStatus> checkAccessibilityPermission() override;
    // "openAccessibilitySettings": the shell's answer; no value is false.
    QFuture<bool> openAccessibilitySettings() override;

    bool isSupported() const { return true; }

private:
    MethodChannel channel_;
};

}  // namespace varnel

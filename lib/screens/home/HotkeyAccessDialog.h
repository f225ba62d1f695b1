#pragma once

#include "core/enums/Enums.h"

#include <QString>
#include <memory>

class QWidget;

namespace varnel {

class LinuxInputAccess;

// The help behind the hotkeys banner's "Open": the global hotkey needs read
// access to the input devices. Shows the current access status (checked in
// the background), the command that adds the user to the "input" group
// with a "Copy" button, and that a new login makes it take effect. Opens
// and returns at once; nothing waits for it.
class HotkeyAccessDialog {
public:
    static constexpr int kMaxWidth = 480;
    static void show(QWidget* context, std::shared_ptr<LinuxInputAccess> access);
    static QString statusText(InputAccessStatus status, bool russian);
    // "sudo usermod -aG input <user>" ("$USER" when the name is unknown).
    static QString command(const QString& userName);
};

}  // namespace varnel

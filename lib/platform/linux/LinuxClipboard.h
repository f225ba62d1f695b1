#pragma once

#include "platform/ClipboardPort.h"

namespace varnel {

// Clipboard text through Qt; the X11 primary selection where the platform
// offers one.
class LinuxClipboard : public ClipboardPort {
public:
    QFuture<std::optional<QString>> readText() override;
    QFuture<std::optional<QString>> readPrimarySelection() override;
};

}  // namespace varnel

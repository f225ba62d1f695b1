#pragma once

#include "platform/ClipboardPort.h"
#include "platform/PastePort.h"

#include <memory>

namespace varnel {

// Paste port until pasting into other applications is built: pastes nothing.
class StandinPaste : public PastePort {
public:
    explicit StandinPaste(std::shared_ptr<ClipboardPort> clipboard) : clipboard_(std::move(clipboard)) {}
    QFuture<bool> paste(const QString& text, const QVariantMap& options) override;
    QFuture<bool> checkAccessibilityPermission() override;
    QFuture<void> openAccessibilitySettings() override;

private:
    std::shared_ptr<ClipboardPort> clipboard_;
};

}  // namespace varnel

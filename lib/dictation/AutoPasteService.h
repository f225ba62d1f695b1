#pragma once

#include "core/settings/PasteOptions.h"

#include <QFuture>
#include <memory>

namespace varnel {

class PastePort;
class SettingsService;

// Holds the paste port, the settings and the on/off switch of the
// automatic paste ("auto_paste_enabled", true when missing), and gives the
// stop path the paste options, read afresh on every call. One instance for
// the program. Main loop only.
class AutoPasteService {
public:
    QFuture<void> init(std::shared_ptr<PastePort> pastePort, std::shared_ptr<SettingsService> settings);
    // Stores the switch and waits for the write; store errors reach the caller.
    QFuture<void> setEnabled(bool value);
    bool enabled() const { return enabled_; }
    // The defaults until init; then the settings' current options.
    PasteOptions options() const;
    std::shared_ptr<PastePort> pastePort() const { return pastePort_; }

private:
    std::shared_ptr<PastePort> pastePort_;
    std::shared_ptr<SettingsService> settings_;
    bool enabled_ = false;
};

}  // namespace varnel

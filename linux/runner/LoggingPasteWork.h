#pragma once

#include "PasteWork.h"

namespace varnel {

// Stands in for the paste until it is built: the finish work stops the
// tracking and hides the panel as a paste would, then logs what it would
// paste and where; a replacement is logged and refused.
class LoggingPasteWork : public PasteWork {
public:
    void finish(MainWindowShell& shell, const PasteRequest& request, std::function<void()> scheduled) override;
    void replaceRecentPaste(MainWindowShell& shell, const QString& newText, std::function<void(bool)> done) override;
};

}  // namespace varnel

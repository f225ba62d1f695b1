#pragma once

#include "PasteRequest.h"
#include "core/enums/DictationEnums.h"

#include <QString>
#include <functional>

namespace varnel {

class MainWindowShell;

// The paste into the target application and the replacement of the recent
// paste, as the window channel hands them over. Both run on the main loop;
// the shell gives its target, tracking, panel and main window.
class PasteWork {
public:
    virtual ~PasteWork() = default;
    // Carries out a paste; calls done with what became of it once that is
    // known (the target read the text, or it was left on the clipboard).
    virtual void finish(MainWindowShell& shell, const PasteRequest& request, std::function<void(PasteOutcome)> done) = 0;
    // Replaces the text of the last paste; done(true) when it did.
    virtual void replaceRecentPaste(MainWindowShell& shell, const QString& newText, std::function<void(bool)> done) = 0;
};

}  // namespace varnel

#pragma once

namespace varnel {

// What the paste needs of the shell's main window.
class PasteHost {
public:
    virtual ~PasteHost() = default;
    // The target no longer follows the user's window switches.
    virtual void stopActiveAppTracking() = 0;
    // The recording overlay goes away (when it exists).
    virtual void hideOverlay() = 0;
    // The main window comes back and this application is activated: the
    // paths that paste nothing.
    virtual void restoreMainWindow() = 0;
};

}  // namespace varnel

#pragma once

#include "PasteHost.h"
#include "PasteWork.h"

#include <memory>

namespace varnel {

class MainLoopScheduler;
class NotificationPort;
class PasteEngine;
class PasteClipboard;
class PasteDesktop;
class PasteKeys;
class RecentPasteReplacer;
class WaylandPasteSession;

// The shell's paste: the paste engine and the recent-paste replacer. In a
// Wayland session whose compositor offers a virtual keyboard and data
// control, they go through those into the focused program; otherwise over
// XTest keys, the X11 windows and the clipboard, aimed at the application the
// shell captured. The parts open on the first paste.
class ShellPasteWork : public PasteWork, private PasteHost {
public:
    ShellPasteWork();
    ~ShellPasteWork() override;

    void finish(MainWindowShell& shell, const PasteRequest& request, std::function<void(PasteOutcome)> done) override;
    void replaceRecentPaste(MainWindowShell& shell, const QString& newText, std::function<void(bool)> done) override;

private:
    void stopActiveAppTracking() override;
    void hideOverlay() override;
    void restoreMainWindow() override;
    void ensureParts();

    MainWindowShell* shell_ = nullptr;
    std::unique_ptr<MainLoopScheduler> scheduler_;
    std::unique_ptr<WaylandPasteSession> wayland_;
    std::unique_ptr<PasteKeys> keys_;
    std::unique_ptr<PasteClipboard> clipboard_;
    std::unique_ptr<PasteDesktop> desktop_;
    std::unique_ptr<PasteEngine> engine_;
    std::unique_ptr<RecentPasteReplacer> replacer_;
    // The paste's notices ("the text is on the clipboard").
    std::unique_ptr<NotificationPort> notifications_;
};

}  // namespace varnel

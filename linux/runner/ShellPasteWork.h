#pragma once

#include "PasteHost.h"
#include "PasteWork.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace varnel {

class MainLoopScheduler;
class NotificationPort;
class PasteEngine;
class PasteClipboard;
class PasteDesktop;
class PasteKeys;
class PortalKeySender;
struct PasteInput;
class RecentPasteReplacer;
class WaylandPasteSession;

// The shell's paste: the paste engine and the recent-paste replacer. In a
// Wayland session whose compositor offers a virtual keyboard and data
// control, they go through those into the focused program; else, when the
// desktop portal offers a remote desktop keyboard, its keys paste the
// XWayland clipboard into the focused program; otherwise over XTest keys, the
// X11 windows and the clipboard, aimed at the application the shell captured
// (in a Wayland session that leaves the text on the clipboard with a notice).
// The parts open on the first paste, or at prepare.
class ShellPasteWork : public PasteWork, private PasteHost {
public:
    ShellPasteWork();
    ~ShellPasteWork() override;

    void finish(MainWindowShell& shell, const PasteRequest& request, std::function<void(PasteOutcome)> done) override;
    void replaceRecentPaste(MainWindowShell& shell, const QString& newText, std::function<void(bool)> done) override;

    // Opens the parts now (a portal session asks for its consent then).
    void prepare();
    // The road the paste takes: "virtual_keyboard", "portal",
    // "portal_pending" (the consent not answered yet), "clipboard" (a
    // Wayland session without either), "x11"; empty before the parts open.
    QString road() const;

    // The sealed setting that keeps the portal's restore token.
    static QString restoreTokenKey() { return QStringLiteral("portal_restore_token"); }

private:
    void stopActiveAppTracking() override;
    void hideOverlay() override;
    void restoreMainWindow() override;
    void ensureParts();
    void finishThroughPortal(const PasteInput& input, std::function<void(PasteOutcome)> done);
    void runWaiting();

    enum class PortalState { none, starting, started, failed };

    MainWindowShell* shell_ = nullptr;
    std::unique_ptr<MainLoopScheduler> scheduler_;
    std::unique_ptr<WaylandPasteSession> wayland_;
    // The keys when they go through the portal (owned by keys_).
    PortalKeySender* portal_ = nullptr;
    PortalState portalState_ = PortalState::none;
    // Pastes that wait for the portal's consent.
    std::vector<std::function<void()>> waiting_;
    std::unique_ptr<PasteKeys> keys_;
    std::unique_ptr<PasteClipboard> clipboard_;
    std::unique_ptr<PasteDesktop> desktop_;
    std::unique_ptr<PasteEngine> engine_;
    std::unique_ptr<RecentPasteReplacer> replacer_;
    // The paste's notices ("the text is on the clipboard").
    std::unique_ptr<NotificationPort> notifications_;
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace varnel

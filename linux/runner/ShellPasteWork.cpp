/*
 * Gives pasted text one route to the user's application and keeps it for the life of the object.
 * The first call that needs the parts builds a matching key sender, clipboard and desktop: the
 * compositor's own protocols first, then the desktop portal, otherwise the X11 parts. Each paste
 * request is then turned into the engine's input and handed over with a target. Requests made
 * while the portal is still starting are queued and run once it answers. The shell passed in with
 * a request is remembered, because the engine calls back through this object to reach the window
 * and the overlay.
 */
#include "ShellPasteWork.h"

#include "MainLoopScheduler.h"
#include "MainWindowShell.h"
#include "PasteEngine.h"
#include "PortalKeySender.h"
#include "PortalPasteDesktop.h"
#include "QtPasteClipboard.h"
#include "RecentPasteReplacer.h"
#include "WaylandKeySender.h"
#include "WaylandPasteClipboard.h"
#include "WaylandPasteDesktop.h"
#include "WaylandPasteSession.h"
#include "X11PasteDesktop.h"
#include "XTestKeySender.h"
#include "core/ServiceLocator.h"
#include "core/settings/EncryptedPreferences.h"
#include "platform/InputRoads.h"
#include "platform/linux/LinuxNotifications.h"

#include <QDBusConnection>

namespace varnel {

namespace {
// The portal's restore token, sealed with the other sensitive settings.
PortalKeySender::TokenStore sealedTokenStore() {
    PortalKeySender::TokenStore store;
    // Without registered preferences both functions stay empty, so no token is loaded or saved
    // here.
    if (!ServiceLocator::isRegistered<EncryptedPreferences>()) return store;
    std::weak_ptr<EncryptedPreferences> weak = ServiceLocator::get<EncryptedPreferences>();
    store.load = [weak] {
        auto prefs = weak.lock();
        if (!prefs) return QString();
        QFuture<std::optional<QString>> value = prefs->getString(ShellPasteWork::restoreTokenKey());
        // An unfinished read counts as no token, because result() on a running future would block
        // the calling thread.
        return value.isFinished() && value.resultCount() > 0 ? value.result().value_or(QString()) : QString();
    };
    store.save = [weak](const QString& token) {
        auto prefs = weak.lock();
        if (!prefs) return;
        if (token.isEmpty()) prefs->remove(ShellPasteWork::restoreTokenKey());
        else prefs->setString(ShellPasteWork::restoreTokenKey(), token);
    };
    return store;
}
}  // namespace

ShellPasteWork::ShellPasteWork() = default;

// The replacer and the engine go before the parts they use.
ShellPasteWork::~ShellPasteWork() {
    // Clipboard and key sender may hold references into the Wayland session, so it goes last, and
    // the desktop goes before the keys it was built on. The scheduler is left to member
    // destruction, which follows this body.
    replacer_.reset();
    engine_.reset();
    notifications_.reset();
    desktop_.reset();
    clipboard_.reset();
    keys_.reset();
    wayland_.reset();
}

QString ShellPasteWork::road() const {
    if (wayland_) return QStringLiteral("virtual_keyboard");
    if (portal_) return portal_->isStarted() ? QStringLiteral("portal") : QStringLiteral("portal_pending");
    if (!engine_) return QString();
    return PasteEngine::isWaylandSession() ? QStringLiteral("clipboard") : QStringLiteral("x11");
}

void ShellPasteWork::prepare() { ensureParts(); }

// The engine doubles as the "already built" mark, so the road is chosen once. A portal that
// refuses later is not swapped for another road.
void ShellPasteWork::ensureParts() {
    if (engine_) return;
    scheduler_ = std::make_unique<MainLoopScheduler>();
    // With WAYLAND_DISPLAY empty the direct connection is skipped, but the portal below is still
    // tried.
    if (PasteEngine::isWaylandSession() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        // Probed, never assumed: the compositor must offer both protocols.
        wayland_ = WaylandPasteSession::open();
        if (wayland_ && wayland_->canPaste()) {
            logOverlayChannel(QStringLiteral("Wayland: вставка через виртуальную клавиатуру композитора"));
            // The concrete type is kept until the desktop has taken its reference. Moving the
            // pointer into keys_ afterwards leaves the object where it is, so that reference stays
            // valid.
            auto keys = std::make_unique<WaylandKeySender>(*wayland_, *scheduler_);
            desktop_ = std::make_unique<WaylandPasteDesktop>(*keys, *scheduler_);
            keys_ = std::move(keys);
            clipboard_ = std::make_unique<WaylandPasteClipboard>(*wayland_, *scheduler_);
        } else {
            logOverlayChannel(wayland_ ? QStringLiteral("Wayland: композитор не даёт %1 — вставка только через буфер обмена")
                                             .arg(wayland_->missing())
                                       : QStringLiteral("Wayland: нет соединения с композитором"));
            // From here on a non-null wayland_ means the session can paste; road(), finish() and
            // the branches below rely on that.
            wayland_.reset();
        }
    }
    if (!wayland_ && PasteEngine::isWaylandSession()) {
        // Next, the desktop portal's remote desktop (GNOME, KDE): its keys
        // paste what XWayland's clipboard holds, which the compositor shares.
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (PortalKeySender::probe(bus) > 0) {
            logOverlayChannel(QStringLiteral("Wayland: вставка через портал RemoteDesktop"));
            auto keys = std::make_unique<PortalKeySender>(bus, sealedTokenStore());
            // A borrowed pointer: keys_ owns the sender.
            portal_ = keys.get();
            desktop_ = std::make_unique<PortalPasteDesktop>(*keys);
            keys_ = std::move(keys);
            clipboard_ = std::make_unique<QtPasteClipboard>(*scheduler_);
            // Set before start(), so an answer delivered during that call is not overwritten.
            portalState_ = PortalState::starting;
            // The answer may arrive after this object is gone; the weak handle lets the callback
            // notice before it touches any member.
            std::weak_ptr<char> alive = alive_;
            portal_->start([this, alive](bool started) {
                if (alive.expired()) return;
                // The state changes before the queue runs, and the queue runs on refusal too, so
                // no held request is left without its turn.
                portalState_ = started ? PortalState::started : PortalState::failed;
                InputRoads::instance().setPaste(started ? InputRoads::Paste::portal : InputRoads::Paste::clipboardOnly);
                runWaiting();
            });
        } else {
            logOverlayChannel(QStringLiteral("Wayland: портал не даёт RemoteDesktop с клавиатурой"));
        }
    }
    if (!wayland_ && !portal_) {
        keys_ = std::make_unique<XTestKeySender>(*scheduler_);
        clipboard_ = std::make_unique<QtPasteClipboard>(*scheduler_);
        desktop_ = std::make_unique<X11PasteDesktop>();
    }
    InputRoads::Paste road = InputRoads::Paste::x11;
    if (wayland_) road = InputRoads::Paste::virtualKeyboard;
    else if (portal_) road = portal_->isStarted() ? InputRoads::Paste::portal : InputRoads::Paste::portalPending;
    else if (PasteEngine::isWaylandSession()) road = InputRoads::Paste::clipboardOnly;
    InputRoads::instance().setPaste(road);
    notifications_ = std::make_unique<LinuxNotifications>();
    // The last argument is true in a Wayland session on the portal or clipboard-only road, and
    // false on X11 and with the virtual keyboard.
    engine_ = std::make_unique<PasteEngine>(*scheduler_, *keys_, *clipboard_, *desktop_, static_cast<PasteHost&>(*this),
                                            notifications_.get(), PasteEngine::isWaylandSession() && !wayland_);
    replacer_ = std::make_unique<RecentPasteReplacer>(*engine_, *keys_, *desktop_, *scheduler_);
}

void ShellPasteWork::finish(MainWindowShell& shell, const PasteRequest& request, std::function<void(PasteOutcome)> done) {
    shell_ = &shell;
    ensureParts();
    PasteInput input;
    input.text = request.text;  // the window channel has appended the space already
    input.method = request.method;
    input.clipboardHandling = request.clipboardHandling;
    input.autoSubmit = request.autoSubmit;
    input.pasteDelayMs = request.pasteDelayMs;
    input.typeDelayMs = request.typeDelayMs;
    input.methodsByClass = request.methodsByClass;
    const std::optional<TargetApp> target = shell.capturedApp();
    if (portal_) {
        // Until the consent is answered the paste waits; a refused or broken
        // session leaves the text on the clipboard with the notice (the
        // engine's no-target road of a Wayland session).
        if (portalState_ == PortalState::starting) {
            // The input is copied, since the request may be gone by the time the portal answers.
            waiting_.push_back([this, input, done = std::move(done)]() mutable { finishThroughPortal(input, std::move(done)); });
            return;
        }
        finishThroughPortal(input, std::move(done));
        return;
    }
    if (wayland_) {
        // The compositor names no windows: the paste goes to the program
        // that has the keyboard focus, which is not known by name.
        engine_->finish(input, 0, WaylandPasteDesktop::kFocused, QString(), QString(), std::move(done));
        return;
    }
    // A target with window 0, or the app itself, is passed as pid 0, window 0 and an empty class,
    // but its name still goes along.
    const bool usable = target && target->windowId != 0 && !shell.isOwnApp(target);
    engine_->finish(input, usable ? target->pid : 0, usable ? quint64(target->windowId) : 0,
                    target ? target->name : QString(), usable ? target->appClass : QString(), std::move(done));
}

void ShellPasteWork::finishThroughPortal(const PasteInput& input, std::function<void(PasteOutcome)> done) {
    // Asked when the paste runs, not when it was queued, so a held request follows the portal's
    // answer.
    const bool keys = portal_->isStarted();
    engine_->finish(input, 0, keys ? PortalPasteDesktop::kFocused : 0, QString(), QString(), std::move(done));
}

void ShellPasteWork::runWaiting() {
    std::vector<std::function<void()>> waiting;
    // Swapping first keeps the loop valid if a paste adds to waiting_, and each entry runs once,
    // in arrival order.
    waiting.swap(waiting_);
    for (auto& fn : waiting) fn();
}

void ShellPasteWork::replaceRecentPaste(MainWindowShell& shell, const QString& newText, std::function<void(bool)> done) {
    shell_ = &shell;
    ensureParts();
    replacer_->replaceRecentPaste(newText, std::move(done));
}

void ShellPasteWork::stopActiveAppTracking() {
    // shell_ is null until the first finish or replace call; prepare() does not set it.
    if (shell_) shell_->stopActiveAppTracking();
}

void ShellPasteWork::hideOverlay() {
    if (shell_ && shell_->overlayPanel()) shell_->overlayPanel()->hideOverlay();
}

void ShellPasteWork::restoreMainWindow() {
    if (shell_) shell_->deminiaturizeMainWindow();
}

}  // namespace varnel

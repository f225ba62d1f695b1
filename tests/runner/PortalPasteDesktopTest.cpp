// The paste through the desktop portal end to end, on an X desktop of its
// own that stands in for XWayland: the real xdg-desktop-portal hands the
// keys to this process's test back-end, which plays the compositor and
// presses them into the focused target through XTest; the target reads the
// clipboard this process holds, as a Wayland program reads XWayland's
// through the compositor.
#include "DesktopPasteSupport.h"
#include "DesktopSession.h"
#include "DesktopTarget.h"
#include "MainLoopScheduler.h"
#include "PasteEngine.h"
#include "PasteFakes.h"
#include "PasteHost.h"
#include "PortalKeySender.h"
#include "PortalPasteDesktop.h"
#include "PortalTestBackend.h"
#include "QtPasteClipboard.h"
#include "RecentPasteReplacer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon.h>

using namespace varnel;
using namespace varnel::test;

namespace {

DesktopSession* gDesktop = nullptr;

class NoHost : public PasteHost {
public:
    void stopActiveAppTracking() override {}
    void hideOverlay() override {}
    void restoreMainWindow() override {}
};

// The compositor's part: each key event of the portal goes to the focused
// window as the same key symbol.
void pressOnDesktop(quint32 sym, bool down) {
    char name[64] = {};
    xkb_keysym_get_name(sym, name, sizeof name);
    QProcess::execute(QStringLiteral("xdotool"), {down ? QStringLiteral("keydown") : QStringLiteral("keyup"),
                                                  QString::fromLatin1(name)});
}

}  // namespace

TEST(PortalPasteDesktopTest, PastesIntoTheFocusedProgramRestoresTheClipboardAndReplacesTheRecentPaste) {
    PortalBus bus;
    ASSERT_TRUE(bus.ready()) << bus.error().toStdString();
    bus.backend().onKey(pressOnDesktop);

    const std::string title = "portal-target";
    ChildProcess activator({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$", "windowactivate"},
                           gDesktop->childOptions());
    DesktopTarget target(*gDesktop, title);
    ASSERT_TRUE(waitUntil([&] { return activator.wait(0) != -1; }, 20000)) << "the target never became active";

    xclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")}, "before", true);
    ASSERT_TRUE(waitUntil([] { return clipboardText() == "before"; }));

    MainLoopScheduler scheduler;
    PortalKeySender keys(bus.clientBus(), {});
    PortalPasteDesktop desktop(keys);
    QtPasteClipboard clipboard(scheduler);
    NoHost host;
    PasteEngine engine(scheduler, keys, clipboard, desktop, host, nullptr, false);
    RecentPasteReplacer replacer(engine, keys, desktop, scheduler);
    std::optional<bool> started;
    keys.start([&](bool ok) { started = ok; });
    ASSERT_TRUE(waitUntil([&] { return started.has_value(); }));
    ASSERT_TRUE(*started);

    PasteInput input;
    input.text = QStringLiteral("Привет, portal ");
    std::optional<PasteOutcome> outcome;
    engine.finish(input, 0, PortalPasteDesktop::kFocused, QString(), QString(), [&](PasteOutcome o) { outcome = o; });
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); })) << target.text();
    EXPECT_EQ(*outcome, PasteOutcome::pasted);
    EXPECT_TRUE(waitUntil([&] { return target.text() == "Привет, portal "; })) << target.text();
    // The user's text comes back once the target has read the dictated one.
    EXPECT_TRUE(waitUntil([] { return clipboardText() == "before"; })) << clipboardText().toStdString();

    // The corrector's replacement: Shift+Left over the whole paste (its
    // space too), then the new text typed as key symbols of the layout.
    std::optional<bool> replaced;
    replacer.replaceRecentPaste(QStringLiteral("Hello, portal"), [&](bool ok) { replaced = ok; });
    ASSERT_TRUE(waitUntil([&] { return replaced.has_value(); }, 20000));
    EXPECT_TRUE(*replaced);
    EXPECT_TRUE(waitUntil([&] { return target.text() == "Hello, portal"; })) << target.text();
}

TEST(PortalPasteDesktopTest, WithoutTheConsentNoKeyGoesAndTheTextWaitsOnTheClipboardWithANotice) {
    PortalBus bus;
    ASSERT_TRUE(bus.ready()) << bus.error().toStdString();
    bus.backend().setGrant(false);
    MainLoopScheduler scheduler;
    PortalKeySender keys(bus.clientBus(), {});
    PortalPasteDesktop desktop(keys);
    QtPasteClipboard clipboard(scheduler);
    NoHost host;
    FakeNotifications notifications;
    PasteEngine engine(scheduler, keys, clipboard, desktop, host, &notifications, true);
    std::optional<bool> started;
    keys.start([&](bool ok) { started = ok; });
    ASSERT_TRUE(waitUntil([&] { return started.has_value(); }));
    ASSERT_FALSE(*started);

    // Even aimed at the focused program, the engine finds nothing in front.
    PasteInput input;
    input.text = QStringLiteral("kept for the user ");
    std::optional<PasteOutcome> outcome;
    engine.finish(input, 0, PortalPasteDesktop::kFocused, QString(), QString(), [&](PasteOutcome o) { outcome = o; });
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_NE(*outcome, PasteOutcome::pasted);
    EXPECT_EQ(clipboardText(), QByteArray("kept for the user "));
    EXPECT_EQ(bus.backend().count(QStringLiteral("rd.key")), 0);
    ASSERT_EQ(notifications.shown.size(), 1);
    EXPECT_TRUE(notifications.shown.constFirst().contains(QStringLiteral("Ctrl+V"))) << notifications.shown.constFirst().toStdString();
}

int main(int argc, char** argv) { return runTestsOnOwnDesktop(argc, argv, gDesktop); }

// The paste through the desktop portal end to end, on an X desktop of its
// own that stands in for XWayland: the real xdg-desktop-portal hands the
// keys to this process's test back-end, which plays the compositor and
// presses them into the focused target through XTest; the target reads the
// clipboard this process holds, as a Wayland program reads XWayland's
// through the compositor.
#include "DesktopSession.h"
#include "DesktopTarget.h"
#include "MainLoopScheduler.h"
#include "PasteEngine.h"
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

bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 15000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

QByteArray xclip(const QStringList& args, const QByteArray& input = QByteArray(), bool writes = false) {
    QProcess p;
    p.start(QStringLiteral("xclip"), args);
    if (!p.waitForStarted(5000)) return "<xclip did not start>";
    if (writes) p.write(input);
    p.closeWriteChannel();
    if (!waitUntil([&p] { return p.state() == QProcess::NotRunning; })) return "<xclip hangs>";
    return p.readAllStandardOutput();
}

QByteArray clipboardText() { return xclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}); }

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

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--gtest_list_tests") {  // test discovery needs no desktop
            QCoreApplication app(argc, argv);
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    }
    DesktopSession desktop;
    gDesktop = &desktop;
    ::setenv("DISPLAY", desktop.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("XAUTHORITY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_SESSION_TYPE");
    int rc = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    return rc;
}

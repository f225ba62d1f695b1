// The paste and its replacement on a real desktop: a private Xvfb with
// openbox, the fixture's target program in its own process, XTest keys,
// Qt's X11 clipboard, xclip as the user's other clipboard program.
#include "DesktopPasteSupport.h"
#include "DesktopSession.h"
#include "DesktopTarget.h"
#include "MainLoopScheduler.h"
#include "PasteEngine.h"
#include "QtPasteClipboard.h"
#include "RecentPasteReplacer.h"
#include "X11PasteDesktop.h"
#include "XTestKeySender.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <stdexcept>

using namespace varnel;
using namespace varnel::test;

namespace {

DesktopSession* gDesktop = nullptr;

void setClipboard(const QByteArray& data, const QString& type = QString()) {
    QStringList args{QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")};
    if (!type.isEmpty()) args << QStringLiteral("-t") << type;
    xclip(args, data, true);
    // xclip serves the selection from a child it forks: wait until it owns it.
    waitUntil([&] {
        const QByteArray now = type.isEmpty()
                                   ? clipboardText()
                                   : xclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o"),
                                            QStringLiteral("-t"), type});
        return now == data;
    });
}

std::vector<unsigned long> keymap() {
    Display* d = XOpenDisplay(nullptr);
    int minCode = 0, maxCode = 0, per = 0;
    XDisplayKeycodes(d, &minCode, &maxCode);
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &per);
    std::vector<unsigned long> out(syms, syms + (maxCode - minCode + 1) * per);
    XFree(syms);
    XCloseDisplay(d);
    return out;
}

// The managed windows (_NET_CLIENT_LIST) of a process, with their titles.
std::vector<std::pair<quint64, std::string>> windowsOf(qint64 pid) {
    std::vector<std::pair<quint64, std::string>> out;
    Display* d = XOpenDisplay(nullptr);
    const Atom clientList = XInternAtom(d, "_NET_CLIENT_LIST", False);
    const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), clientList, 0, 1024, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success && data) {
        X11PasteDesktop desktop;
        for (unsigned long i = 0; i < count; ++i) {
            const Window w = reinterpret_cast<Window*>(data)[i];
            if (desktop.windowPid(w) != pid) continue;
            unsigned char* name = nullptr;
            unsigned long n = 0;
            std::string title;
            if (XGetWindowProperty(d, w, netName, 0, 256, False, utf8, &type, &format, &n, &after, &name) == Success && name) {
                title.assign(reinterpret_cast<char*>(name), n);
                XFree(name);
            }
            out.emplace_back(w, title);
        }
        XFree(data);
    }
    XCloseDisplay(d);
    return out;
}

// Waits until the window manager has handled everything sent before: it
// answers a frame-extents request for a window of ours by setting a
// property, after the events queued ahead of it. Typing remaps keys, and
// the window manager re-reads the keyboard map (slowly) at each change.
bool waitForWindowManager(int timeoutMs) {
    Display* d = XOpenDisplay(nullptr);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    ev.xclient.format = 32;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(d);
    const bool answered = waitUntil(
        [&] {
            Atom type;
            int format;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(d, w, extents, 0, 4, False, AnyPropertyType, &type, &format, &count, &after, &data);
            if (data) XFree(data);
            return count > 0;
        },
        timeoutMs);
    XDestroyWindow(d, w);
    XCloseDisplay(d);
    return answered;
}

// Activates the window (as a pager asks, which the window manager always
// honours) and waits until it is the active one.
bool activateAndWait(quint64 window) {
    X11PasteDesktop desktop;
    desktop.activate(window);
    return waitUntil([&] { return desktop.activeWindow() == window; });
}

// The user's keyboard with a second layout, English and Russian, switched
// with Control+Shift as many Russian users have it; back to the plain US
// layout at the end.
class TwoLayouts {
public:
    TwoLayouts() { setLayout({"-layout", "us,ru", "-option", "grp:ctrl_shift_toggle"}); }
    ~TwoLayouts() {
        activate(0);
        setLayout({"-layout", "us", "-option", ""});
    }
    static void activate(int group) {
        Display* d = XOpenDisplay(nullptr);
        XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(group));
        XSync(d, False);
        XCloseDisplay(d);
    }
    static int activeGroup() {
        Display* d = XOpenDisplay(nullptr);
        XkbStateRec state{};
        XkbGetState(d, XkbUseCoreKbd, &state);
        XCloseDisplay(d);
        return state.group;
    }

private:
    static void setLayout(const QStringList& args) {
        if (QProcess::execute(QStringLiteral("setxkbmap"), args) != 0) throw std::runtime_error("setxkbmap failed");
        // Every client, the window manager included, re-reads the map.
        waitForWindowManager(60000);
    }
};

class RecordingHost : public PasteHost {
public:
    void stopActiveAppTracking() override {}
    void hideOverlay() override {}
    void restoreMainWindow() override { ++mainWindowRestores; }
    int mainWindowRestores = 0;
};

// The fixture's target program with its window id and pid.
struct Target {
    // Each target logs to a file of its own (the file is named after the
    // title). The window manager keeps the focus where the last keys went
    // rather than give it to a new window, so the window is activated as
    // soon as it shows (xdotool waits for it).
    explicit Target(const std::string& title = "paste-target") {
        const std::string unique = title + "-" + std::to_string(++counter);
        ChildProcess activator({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + unique + "$",
                                "windowactivate"},
                               gDesktop->childOptions());
        program = std::make_unique<DesktopTarget>(*gDesktop, unique);
        pid = program->pid();
        waitUntil([&] {
            const auto windows = windowsOf(pid);
            window = windows.empty() ? 0 : windows.front().first;
            return window != 0;
        });
        if (!activateAndWait(window)) throw std::runtime_error("the target window does not become active");
    }
    static inline int counter = 0;
    std::string text() const { return program->text(); }
    // "key=0x… mods=…" of the key presses logged since the mark, without
    // the modifier keys themselves.
    std::vector<std::string> pressesSince(size_t mark) const {
        std::vector<std::string> out;
        for (const DesktopTarget::PressedKey& press : program->keyPresses(mark)) out.push_back(press.key);
        return out;
    }
    size_t mark() const { return program->lines().size(); }

    std::unique_ptr<DesktopTarget> program;
    qint64 pid = 0;
    quint64 window = 0;
};

struct LiveRig {
    LiveRig() : keys(scheduler), clipboard(scheduler), engine(scheduler, keys, clipboard, desktop, host, nullptr, false),
                replacer(engine, keys, desktop, scheduler) {}
    void paste(const PasteInput& input, const Target& target) {
        engine.finish(input, target.pid, target.window, QStringLiteral("paste-target"));
    }
    // Until the last paste or replacement has taken its last step.
    bool settle() { return waitUntil([this] { return !engine.queue().isBusy(); }); }
    std::optional<bool> replace(const QString& text) {
        auto answer = std::make_shared<std::optional<bool>>();
        replacer.replaceRecentPaste(text, [answer](bool ok) { *answer = ok; });
        waitUntil([answer] { return answer->has_value(); });
        settle();
        return *answer;
    }

    MainLoopScheduler scheduler;
    XTestKeySender keys;
    QtPasteClipboard clipboard;
    X11PasteDesktop desktop;
    RecordingHost host;
    PasteEngine engine;
    RecentPasteReplacer replacer;
};

PasteInput input(const QString& text, const QString& method = QStringLiteral("clipboard_ctrl_v"),
                 const QString& clipboard = QStringLiteral("dont_modify"), const QString& autoSubmit = QStringLiteral("none")) {
    PasteInput in;
    in.text = text;
    in.method = method;
    in.clipboardHandling = clipboard;
    in.autoSubmit = autoSubmit;
    in.pasteDelayMs = 60;
    return in;
}

TEST(PasteDesktopTest, ClipboardPasteLandsInTheFieldAndTheClipboardFollowsItsHandling) {
    const struct {
        const char* handling;
        bool imageOnly;
        QByteArray clipboardAfter;
        const char* saveLine;
    } cases[] = {
        {"dont_modify", false, "S", "save=yes"},
        {"keep_in_clipboard", false, "Привет, мир", "save=no"},
        {"dont_modify", true, "Привет, мир", "save=no"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handling);
        Target target;
        LiveRig rig;
        LogCapture log;
        if (c.imageOnly) setClipboard(QByteArray("\x89PNG\r\n\x1a\n", 8), QStringLiteral("image/png"));
        else setClipboard("S");
        rig.paste(input(QStringLiteral("Привет, мир"), QStringLiteral("clipboard_ctrl_v"), QString::fromLatin1(c.handling)), target);
        ASSERT_TRUE(rig.settle());
        EXPECT_TRUE(waitUntil([&] { return target.text() == "Привет, мир"; })) << target.text();
        EXPECT_TRUE(log.has(QString::fromLatin1(c.saveLine)));
        EXPECT_EQ(clipboardText(), c.clipboardAfter);
        EXPECT_EQ(rig.engine.lastPhase1CharCount(), 11);
    }
}

// A clipboard manager reads every new text at once; its read is not the
// target's, so a target slow to handle the paste keys still pastes the
// dictated text, and the user's text comes back after the target's read.
TEST(PasteDesktopTest, AClipboardManagerReadingFirstDoesNotGiveASlowTargetTheOldText) {
    Target target;
    LiveRig rig;
    setClipboard("S");
    LogCapture log;
    ASSERT_EQ(::kill(static_cast<pid_t>(target.pid), SIGSTOP), 0);  // busy: it handles no event for now
    rig.paste(input(QStringLiteral("Привет, мир")), target);
    ASSERT_TRUE(waitUntil([&] { return log.has(QStringLiteral("pasteToApp: Ctrl+V отправлен")); }));
    QElapsedTimer sinceKeys;
    sinceKeys.start();
    EXPECT_EQ(clipboardText(), QByteArray("Привет, мир"));  // the manager's read
    waitUntil([&] { return sinceKeys.elapsed() >= 300; });
    ASSERT_EQ(::kill(static_cast<pid_t>(target.pid), SIGCONT), 0);
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(waitUntil([&] { return target.text() == "Привет, мир"; })) << target.text();
    EXPECT_EQ(clipboardText(), QByteArray("S"));
}

// A text too large for one reply comes in pieces (INCR); all of it is kept
// and put back.
TEST(PasteDesktopTest, ALargeClipboardTextIsKeptWholeAndPutBack) {
    Target target;
    LiveRig rig;
    QByteArray large;
    for (int i = 0; large.size() < 2 * 1024 * 1024; ++i) large += "line " + QByteArray::number(i) + " Привет\n";
    setClipboard(large);
    ASSERT_EQ(clipboardText(), large) << "xclip did not take the text";
    LogCapture log;
    rig.paste(input(QStringLiteral("Привет, мир")), target);
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(waitUntil([&] { return target.text() == "Привет, мир"; })) << target.text();
    EXPECT_TRUE(log.has(QStringLiteral("save=yes"))) << log.text().toStdString();
    EXPECT_TRUE(waitUntil([&] { return clipboardText() == large; }));
}

// An owner of the clipboard that never answers (a frozen program): the read
// of the text to keep gives up at its limit instead of holding the main
// thread through the toolkit's long waits, and the dictation still lands.
TEST(PasteDesktopTest, AClipboardOwnerThatNeverAnswersDoesNotHoldThePaste) {
    Target target;
    const std::string ownerLog = gDesktop->scratchDir() + "/hung-owner.log";
    ChildProcess owner = gDesktop->start({buildPath(VARNEL_HUNG_OWNER).toStdString()}, ownerLog);
    ASSERT_TRUE(waitUntil([&] { return readTextFile(QString::fromStdString(ownerLog)).contains("owner ready"); }));
    LiveRig rig;
    LogCapture log;
    rig.paste(input(QStringLiteral("Привет, мир")), target);
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(waitUntil([&] { return target.text() == "Привет, мир"; })) << target.text();
    EXPECT_TRUE(log.has(QStringLiteral("[paste] владелец буфера обмена не ответил за 1000 мс"))) << log.text().toStdString();
    EXPECT_TRUE(log.has(QStringLiteral("save=no"))) << log.text().toStdString();
}

TEST(PasteDesktopTest, TypedTextArrivesExactlyAndLeavesClipboardAndKeymapAsTheyWere) {
    Target target;
    LiveRig rig;
    setClipboard("S");
    const std::vector<unsigned long> before = keymap();
    // More distinct characters than the keyboard map has spare keys.
    const QString alphabet = QStringLiteral("абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ");
    QString text;
    for (int i = 0; text.size() < 244; ++i) text += alphabet[i % alphabet.size()];
    text += QStringLiteral("👩‍💻 e\u0301 Ok");
    ASSERT_EQ(PasteEngine::graphemes(text).size(), 250);
    rig.paste(input(text, QStringLiteral("direct")), target);
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(waitUntil([&] { return target.text() == text.toStdString(); }))
        << QString::fromStdString(target.text()).toStdString();
    EXPECT_EQ(clipboardText(), QByteArray("S"));
    EXPECT_EQ(keymap(), before);
    // So the next test's target gets the focus in time.
    waitForWindowManager(60000);
}

// The typing speed through the real keys: every character arrives, one key
// press each, and the typing cannot end before the pauses between them have
// passed on our own clock; the submit key comes after the text.
TEST(PasteDesktopTest, ATypingSpeedTypesOneCharacterPerPauseThenTheSubmitKey) {
    Target target;
    LiveRig rig;
    const QString text = QStringLiteral("Тест ok");
    const size_t mark = target.mark();
    PasteInput in = input(text, QStringLiteral("direct"), QStringLiteral("dont_modify"), QStringLiteral("enter"));
    in.typeDelayMs = 40;
    QElapsedTimer clock;
    clock.start();
    rig.paste(in, target);
    ASSERT_TRUE(rig.settle());
    EXPECT_GE(clock.elapsed(), (text.size() - 1) * 40);
    EXPECT_TRUE(waitUntil([&] { return target.pressesSince(mark).size() >= size_t(text.size() + 1); }));
    const std::vector<std::string> presses = target.pressesSince(mark);
    ASSERT_EQ(presses.size(), size_t(text.size() + 1));
    EXPECT_EQ(presses.back(), "key=0x1000004 mods=-");  // Return after the last character
    // The server took each character's key at least the pause after the
    // one before (the sender waits for the server before it pauses).
    const std::vector<DesktopTarget::PressedKey> stamped = target.program->keyPresses(mark);
    ASSERT_GE(stamped.size(), size_t(text.size()));
    std::string typed;
    for (size_t i = 0; i < size_t(text.size()); ++i) {
        typed += stamped[i].text;
        if (i > 0) {
            EXPECT_GE(stamped[i].serverMs - stamped[i - 1].serverMs, 40) << "character " << i;
        }
    }
    EXPECT_EQ(typed, text.toStdString());
    EXPECT_TRUE(waitUntil([&] { return QString::fromStdString(target.text()).startsWith(text); }))
        << target.text();
    waitForWindowManager(60000);
}

// With a second layout, the target reads every key in the group the user
// has active: typed text looks its characters up there (not in the first
// group, which turned "Привет, мир." into "Приветб мирю"), and a paste key
// still reaches the target as that shortcut.
TEST(PasteDesktopTest, TextTypedAndPastedWithEitherOfTwoLayoutsActiveLandsExactly) {
    TwoLayouts layouts;
    const QString texts[] = {QStringLiteral("Привет, мир. Это 2 теста: №1 и (3)!"),
                             QStringLiteral("Hello, world. It's 2 tests: #1 & (3)?")};
    for (const int group : {1, 0}) {
        SCOPED_TRACE(group == 1 ? "Russian active" : "English active");
        TwoLayouts::activate(group);
        Target target;
        LiveRig rig;
        setClipboard("S");
        const std::vector<unsigned long> before = keymap();
        std::string expected;
        for (const QString& text : texts) {
            for (const char* method : {"direct", "clipboard_ctrl_v"}) {
                SCOPED_TRACE(method);
                rig.paste(input(text + QLatin1Char(' '), QString::fromLatin1(method)), target);
                ASSERT_TRUE(rig.settle());
                expected += (text + QLatin1Char(' ')).toStdString();
                EXPECT_TRUE(waitUntil([&] { return target.text() == expected; })) << target.text();
                expected = target.text();
            }
        }
        // The corrector's replacement types through the same keys.
        EXPECT_EQ(rig.replace(QStringLiteral("Мир, привет; 42.")), true);
        const std::string replaced = expected.substr(0, expected.rfind(texts[1].toStdString())) + "Мир, привет; 42.";
        EXPECT_TRUE(waitUntil([&] { return target.text() == replaced; })) << target.text();
        EXPECT_EQ(TwoLayouts::activeGroup(), group);
        EXPECT_EQ(keymap(), before);
        EXPECT_EQ(clipboardText(), QByteArray("S"));
    }
}

// Where Control+Shift switches the layout, Ctrl+Shift+V pastes and leaves
// the user's layout as it was; Ctrl+V with the Cyrillic layout active is
// still Ctrl+V to the target.
TEST(PasteDesktopTest, PasteKeysWithTwoLayoutsNeitherSwitchTheLayoutNorChangeTheShortcut) {
    TwoLayouts layouts;
    const struct {
        const char* method;
        const char* press;
        bool fieldPastes;  // the target's plain text field binds no paste to Ctrl+Shift+V
    } cases[] = {
        {"ctrl_shift_v", "key=0x56 mods=ctrl,shift", false},
        {"clipboard_ctrl_v", "key=0x56 mods=ctrl", true},
    };
    for (const int group : {1, 0}) {
        TwoLayouts::activate(group);
        Target target;
        LiveRig rig;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.method) + (group == 1 ? " Russian active" : " English active"));
            const size_t mark = target.mark();
            const std::string before = target.text();
            rig.paste(input(QStringLiteral("Да"), QString::fromLatin1(c.method), QStringLiteral("keep_in_clipboard")),
                      target);
            ASSERT_TRUE(rig.settle());
            EXPECT_TRUE(waitUntil([&] { return !target.pressesSince(mark).empty(); }));
            EXPECT_EQ(target.pressesSince(mark), std::vector<std::string>{c.press});
            if (c.fieldPastes) {
                EXPECT_TRUE(waitUntil([&] { return target.text() == before + "Да"; })) << target.text();
            }
            EXPECT_EQ(TwoLayouts::activeGroup(), group);
        }
    }
}

TEST(PasteDesktopTest, PasteAndSubmitKeysCarryExactlyTheirModifiersAlsoWhileAltIsHeld) {
    const struct {
        const char* method;
        const char* autoSubmit;
        std::vector<std::string> presses;
    } cases[] = {
        {"clipboard_ctrl_v", "enter", {"key=0x56 mods=ctrl", "key=0x1000004 mods=-"}},
        {"clipboard_ctrl_v", "ctrl_enter", {"key=0x56 mods=ctrl", "key=0x1000004 mods=ctrl"}},
        {"clipboard_ctrl_v", "cmd_enter", {"key=0x56 mods=ctrl", "key=0x1000004 mods=meta"}},
        {"shift_insert", "none", {"key=0x1000006 mods=shift"}},
        {"ctrl_shift_v", "none", {"key=0x56 mods=ctrl,shift"}},
        {"foo", "none", {"key=0x56 mods=ctrl"}},
    };
    Target target;
    LiveRig rig;
    for (bool altHeld : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.method) + " " + c.autoSubmit + (altHeld ? " alt" : ""));
            LogCapture log;
            if (altHeld) {
                ASSERT_EQ(gDesktop->xdotool({"keydown", "alt"}), 0);
            }
            const size_t mark = target.mark();
            rig.paste(input(QStringLiteral("x"), QString::fromLatin1(c.method), QStringLiteral("keep_in_clipboard"),
                            QString::fromLatin1(c.autoSubmit)),
                      target);
            ASSERT_TRUE(rig.settle());
            EXPECT_TRUE(waitUntil([&] { return target.pressesSince(mark).size() >= c.presses.size(); }));
            EXPECT_EQ(target.pressesSince(mark), c.presses);
            EXPECT_EQ(log.has(QStringLiteral("неизвестный method=foo")), std::string(c.method) == "foo");
            if (altHeld) {
                ASSERT_EQ(gDesktop->xdotool({"keyup", "alt"}), 0);
            }
        }
    }
}

TEST(PasteDesktopTest, NothingIsPastedForNoneWithoutATargetOrIntoAClosedTarget) {
    Target target;
    LiveRig rig;
    {
        SCOPED_TRACE("none");
        setClipboard("S");
        rig.paste(input(QStringLiteral("text"), QStringLiteral("none")), target);
        ASSERT_TRUE(rig.settle());
        EXPECT_EQ(rig.host.mainWindowRestores, 1);
        EXPECT_EQ(clipboardText(), QByteArray("S"));
        EXPECT_EQ(rig.engine.lastPhase1CharCount(), 0);
        EXPECT_EQ(rig.replace(QStringLiteral("other")), false);
    }
    {
        SCOPED_TRACE("no target");
        rig.engine.finish(input(QStringLiteral("text")), 0, 0, QString());
        ASSERT_TRUE(rig.settle());
        EXPECT_EQ(rig.host.mainWindowRestores, 2);
        EXPECT_EQ(clipboardText(), QByteArray("text"));
        EXPECT_EQ(rig.engine.lastPhase1CharCount(), 0);
    }
    {
        SCOPED_TRACE("target closed");
        LogCapture log;
        setClipboard("S");
        const quint64 window = target.window;
        const qint64 pid = target.pid;
        target.program.reset();
        ASSERT_TRUE(waitUntil([&] { return !rig.desktop.windowExists(window); }));
        rig.engine.finish(input(QStringLiteral("text")), pid, window, QStringLiteral("paste-target"));
        ASSERT_TRUE(rig.settle());
        EXPECT_TRUE(log.hasLine(QStringLiteral("[overlay-channel] pasteToApp: paste-target завершено, пропускаем paste")));
        EXPECT_EQ(rig.host.mainWindowRestores, 3);
        EXPECT_EQ(clipboardText(), QByteArray("text"));
    }
}

TEST(PasteDesktopTest, ReplacementPutsTheCorrectedTextInPlaceOnce) {
    Target target;
    LiveRig rig;
    setClipboard("S");
    PasteInput first = input(QStringLiteral("hello world"));
    first.appendSpace = true;
    rig.paste(first, target);
    ASSERT_TRUE(rig.settle());
    ASSERT_TRUE(waitUntil([&] { return target.text() == "hello world "; })) << target.text();
    EXPECT_EQ(rig.replace(QStringLiteral("Hello, world! ")), true);
    EXPECT_TRUE(waitUntil([&] { return target.text() == "Hello, world! "; })) << target.text();
    EXPECT_EQ(rig.replace(QStringLiteral("again")), false);
    EXPECT_EQ(target.text(), "Hello, world! ");

    // An empty new text deletes the paste.
    rig.paste(input(QStringLiteral("éh")), target);
    ASSERT_TRUE(rig.settle());
    ASSERT_TRUE(waitUntil([&] { return target.text() == "Hello, world! éh"; })) << target.text();
    EXPECT_EQ(rig.replace(QString()), true);
    EXPECT_TRUE(waitUntil([&] { return target.text() == "Hello, world! "; })) << target.text();
    EXPECT_EQ(clipboardText(), QByteArray("S"));
}

TEST(PasteDesktopTest, ReplacementRefusesOnceTheFocusMovedToAnotherProgram) {
    Target target;
    LiveRig rig;
    rig.paste(input(QStringLiteral("draft "), QStringLiteral("clipboard_ctrl_v"), QStringLiteral("keep_in_clipboard")), target);
    ASSERT_TRUE(rig.settle());
    ASSERT_TRUE(waitUntil([&] { return target.text() == "draft "; }));
    Target other("paste-other");  // takes the focus
    EXPECT_EQ(rig.replace(QStringLiteral("final ")), false);
    EXPECT_EQ(rig.replace(QStringLiteral("final ")), false);
    EXPECT_EQ(target.text(), "draft ");
    EXPECT_EQ(other.text(), "");
}

TEST(PasteDesktopTest, ReplacementRefusesWithAnotherWindowOfTheSameProgramInFront) {
    const std::string log = gDesktop->scratchDir() + "/two-windows.log";
    ChildProcess::Options o = gDesktop->childOptions();
    o.env.push_back({"QT_QPA_PLATFORM", "xcb"});
    ChildProcess program({buildPath(VARNEL_TWO_WINDOW_TARGET).toStdString(), "--log", log, "--caption", "two"}, o);
    auto lastText = [&](const std::string& which) {
        QFile f(QString::fromStdString(log));
        f.open(QIODevice::ReadOnly);
        QByteArray last;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QByteArrayList parts = line.split(' ');
            if (parts.size() >= 2 && parts[1] == QByteArray::fromStdString("text" + which)) last = parts.value(2);
        }
        return QUrl::fromPercentEncoding(last).toStdString();
    };
    X11PasteDesktop desktop;
    quint64 windowA = 0, windowB = 0;
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& [w, title] : windowsOf(program.pid())) {
            if (title == "two A") windowA = w;
            if (title == "two B") windowB = w;
        }
        return windowA != 0 && windowB != 0;
    })) << [&] {
        std::string seen;
        for (const auto& [w, title] : windowsOf(program.pid())) seen += std::to_string(w) + " '" + title + "' ";
        return seen;
    }();
    ASSERT_TRUE(activateAndWait(windowA));
    LiveRig rig;
    PasteInput in = input(QStringLiteral("draft "), QStringLiteral("clipboard_ctrl_v"), QStringLiteral("keep_in_clipboard"));
    rig.engine.finish(in, program.pid(), windowA, QStringLiteral("two"));
    ASSERT_TRUE(rig.settle());
    ASSERT_TRUE(waitUntil([&] { return lastText("A") == "draft "; }));
    ASSERT_TRUE(activateAndWait(windowB));
    EXPECT_EQ(rig.replace(QStringLiteral("final ")), false);
    EXPECT_EQ(lastText("A"), "draft ");
    EXPECT_EQ(lastText("B"), "");
}

TEST(PasteDesktopTest, QueuedRequestsLandInOrderAndTheUsersClipboardSurvives) {
    Target target;
    LiveRig rig;
    setClipboard("S");
    rig.paste(input(QStringLiteral("first ")), target);
    QElapsedTimer t;
    t.start();
    waitUntil([&] { return t.elapsed() >= 10; });
    rig.paste(input(QStringLiteral("second ")), target);
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(waitUntil([&] { return target.text() == "first second "; })) << target.text();
    EXPECT_EQ(clipboardText(), QByteArray("S"));

    // A replacement sent right behind its paste replaces only that paste.
    rig.paste(input(QStringLiteral("teh cat ")), target);
    auto answer = std::make_shared<std::optional<bool>>();
    rig.replacer.replaceRecentPaste(QStringLiteral("the cat "), [answer](bool ok) { *answer = ok; });
    ASSERT_TRUE(waitUntil([answer] { return answer->has_value(); }));
    EXPECT_EQ(*answer, true);
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(waitUntil([&] { return target.text() == "first second the cat "; })) << target.text();
    EXPECT_EQ(clipboardText(), QByteArray("S"));
}

}  // namespace

int main(int argc, char** argv) { return runTestsOnOwnDesktop(argc, argv, gDesktop); }

// Paste figures on a desktop of its own (Xvfb + openbox, the fixture's
// target program): the time from the paste keys to the text in the target's
// field, and the time to type 250 and 2,000 characters (from the first key
// to the last character in the field), and 200 characters at the typing
// speeds 0 and 40 ms against 200 × the pause. Run: build/bench/paste/paste_bench
#include "DesktopSession.h"
#include "DesktopTarget.h"
#include "MainLoopScheduler.h"
#include "PasteEngine.h"
#include "PasteHost.h"
#include "QtPasteClipboard.h"
#include "X11PasteDesktop.h"
#include "XTestKeySender.h"
#include "core/AppLog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <X11/Xlib.h>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <string>
#include <time.h>
#include <vector>

using namespace varnel;
using namespace varnel::test;

namespace {

long long monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 30000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

// The stamp of the first "text" line from index mark on whose text ends
// with the suffix (percent-encoded); 0 when there is none yet.
long long stampOfText(const DesktopTarget& target, size_t mark, const std::string& suffix) {
    const auto lines = target.lines(false);
    for (size_t l = mark; l < lines.size(); ++l) {
        const size_t space = lines[l].find(' ');
        const std::string rest = lines[l].substr(space + 1);
        if (rest.rfind("text ", 0) == 0 && rest.size() >= suffix.size() &&
            rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return std::stoll(lines[l].substr(0, space));
        }
    }
    return 0;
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

// A target on the desktop, activated as soon as it shows (the window
// manager may keep the focus where the last keys went).
std::unique_ptr<DesktopTarget> startTarget(const DesktopSession& desktop, const std::string& title) {
    waitForWindowManager(60000);
    ChildProcess activator({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$", "windowactivate"},
                           desktop.childOptions());
    return std::make_unique<DesktopTarget>(desktop, title);
}

class NoHost : public PasteHost {
public:
    void stopActiveAppTracking() override {}
    void hideOverlay() override {}
    void restoreMainWindow() override {}
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * (v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    DesktopSession desktop;
    ::setenv("DISPLAY", desktop.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    AppLog::setDebugPrintFunction([](const QString&) {});

    MainLoopScheduler scheduler;
    XTestKeySender keys(scheduler);
    QtPasteClipboard clipboard(scheduler);
    X11PasteDesktop windows;
    NoHost host;
    PasteEngine engine(scheduler, keys, clipboard, windows, host, nullptr, false);

    auto targetHolder = startTarget(desktop, "paste-bench");
    DesktopTarget& target = *targetHolder;
    quint64 window = 0;
    waitUntil([&] {
        window = windows.activeWindow();
        return window != 0 && windows.windowPid(window) == target.pid();
    });

    // Paste keys → text in the field: the stamp of the key press and the
    // stamp of the target's text line, on the same clock.
    std::vector<double> pasteMs;
    for (int i = 0; i < 30; ++i) {
        // Letters only, so the percent-encoded form is the text itself.
        const std::string text = "paste" + std::string(1, static_cast<char>('a' + i % 26)) + "x";
        bool offered = false;
        clipboard.putText(QString::fromStdString(text), false, [&offered](bool) { offered = true; });
        waitUntil([&offered] { return offered; });
        const size_t mark = target.lines().size();
        const long long sent = monotonicNs();
        keys.sendKey(PasteKey::CtrlV);
        long long arrived = 0;
        if (!waitUntil([&] { return (arrived = stampOfText(target, mark, text)) != 0; })) {
            std::fprintf(stderr, "paste %d did not arrive\n", i);
            return 1;
        }
        pasteMs.push_back(static_cast<double>(arrived - sent) / 1e6);
    }
    std::printf("paste keys -> text in field: p50 %.2f ms, p99 %.2f ms (%zu pastes)\n", percentile(pasteMs, 0.5),
                percentile(pasteMs, 0.99), pasteMs.size());

    const QString alphabet = QStringLiteral("абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ ");
    // Types the text into a new field with the pause between characters: the
    // time from the request to the last character in the field, -1 when it
    // did not arrive.
    const auto typeInto = [&](const std::string& title, const QString& text, int delayMs) -> double {
        auto fieldHolder = startTarget(desktop, title);
        DesktopTarget& field = *fieldHolder;
        quint64 w = 0;
        waitUntil([&] {
            w = windows.activeWindow();
            return w != 0 && windows.windowPid(w) == field.pid();
        });
        PasteInput in;
        in.text = text;
        in.method = QStringLiteral("direct");
        in.typeDelayMs = delayMs;
        const long long start = monotonicNs();
        engine.finish(in, field.pid(), w, QStringLiteral("bench"));
        if (!waitUntil([&] { return field.text() == text.toStdString(); }, 120000)) return -1;
        const double ms = (monotonicNs() - start) / 1e6;
        waitUntil([&] { return !engine.queue().isBusy(); });
        return ms;
    };
    for (int count : {250, 2000}) {
        QString text;
        for (int i = 0; i < count; ++i) text += alphabet[(i * 7) % alphabet.size()];
        const double typed = typeInto("paste-bench-" + std::to_string(count), text, 0);
        if (typed < 0) {
            std::fprintf(stderr, "typing %d did not arrive\n", count);
            return 1;
        }
        // Less the initial wait before the first key (0.1 s).
        const double ms = typed - PasteEngine::kMinInitialDelay * 1000.0;
        std::printf("typing %d characters: %.0f ms (%.0f characters/s)\n", count, ms, count / (ms / 1000.0));
    }

    // The typing speed: 200 characters at no pause and at the typewriter's
    // 40 ms, from the request to the last character in the field, against
    // 200 × the pause.
    for (int delayMs : {0, 40}) {
        QString text;
        for (int i = 0; i < 200; ++i) text += alphabet[(i * 5) % alphabet.size()];
        const double ms = typeInto("paste-bench-speed-" + std::to_string(delayMs), text, delayMs);
        if (ms < 0) {
            std::fprintf(stderr, "typing at %d ms did not arrive\n", delayMs);
            return 1;
        }
        if (delayMs == 0) {
            std::printf("typing 200 characters at 0 ms: %.0f ms\n", ms);
        } else {
            const double anchor = 200.0 * delayMs;
            std::printf("typing 200 characters at %d ms: %.0f ms (200 x %d ms = %.0f ms, ratio %.3f)\n", delayMs, ms, delayMs,
                        anchor, ms / anchor);
        }
    }
    return 0;
}

// The tray on desktops of their own: the XEmbed tray of trayer, a
// StatusNotifierItem watcher on a private session bus, no tray at all, and
// the quit with its teardown limit. The TrayService runs in tray_host (a
// program of its own on the test's desktop); the no-tray close runs the real
// varnel.
#include "DesktopSession.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <optional>

using namespace varnel::test;

namespace {

// Runs the tray in child processes on private X desktops and drives it from outside, with commands
// on stdin, mouse and key events, a window manager message or a D-Bus watcher. What happened is
// read back from the child's console text, which Child gathers from its start and keeps whole, so
// searches and counts cover the entire run. Since the other side works at its own pace, the tests
// poll through this helper instead of expecting an effect at once. Each test creates its desktop
// first, so the children declared after it are destroyed before it.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        // Looked at only between checks, so a slow condition can overrun the limit. A condition
        // that already holds returns without any sleep.
        if (t.elapsed() > timeoutMs) return false;
        QThread::msleep(50);
    }
    return true;
}

// A child whose output is collected line by line.
class Child {
public:
    // Environment and channel mode take effect at start, so both are set before it. Merging puts
    // stderr into the same text that the tests search.
    Child(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::MergedChannels);
        proc.start(program, args);
    }
    // A failed ASSERT returns from the test early; killing here keeps the child from outliving it.
    ~Child() {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    QString output() {
        // No event loop runs in these tests, so this zero wait is what makes QProcess fetch the
        // bytes that have arrived.
        proc.waitForReadyRead(0);
        text += QString::fromUtf8(proc.readAll());
        return text;
    }
    // The wait also ends when the child exits, so a crash fails quickly instead of using up the
    // timeout; the second search then decides. Text from before the call counts as well, so for a
    // line that repeats use ask or count.
    bool waitForText(const QString& needle, int timeoutMs = 20000) {
        return waitFor([&] { return output().contains(needle) || proc.state() == QProcess::NotRunning; }, timeoutMs) &&
               output().contains(needle);
    }
    int count(const QString& needle) { return static_cast<int>(output().count(needle)); }
    void send(const QString& line) {
        proc.write((line + u'\n').toUtf8());
        // Without an event loop the write would stay in QProcess's buffer; this pushes it into the
        // pipe.
        proc.waitForBytesWritten(5000);
    }
    // The last line that starts with the prefix, after asking with cmd.
    QString ask(const QString& cmd, const QString& prefix) {
        // Counted before the command goes out, so that an earlier answer with the same prefix is
        // not taken for the new one.
        const int before = count(prefix);
        send(cmd);
        // No answer within the time gives a null string, which equals none of the expected answers
        // and so fails the caller's comparison.
        if (!waitFor([&] { return count(prefix) > before; })) return QString();
        const QStringList lines = output().split(u'\n');
        // Searched from the end because the text still holds the older answers. For "[host] tray
        // available=false" and its prefix, "false" is returned.
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            if (lines[i].startsWith(prefix)) return lines[i].mid(prefix.size());
        }
        return QString();
    }
    QProcess proc;
    // Everything read so far; it is appended to and not cleared.
    QString text;
};

QProcessEnvironment desktopEnv(const DesktopSession& desktop) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(desktop.display()));
    // The cookie file named by the surrounding session belongs to another X server.
    env.remove("XAUTHORITY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    // Keeps Qt from adapting to the desktop the tests happen to be started from.
    env.remove("XDG_CURRENT_DESKTOP");
    // No session bus unless a test gives one: Qt then uses the XEmbed tray.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/varnel-test-bus");
    return env;
}

Child startHost(const DesktopSession& desktop, const QStringList& args = {},
                std::optional<QProcessEnvironment> env = std::nullopt) {
    // Child holds a QProcess and can be neither copied nor moved. Returning the freshly built
    // object directly constructs it in the caller's variable; a named local here would not
    // compile.
    return Child(buildPath(TRAY_HOST), args, env ? *env : desktopEnv(desktop));
}

// The window embedded in trayer's panel, as its absolute frame on the root.
std::optional<QRect> embeddedIcon(const DesktopSession& desktop) {
    QProcess x;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(desktop.display()));
    x.setProcessEnvironment(env);
    x.start("xwininfo", {"-root", "-tree"});
    // Callers poll this function, so a failed run simply counts as no icon yet.
    if (!x.waitForFinished(10000)) return std::nullopt;
    const QStringList lines = QString::fromUtf8(x.readAllStandardOutput()).split(u'\n');
    // Matches the end of an xwininfo line: size, position in the parent, then position on the
    // root. "24x24+2+0  +42+0" captures 24, 24, 42 and 0 and becomes a 24 by 24 rectangle at (42,
    // 0).
    static const QRegularExpression frame(R"((\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)");
    int panelIndent = -1;
    for (const QString& line : lines) {
        // xwininfo shows nesting by indentation, so a deeper indent than the panel's marks a
        // window inside it.
        const int indent = static_cast<int>(line.size() - line.trimmed().size());
        if (line.contains("\"panel\": (\"panel\" \"trayer\")")) {
            panelIndent = indent;
            continue;
        }
        if (panelIndent < 0) continue;
        // Window lines start with their id. Others, such as the "1 child:" counts, are passed over
        // before their indent could end the search.
        if (!line.trimmed().startsWith("0x")) continue;
        if (indent <= panelIndent) break;  // left the panel's subtree
        const auto m = frame.match(line);
        if (!m.hasMatch()) continue;
        const int w = m.captured(1).toInt(), h = m.captured(2).toInt();
        // Smaller windows in the panel are not taken for the icon; the search goes on to the next
        // one.
        if (w >= 16 && h >= 16) return QRect(m.captured(3).toInt(), m.captured(4).toInt(), w, h);
    }
    return std::nullopt;
}

// Returns as soon as trayer has been launched, before its panel need exist; callers wait for the
// panel or the icon themselves. The handle belongs to the caller.
std::unique_ptr<ChildProcess> startTrayer(const DesktopSession& desktop) {
    auto trayer = std::make_unique<ChildProcess>(desktop.start(
        {"trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--height", "24", "--SetDockType", "true"}));
    return trayer;
}

// Takes root coordinates, as embeddedIcon gives them. Button 1 is left and 3 is right. A failed
// ASSERT leaves this helper but not the test that called it.
void clickAt(const DesktopSession& desktop, const QPoint& p, int button) {
    ASSERT_EQ(desktop.xdotool({"mousemove", std::to_string(p.x()), std::to_string(p.y())}), 0);
    ASSERT_EQ(desktop.xdotool({"click", std::to_string(button)}), 0);
}

// Asks the window manager to close a window, as its close button does.
bool requestClose(const DesktopSession& desktop, unsigned long window) {
    Display* d = XOpenDisplay(desktop.display().c_str());
    // False means that the display could not be opened. True says that the request was sent, not
    // that the window has closed.
    if (!d) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = 2;  // a pager or the like: obeyed as the user's request
    // Goes to the root window with the substructure masks, which is how a window manager receives
    // such requests; the window to close is named inside the event. Without a window manager on
    // the desktop nothing would act on it.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
    XCloseDisplay(d);
    return true;
}

std::optional<unsigned long> visibleWindow(const DesktopSession& desktop, const QString& name) {
    QProcess x;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(desktop.display()));
    x.setProcessEnvironment(env);
    // xdotool reads the name as a pattern, so other windows whose title contains it match too; the
    // first id is taken.
    x.start("xdotool", {"search", "--onlyvisible", "--name", name});
    if (!x.waitForFinished(10000)) return std::nullopt;
    const QStringList ids = QString::fromUtf8(x.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // No match prints nothing. The caller polls until the window is mapped.
    if (ids.isEmpty()) return std::nullopt;
    return ids.first().trimmed().toULong();
}

// The host joins the rows with "|" and a separator row is empty, so "||" is a separator: five rows
// here, of which three carry text.
const QString kStopped = "▶ Start recording||Show||Quit";

TEST(TrayServiceTest, MenuRowsFollowTheLanguageProvider) {
    DesktopSession desktop;
    struct Row {
        const char* lang;
        QString menu;
    };
    // "none" leaves the host without a language provider and "bad" makes the provider answer "xx";
    // both must fall back to the Russian texts.
    for (const Row& row : {Row{"en", kStopped}, Row{"ru", "▶ Начать запись||Показать||Выход"},
                           Row{"none", "▶ Начать запись||Показать||Выход"}, Row{"bad", "▶ Начать запись||Показать||Выход"}}) {
        SCOPED_TRACE(row.lang);
        Child host = startHost(desktop, {"--lang", row.lang});
        ASSERT_TRUE(host.waitForText("[host] ready")) << host.output().toStdString();
        EXPECT_EQ(host.ask("texts", "[host] menu: "), row.menu);
        EXPECT_TRUE(host.output().contains("[TrayService] Иконка: ")) << host.output().toStdString();
        EXPECT_TRUE(host.output().contains("/assets/icon_menubar.png"));
        EXPECT_TRUE(host.output().contains("[TrayService] Трей инициализирован"));
    }
}

TEST(TrayServiceTest, XEmbedTrayEmbedsTheIconAndDrivesTheWindowAndTheQuit) {
    DesktopSession desktop;
    auto trayer = startTrayer(desktop);
    // The host may start only once the panel exists, or it would print the line about a missing
    // tray that is ruled out below.
    ASSERT_TRUE(waitFor([&] {
        QProcess x;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(desktop.display()));
        x.setProcessEnvironment(env);
        x.start("xwininfo", {"-root", "-tree"});
        x.waitForFinished(10000);
        return x.readAllStandardOutput().contains("\"panel\"");
    })) << "trayer came up";
    Child host = startHost(desktop, {"--lang", "en"});
    ASSERT_TRUE(host.waitForText("[host] ready")) << host.output().toStdString();
    std::optional<QRect> icon;
    // Each poll assigns icon anew, so after success it holds the place that the clicks below aim
    // at.
    ASSERT_TRUE(waitFor([&] { return (icon = embeddedIcon(desktop)).has_value(); })) << "the icon is embedded";
    EXPECT_FALSE(host.output().contains("системный трей недоступен"));

    EXPECT_EQ(host.ask("texts", "[host] menu: "), kStopped);
    host.send("record 1");
    ASSERT_TRUE(host.waitForText("[TrayService] Меню обновлено: isRecording=true"));
    EXPECT_EQ(host.ask("texts", "[host] menu: "), "⏹ Stop recording||Show||Quit");
    // The host prints "recorded" after updateRecordingState has returned, so once this answer is
    // in, a second menu update would already show in the count.
    host.ask("record 1", "[host] recorded ");
    EXPECT_EQ(host.count("Меню обновлено"), 1) << "the same value again changes nothing";

    // A left click on the icon brings the minimised window back, focused.
    host.send("minimize");
    // Minimising goes through the window manager and takes effect later, so the state is asked for
    // until it changes; a click before that would find a window that is not minimised.
    ASSERT_TRUE(waitFor([&] { return host.ask("state", "[host] window: ").startsWith("minimized=true"); }));
    clickAt(desktop, icon->center(), 1);
    ASSERT_TRUE(host.waitForText("[FIX] tray show: wasMinimized=true")) << host.output().toStdString();
    // Polled as well: the three flags can change one after another, and they have to be right in
    // the same answer.
    EXPECT_TRUE(waitFor([&] { return host.ask("state", "[host] window: ") == "minimized=false visible=true active=true"; }))
        << host.output().toStdString();

    // A right click opens the menu; its last row quits.
    clickAt(desktop, icon->center(), 3);
    ASSERT_TRUE(host.waitForText("[host] activated 1")) << "the context request";  // QSystemTrayIcon::Context
    ASSERT_TRUE(waitFor([&] { return host.ask("menu", "[host] menu visible=") == "true"; })) << "the menu is up";
    // With no row selected, Up goes to the last row and Return triggers it. The keys need the menu
    // to be open already, hence the wait before them.
    ASSERT_EQ(desktop.xdotool({"key", "Up", "Return"}), 0);
    ASSERT_TRUE(host.proc.waitForFinished(20000)) << host.output().toStdString();
    // An exit code means something only after a normal exit, so a crash is ruled out first.
    EXPECT_EQ(host.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.proc.exitCode(), 0);
    const QString out = host.output();
    EXPECT_TRUE(out.contains("[AppLifecycle] graceful teardown старт: 1 шагов")) << out.toStdString();
    EXPECT_TRUE(out.contains("[AppLifecycle] ✓ record-stop")) << out.toStdString();
    EXPECT_TRUE(out.contains("[tray] onBeforeQuit: ресурсы освобождены за ")) << out.toStdString();
}

TEST(TrayServiceTest, WithoutATrayTheIconWaitsAndEmbedsWhenTrayerStarts) {
    DesktopSession desktop;
    Child host = startHost(desktop);
    // "ready" is printed after the wait for init(), so init() must finish without a tray.
    ASSERT_TRUE(host.waitForText("[host] ready")) << host.output().toStdString();
    EXPECT_TRUE(host.output().contains("[TrayService] системный трей недоступен — иконка появится, когда он запустится"));
    EXPECT_TRUE(host.output().contains("[TrayService] Трей инициализирован"));
    EXPECT_EQ(host.ask("available", "[host] tray available="), "false");
    // The host keeps running, so the icon has to appear without a second init().
    auto trayer = startTrayer(desktop);
    EXPECT_TRUE(waitFor([&] { return embeddedIcon(desktop).has_value(); })) << "embedded once trayer is up";
    EXPECT_EQ(host.ask("available", "[host] tray available="), "true");
}

// The stop of a running dictation has a longer limit of its own than the
// quit's 5 s: the quit waits for it instead of cutting the final short.
TEST(TrayServiceTest, AQuitWaitsForATeardownStepWhoseOwnLimitIsLonger) {
    DesktopSession desktop;
    // The step needs 6.5 s, more than the quit's 5 s but less than its own 11.5 s, so it completes
    // only if the quit honours the longer limit.
    Child host = startHost(desktop, {"--teardown-ms", "6500", "--step-limit-ms", "11500"});
    ASSERT_TRUE(host.waitForText("[host] ready"));
    host.send("quit");
    ASSERT_TRUE(host.proc.waitForFinished(30000)) << host.output().toStdString();
    EXPECT_EQ(host.proc.exitCode(), 0);
    const QString out = host.output();
    // Captures the time the teardown took. A timer of 6500 ms that fires 5 % early gives 6175, so
    // the bound of 6000 below leaves room and still lies past 5 s.
    static const QRegularExpression done(R"(\[tray\] onBeforeQuit: ресурсы освобождены за (\d+)мс)");
    const auto m = done.match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    // Past the quit's 5 s (the step's timer is a coarse one: up to 5 % early).
    EXPECT_GE(m.captured(1).toInt(), 6000);
    EXPECT_TRUE(out.contains("[AppLifecycle] ✓ record-stop")) << out.toStdString();
    EXPECT_FALSE(out.contains("onBeforeQuit ошибка/таймаут"));
}

// Steps that each keep to the default limit but together outlast the
// quit's 5 s: the quit goes on after 5 s.
TEST(TrayServiceTest, AQuitWhoseTeardownOutlivesTheLimitGoesOnAfterFiveSeconds) {
    DesktopSession desktop;
    // Each step would take 8 s but is limited to 3 s. Run in turn they end at about 3 s and 6 s,
    // so the quit's 5 s run out during the second. A limit above 5 s would instead make the quit
    // wait, as in the test before.
    Child host = startHost(desktop, {"--teardown-ms", "8000", "--step-limit-ms", "3000", "--steps", "2"});
    ASSERT_TRUE(host.waitForText("[host] ready"));
    host.send("quit");
    ASSERT_TRUE(host.proc.waitForFinished(30000)) << host.output().toStdString();
    EXPECT_EQ(host.proc.exitCode(), 0);
    const QString out = host.output();
    static const QRegularExpression timeout(
        R"(\[tray\] onBeforeQuit ошибка/таймаут \((\d+)мс\): TimeoutException: не завершилось за 5000мс — продолжаем выход)");
    const auto m = timeout.match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    EXPECT_GE(m.captured(1).toInt(), 5000);
    EXPECT_FALSE(out.contains("ресурсы освобождены"));
    // Had the process stayed for the second step, this closing line would have been printed at
    // about 6 s.
    EXPECT_FALSE(out.contains("[AppLifecycle] teardown завершён")) << "the exit did not wait for the teardown";
    EXPECT_FALSE(out.contains("[AppLifecycle] ✓ step-2"));
}

TEST(TrayServiceTest, TwoQuitsShareOneTeardownAndEndOnce) {
    DesktopSession desktop;
    // One second of teardown leaves the second quit time to arrive while the first is still under
    // way.
    Child host = startHost(desktop, {"--teardown-ms", "1000"});
    ASSERT_TRUE(host.waitForText("[host] ready"));
    host.send("quit");
    host.send("quit");
    ASSERT_TRUE(host.proc.waitForFinished(30000)) << host.output().toStdString();
    EXPECT_EQ(host.proc.exitCode(), 0);
    const QString out = host.output();
    // Exact counts: the second quit joins the running teardown once, and neither starts another
    // nor reports a release of its own.
    EXPECT_EQ(out.count("[AppLifecycle] shutdown() повторный вызов — ждём текущий teardown"), 1) << out.toStdString();
    EXPECT_EQ(out.count("[AppLifecycle] graceful teardown старт"), 1);
    EXPECT_EQ(out.count("[tray] onBeforeQuit: ресурсы освобождены за "), 1);
}

TEST(TrayServiceTest, StatusNotifierItemOnAPrivateSessionBus) {
    DesktopSession desktop;
    QProcess bus;
    // Without a fork the daemon stays this QProcess's own child and can be killed below. Its
    // address goes to descriptor 1, which is the stdout read here.
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus.waitForStarted(10000));
    // Waits for a whole line, since a partly read address would be useless.
    ASSERT_TRUE(waitFor([&] {
        bus.waitForReadyRead(100);
        return bus.canReadLine();
    }));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    ASSERT_TRUE(address.startsWith("unix:")) << address.toStdString();

    QProcessEnvironment env = desktopEnv(desktop);
    // Replaces the dead address from desktopEnv. Watcher and host get the same environment, or
    // they would not meet on one bus.
    env.insert("DBUS_SESSION_BUS_ADDRESS", address);
    Child watcher("/usr/bin/python3", {QStringLiteral(SNI_WATCHER)}, env);
    // The watcher has to be on the bus before the host starts, so that the host finds a tray at
    // once and does not print the missing-tray line.
    ASSERT_TRUE(watcher.waitForText("watcher ready")) << watcher.output().toStdString();

    Child host = startHost(desktop, {"--lang", "en"}, env);
    ASSERT_TRUE(host.waitForText("[host] ready")) << host.output().toStdString();
    ASSERT_TRUE(watcher.waitForText("registered ")) << watcher.output().toStdString() << host.output().toStdString();
    ASSERT_TRUE(watcher.waitForText("labels ")) << watcher.output().toStdString();
    EXPECT_TRUE(watcher.output().contains("labels " + kStopped)) << watcher.output().toStdString();
    EXPECT_FALSE(host.output().contains("системный трей недоступен"));

    host.send("minimize");
    ASSERT_TRUE(waitFor([&] { return host.ask("state", "[host] window: ").startsWith("minimized=true"); }));
    // Stands in for the left click of the XEmbed test: the activation arrives over D-Bus, and the
    // window must come back in the same way.
    watcher.send("activate");
    ASSERT_TRUE(watcher.waitForText("activated"));
    ASSERT_TRUE(host.waitForText("[FIX] tray show: wasMinimized=true")) << host.output().toStdString();
    EXPECT_TRUE(waitFor([&] { return host.ask("state", "[host] window: ") == "minimized=false visible=true active=true"; }))
        << host.output().toStdString();
    // The bus is a bare QProcess without Child's cleanup, so it is ended by hand.
    bus.kill();
    bus.waitForFinished(5000);
}

// The real program on a desktop without any tray: it says so, and closing
// its window is an orderly quit (through the shell's graceful-quit request).
TEST(TrayServiceTest, WithoutATrayClosingTheRealWindowQuitsWithStatusZero) {
    DesktopSession desktop;
    UserDirsSandbox sandbox;
    QProcessEnvironment env = desktopEnv(desktop);
    env.insert("HOME", sandbox.root());
    // With these set, the program would use the folders they name; removed, the defaults follow
    // from HOME, which points into the sandbox.
    env.remove("XDG_DATA_HOME");
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_CACHE_HOME");
    env.remove("STT_LOG_DIR");
    env.insert("XDG_RUNTIME_DIR", sandbox.path("run"));
    // The program prints every line only with STT_DEBUG set.
    env.insert("STT_DEBUG", "1");
    // The runtime folder must exist before the program starts with it.
    QDir().mkpath(sandbox.path("run"));
    Child app(buildPath(VARNEL_BIN), {}, env);
    ASSERT_TRUE(app.waitForText("[TrayService] системный трей недоступен — иконка появится, когда он запустится"))
        << app.output().toStdString();
    // Closing waits until the content is in place, so that it is a running program that quits and
    // not one still starting. The longer limit allows for a full start.
    ASSERT_TRUE(app.waitForText("[AppRoot] setContent", 60000)) << app.output().toStdString();
    std::optional<unsigned long> window;
    // The log line and the mapping of the window are separate events, so the window is polled for
    // on its own.
    ASSERT_TRUE(waitFor([&] { return (window = visibleWindow(desktop, "Varnel")).has_value(); }));
    ASSERT_TRUE(requestClose(desktop, *window));
    ASSERT_TRUE(app.proc.waitForFinished(30000)) << app.output().toStdString();
    EXPECT_EQ(app.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.proc.exitCode(), 0);
    const QString out = app.output();
    // Shows that the close went through the quit request and the tray's release step; a zero exit
    // code alone would not tell.
    EXPECT_TRUE(out.contains("[graceful-quit] requestGracefulQuit → App")) << out.toStdString();
    EXPECT_TRUE(out.contains("[tray] onBeforeQuit: ресурсы освобождены за ")) << out.toStdString();
    EXPECT_FALSE(out.contains("safety timeout")) << "App ended the process itself";
}

}  // namespace

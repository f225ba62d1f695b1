// The permissions channel on Linux: the microphone through a private
// PulseAudio server (or ALSA's capture list), keyboard access through the
// hotkey port, the synthetic-key check through the display's XTEST; no
// prompts, no settings panes.
#include "ChildProcess.h"
#include "DesktopSession.h"
#include "MainWindowShell.h"
#include "MicrophoneProbe.h"
#include "PermissionsHandler.h"
#include "WindowChannelDispatcher.h"
#include "core/Async.h"
#include "platform/MethodChannel.h"
#include "platform/MissingPluginException.h"
#include "platform/linux/HotkeyReceivePort.h"
#include "platform/linux/LinuxHotkey.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/LibraryIntegrityVerifier.h"
#include "screens/MainWindow.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Asks the permissions handler by method name over a real method channel and compares its text
// answers with a world each test sets up: private servers, files in temporary directories,
// environment variables or callbacks in the handler's options. The fixture's ask() carries most
// questions; it builds a handler, installs it, waits for the answer and takes it off the channel
// again. The environment has to be in place before the question, because one port or options
// object is asked again after it changes. The last test goes past this channel and calls the
// window dispatcher with a shell bound to a chosen display.
const QString kPermissions = QStringLiteral("com.varnel.app/permissions");

// A PulseAudio server of the test's own: with a null sink (its monitor is
// the default source) or with no device at all.
class PrivatePulse {
public:
    // Writes the server's files, starts it, points this process at its socket, then polls until it
    // answers. The client variables must be set before the first probe, which would otherwise look
    // for the machine's own server. Throws when the server exits or stays unreachable for 20
    // seconds.
    explicit PrivatePulse(bool withSink) {
        const QString d = dir.path();
        QDir().mkpath(d + QStringLiteral("/runtime"));
        QDir().mkpath(d + QStringLiteral("/home"));
        // With -n the server reads no default script, so it has only the modules named here.
        // Without the protocol module there would be no socket to connect to.
        QString script = QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0 socket=%1/native\n").arg(d);
        if (withSink) script += QStringLiteral("load-module module-null-sink sink_name=probe_out\n");
        writeFile(d + QStringLiteral("/server.pa"), script.toUtf8());
        // A client that finds no server must not launch another one of its own.
        writeFile(d + QStringLiteral("/client.conf"), "autospawn = no\n");
        writeFile(d + QStringLiteral("/cookie"), QByteArray());
        ChildProcess::Options o;
        const std::string s = d.toStdString();
        // These go to the server process only and keep its home and runtime files inside the
        // temporary directory. The client side is set through env below.
        o.env = {{"HOME", s + "/home"}, {"XDG_CONFIG_HOME", s + "/home"}, {"XDG_RUNTIME_DIR", s + "/runtime"},
                 {"PULSE_RUNTIME_PATH", s + "/runtime"}, {"PULSE_STATE_PATH", s + "/runtime"}};
        o.logFile = s + "/pulse.out";
        // Staying in the foreground keeps the server a direct child, so running() speaks for the
        // server itself. The idle time of -1 stops it from quitting between two questions, when no
        // client is connected.
        server = ChildProcess({"pulseaudio", "-n", "-F", s + "/server.pa", "--daemonize=no", "--exit-idle-time=-1",
                               "--use-pid-file=no", "--system=false", "--realtime=no", "--high-priority=no",
                               "--log-target=stderr"},
                              o);
        env.set("PULSE_SERVER", QStringLiteral("unix:") + d + QStringLiteral("/native"));
        env.set("PULSE_CLIENTCONFIG", d + QStringLiteral("/client.conf"));
        env.set("PULSE_COOKIE", d + QStringLiteral("/cookie"));
        // Up once a client gets an answer.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            // Any answer but noServer ends the wait. noSource has to count as well, or the variant
            // without a sink would never be seen as up.
            if (MicrophoneProbe::askPulse(1000) != MicrophoneProbe::Pulse::noServer) return;
            // A server that has already exited will not come up, so go straight to the error and
            // its log.
            if (!server.running()) break;
            QThread::msleep(100);
        }
        throw std::runtime_error("private PulseAudio did not start: " + readTextFile(d + QStringLiteral("/pulse.out")).toStdString());
    }
    // Members are destroyed in reverse order: the server object goes first, then the environment
    // guard, and the directory with the socket and the configuration last.
    QTemporaryDir dir;
    EnvGuard env;
    ChildProcess server;
};

// A Unix socket that takes connections and never says a word.
class SilentSocket {
public:
    // Listens but never calls accept. The kernel completes connections from the backlog by itself,
    // so a client connects without error and then waits for a reply that does not come.
    SilentSocket() {
        path = dir.filePath(QStringLiteral("silent"));
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address was zeroed and the last byte is left alone, so the path stays terminated. It
        // has to fit in sun_path less that byte, 107 bytes on Linux.
        std::strncpy(addr.sun_path, path.toLocal8Bit().constData(), sizeof(addr.sun_path) - 1);
        // A failed socket() leaves fd at -1, which makes bind() fail too, so this one condition
        // covers all three calls.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 8) != 0) {
            throw std::runtime_error("silent socket");
        }
    }
    ~SilentSocket() { ::close(fd); }
    QTemporaryDir dir;
    QString path;
    int fd = -1;
};

// Google Test builds a new fixture for each test, so the log, the environment guard and the
// scratch directory are not shared. Within a test the log keeps collecting over several questions.
struct PermissionsChannelTest : ::testing::Test {
    LogCapture log;
    EnvGuard env;
    QTemporaryDir scratch;
    // No test writes this file, so it stands for a machine without ALSA's device list. That
    // differs from a list that exists but has no capture device.
    QString noPcm() const { return scratch.filePath(QStringLiteral("no-pcm")); }

    // Puts one question to a handler that lives only for this call, and waits at most 10 seconds.
    // QVariant::toString() gives "true" or "false" for a boolean, so callers compare text for
    // statuses and for opened panes alike.
    QString ask(PermissionsHandler::Options options, const QString& method) {
        PermissionsHandler handler(std::move(options));
        handler.install(kPermissions);
        const QVariant answer = awaitFuture(MethodChannel(kPermissions).invokeMethod(method), 10000);
        // The handler is a local object, so the channel lets go of it before it is destroyed.
        MethodChannel::setPlatformHandler(kPermissions, nullptr);
        return answer.toString();
    }
    PermissionsHandler::Options microphoneOnly(const QString& pcmPath) {
        PermissionsHandler::Options o;
        o.microphone.alsaPcmPath = pcmPath;
        return o;
    }
    // The static runtime directory is made on the first call and serves the whole process, while
    // each call returns a new port with a new loader.
    std::shared_ptr<HotkeyPort> realHotkeyPort() {
        static QTemporaryDir runtime;
        auto loader = std::make_shared<FfiLoader>(std::make_shared<LinuxNativeLoader>(),
                                                  RuntimePathResolver(runtime.path(), buildDir() + QStringLiteral("/assets/")));
        return std::make_shared<LinuxHotkey>(loader);
    }
};

TEST_F(PermissionsChannelTest, APulseServerWithADefaultSourceGrantsTheMicrophone) {
    PrivatePulse pulse(true);
    // With no ALSA list to fall back on, the grant can only come from the PulseAudio source.
    EXPECT_EQ(ask(microphoneOnly(noPcm()), QStringLiteral("checkMicrophone")), QStringLiteral("granted"));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[permissions] checkMicrophone → granted")));
    // A request shows no dialog: it logs that there is no system prompt and then reports the same
    // status as a check.
    EXPECT_EQ(ask(microphoneOnly(noPcm()), QStringLiteral("requestMicrophone")), QStringLiteral("granted"));
    EXPECT_TRUE(log.has(QStringLiteral("[permissions] requestMicrophone → системного запроса нет")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[permissions] requestMicrophone result → granted")));
}

TEST_F(PermissionsChannelTest, WithoutASourceOrAServerAlsaDecides) {
    const QString capturePcm = scratch.filePath(QStringLiteral("pcm-capture"));
    const QString playbackPcm = scratch.filePath(QStringLiteral("pcm-playback"));
    // Only the "capture 1" part of this line matters for the grant; the second file has a playback
    // device alone and must not count as a microphone.
    writeFile(capturePcm, "00-00: ALC257 Analog : ALC257 Analog : playback 1 : capture 1\n");
    writeFile(playbackPcm, "00-03: HDMI 0 : HDMI 0 : playback 1\n");
    {
        PrivatePulse pulse(false);  // a server without any device
        // Confirms the premise first: the server is reachable but has no source, so the two
        // different answers below come from the ALSA file.
        EXPECT_EQ(MicrophoneProbe::askPulse(2000), MicrophoneProbe::Pulse::noSource);
        EXPECT_EQ(ask(microphoneOnly(noPcm()), QStringLiteral("checkMicrophone")), QStringLiteral("denied"));
        EXPECT_EQ(ask(microphoneOnly(capturePcm), QStringLiteral("checkMicrophone")), QStringLiteral("granted"));
    }
    // The block has ended, so the private server's environment guard is gone and cannot touch
    // these values. Nothing ever listens at this path, so connecting fails at once, which is
    // noServer and not a silent server.
    env.set("PULSE_SERVER", QStringLiteral("unix:") + scratch.filePath(QStringLiteral("dead-socket")));
    env.set("PULSE_CLIENTCONFIG", scratch.filePath(QStringLiteral("none.conf")));
    EXPECT_EQ(MicrophoneProbe::askPulse(2000), MicrophoneProbe::Pulse::noServer);
    const std::pair<QString, const char*> cases[] = {
        {noPcm(), "denied"}, {playbackPcm, "denied"}, {capturePcm, "granted"}};
    for (const auto& [pcm, status] : cases) {
        EXPECT_EQ(ask(microphoneOnly(pcm), QStringLiteral("checkMicrophone")), QString::fromLatin1(status))
            << pcm.toStdString();
    }
}

TEST_F(PermissionsChannelTest, AServerThatNeverAnswersLeavesTheMicrophoneUnknown) {
    SilentSocket silent;
    env.set("PULSE_SERVER", QStringLiteral("unix:") + silent.path);
    env.set("PULSE_CLIENTCONFIG", scratch.filePath(QStringLiteral("none.conf")));
    QElapsedTimer t;
    t.start();
    // Silence is neither a grant nor a refusal, so the answer must not turn into "denied" even
    // with no ALSA list.
    EXPECT_EQ(ask(microphoneOnly(noPcm()), QStringLiteral("checkMicrophone")), QStringLiteral("unknown"));
    // The lower bound tells a real wait from a connection that failed at once.
    EXPECT_GE(t.elapsed(), 1900);  // it waited out the limit
}

TEST_F(PermissionsChannelTest, KeyboardAccessIsTheHotkeyPortsStatus) {
    DesktopSession desktop;
    // The display must be the only thing that decides, so the variables that could name another
    // session type or backend are cleared.
    env.set("DISPLAY", QString::fromStdString(desktop.display()));
    env.unset("WAYLAND_DISPLAY");
    env.unset("XDG_SESSION_TYPE");
    env.unset("VARNEL_HOTKEY_BACKEND");
    PermissionsHandler::Options o;
    auto port = realHotkeyPort();
    // Every question gets the same port. The denials further down therefore show that its status
    // follows the environment of the moment and is not kept from the first grant.
    o.hotkeyPort = [port] { return port; };
    EXPECT_EQ(ask(o, QStringLiteral("checkAccessibility")), QStringLiteral("granted"));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[permissions] checkAccessibility → granted")));
    EXPECT_EQ(ask(o, QStringLiteral("requestAccessibility")), QStringLiteral("granted"));
    EXPECT_TRUE(log.has(QStringLiteral("[permissions] requestAccessibility → системного запроса нет")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[permissions] requestAccessibility result → granted")));

    QTemporaryDir emptyInput;
    env.unset("DISPLAY");
    env.unset("WAYLAND_DISPLAY");
    env.unset("XDG_SESSION_TYPE");
    env.unset("VARNEL_HOTKEY_BACKEND");
    // With no display left, the input devices are the other way to the keyboard. Both lookups
    // point to an empty directory so that the real devices of the machine cannot grant access.
    env.set("VARNEL_INPUT_DIR", emptyInput.path());
    env.set("VARNEL_SYSFS_INPUT_DIR", emptyInput.path());
    EXPECT_EQ(ask(o, QStringLiteral("checkAccessibility")), QStringLiteral("denied"));
    EXPECT_EQ(ask(o, QStringLiteral("requestAccessibility")), QStringLiteral("denied"));
    // A factory may also return no port at all; that is a plain "denied", not a crash.
    PermissionsHandler::Options noPort;
    noPort.hotkeyPort = [] { return std::shared_ptr<HotkeyPort>(); };
    EXPECT_EQ(ask(noPort, QStringLiteral("checkAccessibility")), QStringLiteral("denied"));
}

TEST_F(PermissionsChannelTest, WhatIsMissingTravelsWithTheStatus) {
    using P = MicrophoneProbe::Pulse;
    const QString capturePcm = scratch.filePath(QStringLiteral("pcm-capture"));
    const QString playbackPcm = scratch.filePath(QStringLiteral("pcm-playback"));
    writeFile(capturePcm, "00-00: ALC257 Analog : ALC257 Analog : playback 1 : capture 1\n");
    writeFile(playbackPcm, "00-03: HDMI 0 : HDMI 0 : playback 1\n");
    // One combination of sound server and ALSA list, with the status that check and request give
    // and the gap that explain names.
    struct Row {
        const char* name;
        P pulse;
        QString pcm;
        const char* status;
        const char* gap;
    };
    // The gap is finer than the status. With no server, a playback-only list gives
    // noCaptureDevice, since ALSA is there, but a missing list gives noSoundServer. A server
    // without a source and no list is noCaptureDevice again, because a server did answer. The last
    // row shows that a capture device does not outweigh a silent server.
    const Row microphone[] = {
        {"pulse with a source", P::defaultSource, noPcm(), "granted", "none"},
        {"no server, ALSA capture", P::noServer, capturePcm, "granted", "none"},
        {"a server without source, ALSA capture", P::noSource, capturePcm, "granted", "none"},
        {"neither", P::noServer, playbackPcm, "denied", "noCaptureDevice"},
        {"a server without source, no ALSA", P::noSource, noPcm(), "denied", "noCaptureDevice"},
        {"no server, no ALSA at all", P::noServer, noPcm(), "denied", "noSoundServer"},
        {"a silent server", P::noAnswer, capturePcm, "unknown", "soundServerSilent"},
    };
    for (const Row& r : microphone) {
        SCOPED_TRACE(r.name);
        PermissionsHandler::Options o = microphoneOnly(r.pcm);
        // Replaces the real probe, so no server runs and no time limit passes; the int argument is
        // ignored. The row's value is copied into the callback.
        o.microphone.askPulse = [pulse = r.pulse](int) { return pulse; };
        EXPECT_EQ(ask(o, QStringLiteral("checkMicrophone")), QString::fromLatin1(r.status));
        EXPECT_EQ(ask(o, QStringLiteral("requestMicrophone")), QString::fromLatin1(r.status));
        EXPECT_EQ(ask(o, QStringLiteral("explainMicrophone")), QString::fromLatin1(r.gap));
    }
    EXPECT_TRUE(log.hasLine(QStringLiteral("[permissions] explainMicrophone → soundServerSilent")));
}

// The keyboard access of a Wayland session: the event nodes, then the input
// group in the session and in the group database (id and getent first on PATH).
TEST_F(PermissionsChannelTest, OnWaylandTheKeyboardNodesAndTheInputGroupDecide) {
    QTemporaryDir bin;
    QTemporaryDir nodes;
    // A node that opens for nobody, not even root: it points nowhere.
    ASSERT_TRUE(QFile::link(scratch.filePath(QStringLiteral("gone/event0")), nodes.filePath(QStringLiteral("event0"))));
    // Writes a fake command and makes it executable. Calling it again with the same name replaces
    // the body, which is how the test changes group membership between questions.
    auto script = [&](const char* name, const QByteArray& body) {
        const QString path = bin.filePath(QString::fromLatin1(name));
        writeFile(path, "#!/bin/sh\n" + body);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    // The fakes win because their directory comes first; the rest of the path stays for other
    // commands.
    env.set("PATH", bin.path() + QStringLiteral(":") + qEnvironmentVariable("PATH"));
    // This has to match the name in the fake getent lines, or the added user would look like a
    // stranger to the group.
    env.set("USER", QStringLiteral("dictator"));
    script("id", "echo dictator audio video\n");
    PermissionsHandler::Options o;
    // Reads nodes by reference whenever a session is asked for, so files added or removed there
    // later are seen by the next question.
    o.session = [&] {
        PermissionsHandler::Session s;
        s.type = QStringLiteral("wayland");
        s.waylandDisplay = QStringLiteral("wayland-0");
        s.display = ":0";  // Xwayland's display does not count
        s.inputDir = nodes.path();
        return s;
    };
    struct Row {
        const char* name;
        QByteArray getent;
        const char* gap;
    };
    // The fake id reports only audio and video, so the session lacks the input group in both rows.
    // The database then decides: "someone" alone means the user was never added,
    // "someone,dictator" means added but not yet in effect, since a session gets its groups at
    // login.
    const Row rows[] = {
        {"not in the group", "echo input:x:104:someone\n", "notInInputGroup"},
        {"added, not logged in again", "echo input:x:104:someone,dictator\n", "reloginPending"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        script("getent", r.getent);
        EXPECT_EQ(ask(o, QStringLiteral("checkAccessibility")), QStringLiteral("denied"));
        EXPECT_EQ(ask(o, QStringLiteral("explainAccessibility")), QString::fromLatin1(r.gap));
    }
    // In the group and still no node opens; no node at all.
    script("id", "echo dictator input\n");
    // Once the session has the group, membership no longer explains the denial, and the gap moves
    // to the nodes. A link that leads nowhere and an empty directory give the same answer.
    EXPECT_EQ(ask(o, QStringLiteral("explainAccessibility")), QStringLiteral("noKeyboardNode"));
    QFile::remove(nodes.filePath(QStringLiteral("event0")));
    EXPECT_EQ(ask(o, QStringLiteral("explainAccessibility")), QStringLiteral("noKeyboardNode"));
    // A node that opens (a stand-in keyboard's pipe).
    ASSERT_EQ(::mkfifo(nodes.filePath(QStringLiteral("event3")).toLocal8Bit().constData(), 0600), 0);
    EXPECT_EQ(ask(o, QStringLiteral("checkAccessibility")), QStringLiteral("granted"));
    EXPECT_EQ(ask(o, QStringLiteral("explainAccessibility")), QStringLiteral("none"));

    PermissionsHandler::Options none;
    // A default session names neither Wayland nor X11, so there is no keyboard road to examine.
    none.session = [] { return PermissionsHandler::Session(); };
    EXPECT_EQ(ask(none, QStringLiteral("checkAccessibility")), QStringLiteral("denied"));
    EXPECT_EQ(ask(none, QStringLiteral("explainAccessibility")), QStringLiteral("noSession"));
}

// An X11 session needs XInput 2 (the hotkey port) and XTEST (the paste keys).
TEST_F(PermissionsChannelTest, OnX11TheHotkeyPortAndXTestDecide) {
    env.unset("WAYLAND_DISPLAY");
    env.unset("XDG_SESSION_TYPE");
    env.unset("VARNEL_HOTKEY_BACKEND");
    auto port = realHotkeyPort();
    PermissionsHandler::Options o;
    // The same port serves both displays below; DISPLAY is changed between them.
    o.hotkeyPort = [port] { return port; };
    {
        DesktopSession desktop;
        env.set("DISPLAY", QString::fromStdString(desktop.display()));
        EXPECT_EQ(ask(o, QStringLiteral("checkAccessibility")), QStringLiteral("granted"));
        EXPECT_EQ(ask(o, QStringLiteral("explainAccessibility")), QStringLiteral("none"));
        PermissionsHandler::Options noPort;
        // The display is still good here, so the missing port alone accounts for noXInput2.
        noPort.hotkeyPort = [] { return std::shared_ptr<HotkeyPort>(); };
        EXPECT_EQ(ask(noPort, QStringLiteral("explainAccessibility")), QStringLiteral("noXInput2"));
    }
    DesktopSession::Options noXTest;
    noXTest.windowManager = false;
    // Starts the X server with its XTEST extension switched off. The gap is then noXTest and not
    // noXInput2, so the port is still fine and only the paste keys are lacking.
    noXTest.serverArgs = {"-extension", "XTEST"};
    DesktopSession bare(noXTest);
    env.set("DISPLAY", QString::fromStdString(bare.display()));
    EXPECT_EQ(ask(o, QStringLiteral("checkAccessibility")), QStringLiteral("denied"));
    EXPECT_EQ(ask(o, QStringLiteral("explainAccessibility")), QStringLiteral("noXTest"));
}

TEST_F(PermissionsChannelTest, TheSoundSettingsArePavucontrolWhenItIsThere) {
    QTemporaryDir bin;
    const QString marker = scratch.filePath(QStringLiteral("started"));
    // Only the empty directory is searched, so a mixer installed on the machine cannot make the
    // first answer true.
    env.set("PATH", bin.path());
    EXPECT_EQ(ask({}, QStringLiteral("openSettingsMicrophone")), QStringLiteral("false"));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[permissions] open Settings Microphone → opened=false")));
    const QString fake = bin.filePath(QStringLiteral("pavucontrol"));
    // Writes its argument count to the marker file. The script works with the reduced PATH because
    // the shell is named by its full path and echo is built into it.
    writeFile(fake, ("#!/bin/sh\necho \"$#\" > '" + marker + "'\n").toUtf8());
    QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(ask({}, QStringLiteral("openSettingsMicrophone")), QStringLiteral("true"));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[permissions] open Settings Microphone → opened=true")));
    // The answer "true" tells of the launch only; the program runs on its own, so its trace may
    // appear later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(marker); }, 10000));
    EXPECT_EQ(readTextFile(marker), QStringLiteral("0\n"));  // no arguments, no shell line
}

TEST_F(PermissionsChannelTest, SettingsPanesDoNotExistAndOtherNamesAreNotImplemented) {
    EXPECT_EQ(ask({}, QStringLiteral("openSettingsAccessibility")), QStringLiteral("false"));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[permissions] open Settings Accessibility → opened=false")));
    PermissionsHandler handler;
    // These calls end in exceptions, so the handler is installed by hand and removed after the
    // loop; EXPECT_THROW catches each one, so that line is reached.
    handler.install(kPermissions);
    // The first two differ from real methods only in letter case, so names must match exactly.
    for (const char* name : {"checkmicrophone", "CheckAccessibility", "requestScreenRecording"}) {
        EXPECT_THROW(awaitFuture(MethodChannel(kPermissions).invokeMethod(QString::fromLatin1(name)), 5000),
                     MissingPluginException)
            << name;
    }
    MethodChannel::setPlatformHandler(kPermissions, nullptr);
}

TEST_F(PermissionsChannelTest, SyntheticKeysNeedXTestOnTheShellsDisplay) {
    // Builds a shell and a window for the given display and asks the dispatcher directly. The
    // display comes from the tracker's options and not from DISPLAY, so both cases run without
    // touching the environment.
    auto trusted = [](const std::string& display) {
        MainWindowShell::Options o;
        o.tracker.displayName = QString::fromStdString(display);
        MainWindowShell shell(o);
        MainWindow window;
        shell.attachWindow(&window);
        return WindowChannelDispatcher::handleWindowCall(&shell, QStringLiteral("checkAccessibilityPermission"), {})
            .result()
            .toBool();
    };
    {
        DesktopSession desktop;
        EXPECT_TRUE(trusted(desktop.display()));
    }
    DesktopSession::Options noXTest;
    noXTest.windowManager = false;
    noXTest.serverArgs = {"-extension", "XTEST"};
    DesktopSession bare(noXTest);
    // Same call, but on a server without XTEST, so keys could not be synthesized and the shell
    // must say so.
    EXPECT_FALSE(trusted(bare.display()));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[autopaste] checkAccessibilityPermission → trusted=false")));
}

}  // namespace

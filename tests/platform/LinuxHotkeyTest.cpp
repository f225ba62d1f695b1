// LinuxHotkey over the real libfalcon: key events from a desktop of its own
// reach the handlers on the main thread; the library opens only from the
// loader's folders and only when its digest agrees.
#include "DesktopSession.h"
#include "DesktopTarget.h"
#include "dictation/HotkeyRegisterGate.h"
#include "core/Async.h"
#include "platform/linux/HotkeyReceivePort.h"
#include "platform/linux/LinuxHotkey.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/LibraryIntegrityVerifier.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Counts what reaches the platform loader.
class CountingLoader : public LinuxNativeLoader {
public:
    // The path is noted before the call is passed on, so an attempt that fails is recorded too.
    NativeHandle open(const QString& path, bool global = false) override {
        opened << path;
        return LinuxNativeLoader::open(path, global);
    }
    // An empty list proves that a library was turned down before any attempt to open it.
    QStringList opened;
};

// Serves both as the path expected in the log and as the source for the tests that copy the
// library elsewhere.
QString stagedLibrary() { return buildDir() + QStringLiteral("/assets/libs-hotkey/libfalcon.so"); }

struct LinuxHotkeyTest : ::testing::Test {
    UserDirsSandbox users;
    QTemporaryDir runtime;
    LogCapture log;
    EnvGuard env;
    std::shared_ptr<CountingLoader> port = std::make_shared<CountingLoader>();

    // The test chooses only the asset base, passed with its trailing slash; the runtime folder is
    // a temporary one. All loaders made here share port, so its list covers them all.
    std::shared_ptr<FfiLoader> loaderOver(const QString& assetBase) {
        return std::make_shared<FfiLoader>(port, RuntimePathResolver(runtime.path(), assetBase));
    }
    std::shared_ptr<FfiLoader> buildTreeLoader() { return loaderOver(buildDir() + QStringLiteral("/assets/")); }
};

TEST_F(LinuxHotkeyTest, KeyEventsRunTheHandlersOnTheMainThreadInOrder) {
    DesktopSession desktop;
    // The session variables are set before the hotkey object is built, and a WAYLAND_DISPLAY
    // inherited from the developer's own session is removed so that it cannot influence the
    // outcome.
    env.set("DISPLAY", QString::fromStdString(desktop.display()));
    env.unset("WAYLAND_DISPLAY");
    env.set("XDG_SESSION_TYPE", QStringLiteral("x11"));
    LinuxHotkey hotkey(buildTreeLoader());
    ASSERT_TRUE(hotkey.isSupported()) << log.text().toStdString();
    EXPECT_TRUE(log.has(QStringLiteral("[LinuxHotkey] библиотека загружена: ") + stagedLibrary()));
    EXPECT_EQ(awaitFuture(hotkey.checkPermissionStatus()), HotkeyPermissionStatus::granted);

    QStringList events;
    // Combined with &= in the handlers, so a single call on another thread leaves it false for
    // good.
    bool onMainThread = true;
    // Builds a handler that notes its thread and its name. The name is captured by value because
    // the parameter is gone once record returns; the rest refers to locals of the test.
    auto record = [&](const char* what) {
        return [&, what] {
            onMainThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
            events << QString::fromLatin1(what);
        };
    };
    ASSERT_TRUE(awaitFuture(hotkey.registerHotkey(QStringLiteral("ctrl+alt+space"), record("press"), record("release"))));
    EXPECT_TRUE(log.has(QStringLiteral("[LinuxHotkey] хоткей зарегистрирован: ctrl+alt+space")));
    EXPECT_EQ(hotkey.lastError(), std::nullopt);
    // The user's order: modifiers down, the key down and up, modifiers up.
    ASSERT_EQ(desktop.xdotool({"keydown", "ctrl", "keydown", "alt", "keydown", "space", "keyup", "space", "keyup", "alt",
                               "keyup", "ctrl"}),
              0);
    // qWaitFor runs the event loop while it waits. The handlers run on this thread, so a plain
    // sleep would keep them from being called.
    EXPECT_TRUE(QTest::qWaitFor([&] { return events.size() >= 2; }, 10000));
    EXPECT_EQ(events, (QStringList{QStringLiteral("press"), QStringLiteral("release")}));
    EXPECT_TRUE(onMainThread);
    EXPECT_TRUE(log.has(QStringLiteral("[LinuxHotkey] событие: down (ctrl+alt+space)")));
    EXPECT_TRUE(log.has(QStringLiteral("[LinuxHotkey] событие: up (ctrl+alt+space)")));
    // events and onMainThread are declared after hotkey and so are destroyed before it; disposing
    // here ends delivery while they still exist.
    hotkey.dispose();
}

// The listener grabs nothing, so the focused window gets the keys too: the
// default combination of each mode must type nothing there (Control turns
// space into no text, Right Alt is a modifier), or its character would
// land before the dictation's text.
TEST_F(LinuxHotkeyTest, TheDefaultCombinationsTypeNothingIntoTheFocusedWindow) {
    DesktopSession desktop;
    env.set("DISPLAY", QString::fromStdString(desktop.display()));
    env.unset("WAYLAND_DISPLAY");
    env.set("XDG_SESSION_TYPE", QStringLiteral("x11"));
    DesktopTarget target(desktop);
    // The keys have to spell the default combination of their mode. The combination itself comes
    // from HotkeyRegisterGate, so a changed default needs a matching change here.
    const struct {
        HotkeyActivationMode mode;
        std::vector<std::string> keys;  // xdotool's names, pressed in this order
    } cases[] = {
        {HotkeyActivationMode::pushToTalk, {"Alt_R"}},
        {HotkeyActivationMode::toggle, {"ctrl", "alt", "space"}},
    };
    // One object serves both cases; the second registration replaces the first.
    LinuxHotkey hotkey(buildTreeLoader());
    ASSERT_TRUE(hotkey.isSupported()) << log.text().toStdString();
    for (const auto& c : cases) {
        const QString combination = HotkeyRegisterGate::defaultCombination(c.mode);
        SCOPED_TRACE(combination.toStdString());
        int presses = 0, releases = 0;
        ASSERT_TRUE(awaitFuture(hotkey.registerHotkey(combination, [&] { ++presses; }, [&] { ++releases; })));
        // Marks the end of the earlier output, so that a release seen in the previous case is not
        // taken for one of this case.
        const size_t mark = target.lines().size();
        std::vector<std::string> args;
        // Presses in order and releases in reverse: ctrl, alt, space down, then space, alt, ctrl
        // up, all in one xdotool call.
        for (const std::string& key : c.keys) args.insert(args.end(), {"keydown", key});
        for (auto key = c.keys.rbegin(); key != c.keys.rend(); ++key) args.insert(args.end(), {"keyup", *key});
        ASSERT_EQ(desktop.xdotool(args), 0);
        // The listener saw the combination, and the window its last key.
        EXPECT_TRUE(QTest::qWaitFor([&] { return presses >= 1 && releases >= 1; }, 10000)) << presses << " " << releases;
        // Only two endings are told apart, space and right Alt. A case that ends on another key
        // needs its own code here.
        const std::string lastKey = c.keys.back() == "space" ? "key=0x20" : "key=0x1000023";
        // The window must have handled its last key before its text is read; an empty text any
        // earlier would prove nothing.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const std::vector<std::string> lines = target.lines();
                for (size_t i = mark; i < lines.size(); ++i) {
                    if (lines[i].find("key release " + lastKey) != std::string::npos) return true;
                }
                return false;
            },
            10000));
        EXPECT_EQ(target.text(), "");
    }
    hotkey.dispose();
}

// Follows the handle and port counts through replacement, a failed registration, unregistering and
// disposal.
TEST_F(LinuxHotkeyTest, RegistrationsReplaceEachOtherAndFailuresCarryTheLibraryText) {
    DesktopSession desktop(DesktopSession::Options{false, {}});
    env.set("DISPLAY", QString::fromStdString(desktop.display()));
    env.unset("WAYLAND_DISPLAY");
    // Both counts are static, shared by every instance in the process, so the test compares
    // differences from this starting point rather than absolute values.
    const int handlesBefore = LinuxHotkey::liveHandles();
    const int portsBefore = HotkeyReceivePort::openCount();
    LinuxHotkey hotkey(buildTreeLoader());
    ASSERT_TRUE(awaitFuture(hotkey.registerHotkey(QStringLiteral("ctrl+space"), [] {})));
    ASSERT_TRUE(awaitFuture(hotkey.registerHotkey(QStringLiteral("alt_r"), [] {})));
    // Two registrations leave one handle and one port, so the second released the pair that
    // belonged to the first.
    EXPECT_EQ(LinuxHotkey::liveHandles() - handlesBefore, 1);
    EXPECT_EQ(HotkeyReceivePort::openCount() - portsBefore, 1);
    EXPECT_EQ(hotkey.currentCombination(), QStringLiteral("alt_r"));

    // A failed registration also costs the working one: alt_r was active before, and afterwards
    // neither a handle nor a port is left.
    EXPECT_FALSE(awaitFuture(hotkey.registerHotkey(QStringLiteral("ctrl+foo"), [] {})));
    EXPECT_EQ(hotkey.lastError(), QStringLiteral("Неизвестная клавиша \"foo\""));
    EXPECT_TRUE(log.has(QStringLiteral("[LinuxHotkey] ошибка регистрации (-1): Неизвестная клавиша \"foo\"")));
    EXPECT_EQ(LinuxHotkey::liveHandles() - handlesBefore, 0);
    EXPECT_EQ(HotkeyReceivePort::openCount() - portsBefore, 0);
    ASSERT_TRUE(awaitFuture(hotkey.registerHotkey(QStringLiteral("f5"), [] {})));
    // A later success clears the error left by the failed attempt.
    EXPECT_EQ(hotkey.lastError(), std::nullopt);

    // Unregister keeps the handle and the port until the next registration.
    awaitFuture(hotkey.unregister());
    // The combination is gone although its handle is still alive, so the handle count alone does
    // not tell whether a hotkey is active.
    EXPECT_EQ(hotkey.currentCombination(), std::nullopt);
    EXPECT_EQ(LinuxHotkey::liveHandles() - handlesBefore, 1);

    hotkey.dispose();
    EXPECT_EQ(LinuxHotkey::liveHandles() - handlesBefore, 0);
    EXPECT_EQ(HotkeyReceivePort::openCount() - portsBefore, 0);
    // Disposal is final for this object: a later registration fails with the same text as when the
    // library was not found.
    EXPECT_FALSE(awaitFuture(hotkey.registerHotkey(QStringLiteral("space"), [] {})));
    EXPECT_EQ(hotkey.lastError(), QStringLiteral("libfalcon.so не загружен — глобальные хоткеи недоступны"));
    EXPECT_TRUE(log.has(QStringLiteral("[LinuxHotkey] register: space — библиотека недоступна")));
    hotkey.dispose();
    // Two dispose calls leave one log line, so the second does nothing that is logged.
    EXPECT_EQ(log.count(QStringLiteral("[LinuxHotkey] dispose")), 1);
}

// Posts straight to the receive port, without key events, to fix how the numbers are mapped to
// handlers.
TEST_F(LinuxHotkeyTest, AnyIntegerOtherThanOneIsARelease) {
    DesktopSession desktop(DesktopSession::Options{false, {}});
    env.set("DISPLAY", QString::fromStdString(desktop.display()));
    LinuxHotkey hotkey(buildTreeLoader());
    QStringList events;
    ASSERT_TRUE(awaitFuture(hotkey.registerHotkey(
        QStringLiteral("space"), [&] { events << QStringLiteral("press"); }, [&] { events << QStringLiteral("release"); })));
    // Kept in a local because the port is closed by dispose, and the last check needs its number
    // after that.
    const qint64 number = hotkey.receivePortNumber();
    ASSERT_NE(number, 0);
    // 1 runs the press handler; 0 and 7 both run the release handler, which gives press, release,
    // release below.
    for (qint64 value : {1, 0, 7}) {
        HotkeyReceivePort::IntegerMessage m{HotkeyReceivePort::kIntegerKind, 0, value};
        EXPECT_TRUE(HotkeyReceivePort::post(number, &m));
    }
    // The kind is tested before the value: this message carries 1, yet it is refused and adds no
    // fourth event.
    HotkeyReceivePort::IntegerMessage notAnInteger{2, 0, 1};
    EXPECT_FALSE(HotkeyReceivePort::post(number, &notAnInteger));
    EXPECT_TRUE(QTest::qWaitFor([&] { return events.size() >= 3; }, 5000));
    EXPECT_EQ(events, (QStringList{QStringLiteral("press"), QStringLiteral("release"), QStringLiteral("release")}));
    hotkey.dispose();
    // A closed port refuses at once; nothing queued earlier runs later.
    HotkeyReceivePort::IntegerMessage late{HotkeyReceivePort::kIntegerKind, 0, 1};
    EXPECT_FALSE(HotkeyReceivePort::post(number, &late));
}

TEST_F(LinuxHotkeyTest, QueuedEventsOfAClosedPortAreDropped) {
    QStringList got;
    auto receivePort = std::make_unique<HotkeyReceivePort>([&](qint64 v) { got << QString::number(v); });
    HotkeyReceivePort::IntegerMessage m{HotkeyReceivePort::kIntegerKind, 0, 1};
    // Posted from another thread, closed before the main loop ran.
    std::thread poster([&] { EXPECT_TRUE(HotkeyReceivePort::post(receivePort->nativePort(), &m)); });
    // After the join the message is queued, and this thread has not run its event loop since, so
    // the handler cannot have been called before the close.
    poster.join();
    receivePort->close();
    EXPECT_FALSE(receivePort->isOpen());
    // Runs the event loop for a while, giving a message that survived the close its chance to
    // arrive.
    QTest::qWait(50);
    EXPECT_TRUE(got.isEmpty());
}

TEST_F(LinuxHotkeyTest, PermissionStatusFollowsTheSession) {
    QTemporaryDir emptyInput;
    // Empty folders stand in for the machine's input devices, so the status cannot depend on the
    // hardware or on the user's rights to it.
    env.set("VARNEL_INPUT_DIR", emptyInput.path());
    env.set("VARNEL_SYSFS_INPUT_DIR", emptyInput.path());
    env.unset("VARNEL_HOTKEY_BACKEND");
    env.unset("DISPLAY");
    env.unset("WAYLAND_DISPLAY");
    env.unset("XDG_SESSION_TYPE");
    LinuxHotkey hotkey(buildTreeLoader());
    EXPECT_EQ(awaitFuture(hotkey.checkPermissionStatus()), HotkeyPermissionStatus::denied);
    // The session type changes after construction and the same object gives another answer, so the
    // status is worked out at each call.
    env.set("XDG_SESSION_TYPE", QStringLiteral("wayland"));
    EXPECT_EQ(awaitFuture(hotkey.checkPermissionStatus()), HotkeyPermissionStatus::waylandManualBindOnly);
    EXPECT_TRUE(log.has(QStringLiteral("varnel --toggle-recording")));
    // With the library loaded this reports true even in a Wayland session; without the library it
    // reports false, as the next test shows.
    EXPECT_TRUE(awaitFuture(hotkey.requestSystemPrompt()));
    // Returns false and leaves its advice, which mentions the input group, in the log.
    EXPECT_FALSE(awaitFuture(hotkey.openPermissionSettings()));
    EXPECT_TRUE(log.has(QStringLiteral("[LinuxHotkey] openPermissionSettings: ")));
    EXPECT_TRUE(log.has(QStringLiteral("группа input")));
}

TEST_F(LinuxHotkeyTest, WithoutTheLibraryHotkeysAreOff) {
    QTemporaryDir emptyBundle;
    LinuxHotkey hotkey(loaderOver(emptyBundle.path() + u'/'));
    EXPECT_FALSE(hotkey.isSupported());
    EXPECT_TRUE(log.has(QStringLiteral("[LinuxHotkey] libfalcon.so не найден — hotkey недоступен")));
    // A missing library gives unknown rather than denied, so callers can tell it from a real lack
    // of permission.
    EXPECT_EQ(awaitFuture(hotkey.checkPermissionStatus()), HotkeyPermissionStatus::unknown);
    EXPECT_FALSE(awaitFuture(hotkey.requestSystemPrompt()));
    EXPECT_FALSE(awaitFuture(hotkey.registerHotkey(QStringLiteral("space"), [] {})));
    EXPECT_EQ(hotkey.lastError(), QStringLiteral("libfalcon.so не загружен — глобальные хоткеи недоступны"));
    // A null loader is accepted at construction and simply leaves hotkeys unsupported.
    LinuxHotkey noLoader(nullptr);
    EXPECT_FALSE(noLoader.isSupported());
}

TEST_F(LinuxHotkeyTest, ALibraryInTheWorkingFolderIsNeverOpened) {
    QTemporaryDir cwd;
    QTemporaryDir emptyBundle;
    ASSERT_TRUE(QDir().mkpath(cwd.filePath(QStringLiteral("assets/libs-hotkey"))));
    // A genuine library at the relative path assets/libs-hotkey is the bait: a lookup relative to
    // the working folder would find and load it.
    ASSERT_TRUE(QFile::copy(stagedLibrary(), cwd.filePath(QStringLiteral("assets/libs-hotkey/libfalcon.so"))));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(cwd.path()));
    LinuxHotkey hotkey(loaderOver(emptyBundle.path() + u'/'));
    // The working folder belongs to the whole process, so it is put back before the expectations
    // and before the temporary folder is deleted.
    QDir::setCurrent(previous);
    EXPECT_FALSE(hotkey.isSupported());
    EXPECT_TRUE(log.has(QStringLiteral("[LinuxHotkey] libfalcon.so не найден — hotkey недоступен")));
    // Stronger than being unsupported: no path reached the platform loader at all.
    EXPECT_TRUE(port->opened.isEmpty()) << port->opened.join(u',').toStdString();
}

TEST_F(LinuxHotkeyTest, ACopyWhoseDigestTheManifestContradictsIsRefused) {
    QTemporaryDir bundle;
    const QString copy = bundle.filePath(QStringLiteral("libs-hotkey/libfalcon.so"));
    ASSERT_TRUE(QDir().mkpath(bundle.filePath(QStringLiteral("libs-hotkey"))));
    // The copy is the real library, so the manifest's digest is the only reason left to refuse it.
    ASSERT_TRUE(QFile::copy(stagedLibrary(), copy));
    // Entries are keyed by the path relative to the bundle folder, although the manifest itself
    // lies in libs.
    ASSERT_TRUE(writeFile(bundle.filePath(QStringLiteral("libs/libs_manifest.json")),
                          QByteArray("{\"libs-hotkey/libfalcon.so\": \"") + QByteArray(64, '0') + "\"}"));
    std::vector<QVariantMap> audit;
    IntegrityAuditSink sink = [&](AuditEventType, AuditSeverity, const QVariantMap& details) { audit.push_back(details); };
    auto loader = loaderOver(bundle.path() + u'/');
    auto built = LibraryIntegrityVerifier::fromManifestsSync(bundle.path() + u'/', users.path(QStringLiteral("data")),
                                                             runtime.path(), sink);
    // Shows that the one manifest entry was read; without it the refusal below would have no
    // cause.
    ASSERT_EQ(built.bundleCount, 1);
    // The verifier must be attached before the hotkey object uses the loader, or the copy would be
    // opened unchecked.
    loader->attachIntegrityVerifier(built.verifier);
    LinuxHotkey hotkey(loader);
    EXPECT_FALSE(hotkey.isSupported());
    EXPECT_TRUE(log.has(QStringLiteral("[LinuxHotkey] ошибка загрузки библиотеки: LibraryIntegrityException(")))
        << log.text().toStdString();
    // The digest is compared before opening, so the refused file never reaches the platform
    // loader.
    EXPECT_TRUE(port->opened.isEmpty());
    // An assertion rather than an expectation, because front() on an empty vector is undefined.
    ASSERT_FALSE(audit.empty());
    EXPECT_TRUE(audit.front().value(QStringLiteral("library")).toString().contains(QStringLiteral("libfalcon.so")));
    EXPECT_FALSE(awaitFuture(hotkey.registerHotkey(QStringLiteral("space"), [] {})));
}

}  // namespace

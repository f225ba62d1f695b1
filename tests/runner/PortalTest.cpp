// The desktop portal's roads: the paste's remote desktop keyboard and the
// hotkey's global shortcuts, against Debian's real xdg-desktop-portal on a
// private session bus whose back-end is this process's PortalTestBackend.
// The restore token (RemoteDesktop version 2, which Debian 12's frontend
// lacks) is tested against the back-end playing the frontend.
#include "PasteKeys.h"
#include "PortalKeySender.h"
#include "PortalTestBackend.h"
#include "ShellPasteWork.h"
#include "core/Async.h"
#include "core/settings/EncryptedPreferences.h"
#include "platform/linux/PortalHotkey.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace varnel;
using namespace varnel::test;

namespace {

// What the session's store would keep (the program seals it).
struct TokenBox {
    QString token;
    QStringList saved;
    PortalKeySender::TokenStore store() {
        return {[this] { return token; }, [this](const QString& t) {
                    token = t;
                    saved << t;
                }};
    }
};

// Starts a key sender's session; whether it started.
bool startSession(PortalKeySender& keys) {
    std::optional<bool> started;
    keys.start([&](bool ok) { started = ok; });
    EXPECT_TRUE(pumpUntil([&] { return started.has_value(); }, 20000)) << "the session's start never answered";
    return started.value_or(false);
}

QString key(quint32 sym, bool down) { return QStringLiteral("rd.key %1 %2").arg(sym).arg(down ? "down" : "up"); }

QStringList keyEvents(const PortalTestBackend& backend) {
    QStringList keys;
    for (const QString& e : backend.events())
        if (e.startsWith(QLatin1String("rd.key"))) keys << e;
    return keys;
}

// The keyboard listener under the portal, as far as the portal hands to it.
class RecordingHotkeyPort : public HotkeyPort {
public:
    QStringList registered;
    QString implementationName() const override { return QStringLiteral("RecordingHotkeyPort"); }
    bool isSupported() const override { return true; }
    QFuture<void> initialize() override { return readyFuture(); }
    QFuture<bool> registerHotkey(const QString& combination, Handler, Handler) override {
        registered << combination;
        return readyFuture(true);
    }
    QFuture<void> unregister() override { return readyFuture(); }
    std::optional<QString> lastError() const override { return std::nullopt; }
    QFuture<HotkeyPermissionStatus> checkPermissionStatus() override { return readyFuture(HotkeyPermissionStatus::denied); }
    QFuture<bool> requestSystemPrompt() override { return readyFuture(false); }
    QFuture<bool> openPermissionSettings() override { return readyFuture(false); }
    void dispose() override {}
};

bool registerOn(PortalHotkey& port, const QString& combination, HotkeyPort::Handler down, HotkeyPort::Handler up) {
    QFuture<bool> answer = port.registerHotkey(combination, std::move(down), std::move(up));
    EXPECT_TRUE(pumpUntil([&] { return answer.isFinished(); }, 20000)) << "the registration never answered";
    return answer.isFinished() && answer.result();
}

}  // namespace

TEST(PortalPasteTest, RealFrontendStartsAKeyboardSessionWithConsentAndSendsTheKeysInOrder) {
    PortalBus bus;
    ASSERT_TRUE(bus.ready()) << bus.error().toStdString();
    const QDBusConnection client = bus.clientBus();
    // Debian 12's frontend speaks version 1 of the interface.
    EXPECT_EQ(PortalKeySender::probe(client), 1u);

    TokenBox box;
    {
        PortalKeySender keys(client, box.store());
        ASSERT_TRUE(startSession(keys)) << bus.portalLog().toStdString();
        EXPECT_TRUE(keys.isStarted());
        EXPECT_EQ(bus.backend().events(),
                  QStringList({"rd.create", "rd.select types=1 persist=0 token=", "rd.consent", "rd.start"}));

        ASSERT_TRUE(keys.sendKey(PasteKey::CtrlV));
        ASSERT_TRUE(keys.sendKey(PasteKey::Return));
        bool sent = false;
        keys.type({QStringLiteral("H"), QStringLiteral("я"), QStringLiteral(" ")}, 0, [&] { sent = true; });
        ASSERT_TRUE(pumpUntil([&] { return sent; }, 10000));
        const QStringList expected{key(0xffe3, true), key(0x76, true),   key(0x76, false),  key(0xffe3, false),
                                   key(0xff0d, true), key(0xff0d, false), key(0x48, true),  key(0x48, false),
                                   key(0x6d1, true),  key(0x6d1, false),  key(0x20, true),  key(0x20, false)};
        // sent waits for the portal's answers; the back-end may hear the
        // last keys a moment later.
        ASSERT_TRUE(pumpUntil([&] { return keyEvents(bus.backend()).size() == expected.size(); }, 10000))
            << keyEvents(bus.backend()).join(u',').toStdString();
        EXPECT_EQ(keyEvents(bus.backend()), expected);
    }
    // The session closes with its sender.
    ASSERT_TRUE(pumpUntil([&] { return bus.backend().count(QStringLiteral("close session")) == 1; }, 10000))
        << bus.backend().events().join(u',').toStdString();

    // The next start of the program: a version 1 portal keeps no consent, so
    // it is asked again, and there is no token to keep.
    PortalKeySender again(client, box.store());
    ASSERT_TRUE(startSession(again));
    EXPECT_EQ(bus.backend().count(QStringLiteral("rd.consent")), 2);
    EXPECT_TRUE(box.saved.isEmpty()) << box.saved.join(u',').toStdString();
}

TEST(PortalPasteTest, RefusedConsentSendsNoKeys) {
    PortalBus bus;
    ASSERT_TRUE(bus.ready()) << bus.error().toStdString();
    bus.backend().setGrant(false);
    TokenBox box;
    PortalKeySender keys(bus.clientBus(), box.store());
    EXPECT_FALSE(startSession(keys));
    EXPECT_TRUE(keys.wasRefused());
    EXPECT_FALSE(keys.isStarted());
    EXPECT_FALSE(keys.sendKey(PasteKey::CtrlV));
    bool sent = false;
    keys.type({QStringLiteral("a")}, 0, [&] { sent = true; });
    ASSERT_TRUE(pumpUntil([&] { return sent; }, 10000));
    EXPECT_TRUE(keyEvents(bus.backend()).isEmpty());
}

TEST(PortalPasteTest, RestoreTokenSkipsTheConsentOnTheSecondStartAndIsSealed) {
    // The program keeps the token among the sealed settings.
    EXPECT_TRUE(EncryptedPreferences::isSensitive(ShellPasteWork::restoreTokenKey()));

    PortalBus bus(/*frontend=*/true);
    ASSERT_TRUE(bus.ready()) << bus.error().toStdString();
    EXPECT_EQ(PortalKeySender::probe(bus.clientBus()), 2u);
    TokenBox box;
    {
        PortalKeySender first(bus.clientBus(), box.store());
        ASSERT_TRUE(startSession(first));
    }
    ASSERT_EQ(box.saved.size(), 1);
    const QString firstToken = box.saved.constFirst();
    EXPECT_FALSE(firstToken.isEmpty());
    {
        PortalKeySender second(bus.clientBus(), box.store());
        ASSERT_TRUE(startSession(second));
        ASSERT_TRUE(second.sendKey(PasteKey::CtrlV));
        ASSERT_TRUE(pumpUntil([&] { return keyEvents(bus.backend()).size() == 4; }, 10000));
    }
    EXPECT_EQ(bus.backend().events().mid(0, 9),
              QStringList({"rd.create", "rd.select types=1 persist=2 token=", "rd.consent", "rd.start", "close session",
                           "rd.create", "rd.select types=1 persist=2 token=" + firstToken, "rd.start", key(0xffe3, true)}));
    // Each start hands out a new token; the spent one brings the dialog back.
    ASSERT_EQ(box.saved.size(), 2);
    EXPECT_NE(box.saved[1], firstToken);
    box.token = firstToken;
    PortalKeySender stale(bus.clientBus(), box.store());
    ASSERT_TRUE(startSession(stale));
    EXPECT_EQ(bus.backend().count(QStringLiteral("rd.consent")), 2);
}

TEST(PortalHotkeyTest, RealFrontendBindsTheShortcutAndReportsPressAndRelease) {
    PortalBus bus;
    ASSERT_TRUE(bus.ready()) << bus.error().toStdString();
    auto keyboard = std::make_shared<RecordingHotkeyPort>();
    PortalHotkey port(bus.clientBus(), keyboard);
    port.initialize();
    ASSERT_TRUE(port.usesPortal());
    EXPECT_EQ(awaitFuture(port.checkPermissionStatus()), HotkeyPermissionStatus::granted);

    QStringList seen;
    ASSERT_TRUE(registerOn(port, QStringLiteral("ctrl+alt+space"), [&] { seen << "down"; }, [&] { seen << "up"; }))
        << bus.portalLog().toStdString();
    EXPECT_TRUE(port.isBound());
    EXPECT_EQ(port.boundTrigger(), QStringLiteral("Ctrl+Alt+Space"));
    EXPECT_TRUE(keyboard->registered.isEmpty());
    EXPECT_EQ(bus.backend().events(), QStringList({"gs.create", "gs.bind dictation CTRL+ALT+space", "gs.consent"}));

    // Another shortcut of the session is not ours.
    bus.backend().activate(QStringLiteral("other"), true);
    bus.backend().activate(QStringLiteral("dictation"), true);
    ASSERT_TRUE(pumpUntil([&] { return seen.size() == 1; }, 10000));
    bus.backend().activate(QStringLiteral("dictation"), false);
    ASSERT_TRUE(pumpUntil([&] { return seen.size() == 2; }, 10000));
    EXPECT_EQ(seen, QStringList({"down", "up"}));

    // A new registration is a new session: the old one is closed and hears
    // nothing more.
    const QString oldSession = bus.backend().shortcutsSession();
    QStringList again;
    ASSERT_TRUE(registerOn(port, QStringLiteral("alt_r"), [&] { again << "down"; }, [&] { again << "up"; }));
    EXPECT_NE(bus.backend().shortcutsSession(), oldSession);
    EXPECT_EQ(bus.backend().events().last(2).first(), QStringLiteral("gs.bind dictation Alt_R"));
    bus.backend().activate(QStringLiteral("dictation"), true);
    ASSERT_TRUE(pumpUntil([&] { return again.size() == 1; }, 10000));
    EXPECT_EQ(seen.size(), 2);
}

TEST(PortalHotkeyTest, RefusalOrNoPortalLeavesTheHotkeyToTheKeyboardListener) {
    {
        PortalBus bus;
        ASSERT_TRUE(bus.ready()) << bus.error().toStdString();
        bus.backend().setGrant(false);
        auto keyboard = std::make_shared<RecordingHotkeyPort>();
        PortalHotkey port(bus.clientBus(), keyboard);
        EXPECT_TRUE(registerOn(port, QStringLiteral("ctrl+alt+r"), [] {}, [] {}));
        EXPECT_FALSE(port.isBound());
        EXPECT_EQ(keyboard->registered, QStringList({"ctrl+alt+r"}));
        // The listener's own status counts then.
        EXPECT_EQ(awaitFuture(port.checkPermissionStatus()), HotkeyPermissionStatus::denied);
    }
    {
        // A portal without GlobalShortcuts (the back-end plays one that has
        // only RemoteDesktop).
        PortalBus bus(/*frontend=*/true);
        ASSERT_TRUE(bus.ready()) << bus.error().toStdString();
        auto keyboard = std::make_shared<RecordingHotkeyPort>();
        PortalHotkey port(bus.clientBus(), keyboard);
        port.initialize();
        EXPECT_FALSE(port.usesPortal());
        EXPECT_TRUE(registerOn(port, QStringLiteral("ctrl+alt+m"), [] {}, [] {}));
        EXPECT_EQ(keyboard->registered, QStringList({"ctrl+alt+m"}));
    }
}

TEST(PortalHotkeyTest, TriggerFollowsTheShortcutsFormat) {
    const QList<std::pair<QString, QString>> cases{{"ctrl+alt+space", "CTRL+ALT+space"},
                                                   {"alt_r", "Alt_R"},
                                                   {"ctrl+shift+f9", "CTRL+SHIFT+F9"},
                                                   {"super+R", "LOGO+r"},
                                                   {"ctrl+enter", "CTRL+Return"}};
    for (const auto& [combination, trigger] : cases) EXPECT_EQ(PortalHotkey::trigger(combination), trigger) << combination.toStdString();
}

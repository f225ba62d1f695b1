// The registration gate over a scripted port and a real preferences file:
// which combinations it tries, in which order, what it writes back and what
// it prints; and the fallback chain on its own.
#include "HotkeyTestSupport.h"
#include "core/Async.h"
#include "core/settings/PreferencesStore.h"
#include "dictation/HotkeyFallbackChain.h"
#include "dictation/HotkeyRegisterGate.h"
#include "dictation/HotkeyService.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Toggle and push-to-talk keep their combinations under separate keys, and the mode key decides
// which of the two a run reads and writes back. The spellings differ (an underscore in one, a dot
// in the others) and must match what the gate uses, or the read-back checks find nothing.
const QString kToggleKey = QStringLiteral("hotkey_combination");
const QString kPushToTalkKey = QStringLiteral("hotkey.combination_push_to_talk");
const QString kModeKey = QStringLiteral("hotkey.activation_mode");
// This prefix and the next are completed by a test with the key and combination when the line is
// expected. Where the write must not have happened, the bare prefix is counted instead, so it must
// stay specific to its own message.
const QString kNotWorking = QStringLiteral("[hotkey-register-gate] Hotkey combo обновлён в prefs (");
const QString kDefaultWritten = QStringLiteral("[hotkey-register-gate] Hotkey combo записан в prefs (");
// The whole warning is compared as one literal, so a change to the gate's text has to be repeated
// here.
const QString kNothingRegistered = QStringLiteral("[hotkey-register-gate] ⚠ HOTKEY НЕ ЗАРЕГИСТРИРОВАН! Возможные причины: "
                                                  "(1) нет доступа к клавиатуре (в X11 нет XInput 2, в Wayland не "
                                                  "читается /dev/input/event*); (2) libfalcon.so не найден; (3) все "
                                                  "пробуемые combo заняты системой. → Откройте Настройки → Хоткеи и "
                                                  "выберите свободную комбинацию.");

// The gate is given the port twice: directly, and through the function that registers on it. The
// permissions object answers the accessibility question, and the preferences supply the mode and
// combination. After a run the tests compare what the port was asked for, what was stored and what
// was printed.
struct HotkeyRegisterGateTest : ::testing::Test {
    UserDirsSandbox sandbox;
    LogCapture log;
    QString prefsPath = sandbox.path(QStringLiteral("prefs.json"));
    // Members are initialised in declaration order, so the path must stay above the store that
    // opens it, and the sandbox above both.
    std::shared_ptr<PreferencesStore> prefs = std::make_shared<PreferencesStore>(prefsPath);
    std::shared_ptr<ScriptedHotkeyPort> port = std::make_shared<ScriptedHotkeyPort>();
    std::shared_ptr<FixedPermissions> permissions = std::make_shared<FixedPermissions>();
    QList<HotkeyActivationMode> modes;

    // Registers straight through the port, noting the mode it was given.
    HotkeyRegisterGate::RegisterFunction throughPort() {
        // The lambda holds the fixture's pointer and reads the port when it is called, so it uses
        // whichever port the fixture holds by then. A test that swaps the port must also hand the
        // new one to run().
        return [this](const QString& combination, HotkeyActivationMode mode) {
            modes << mode;
            // No key is pressed in these tests: the press handler does nothing and the release
            // handler is empty.
            return port->registerHotkey(combination, [] {}, {});
        };
    }
    bool runGate() { return awaitFuture(HotkeyRegisterGate::run(port, throughPort(), permissions, prefs)); }
    // The value a fresh store reads from the file.
    std::optional<QString> storedOnDisk(const QString& key) {
        // The flush has to come first. The second store sees just the file, so a value still
        // waiting in memory would read as absent.
        EXPECT_TRUE(prefs->flush());
        return PreferencesStore(prefsPath).getString(key);
    }
};

TEST_F(HotkeyRegisterGateTest, NothingStoredRegistersTheDefaultOnceAndStoresIt) {
    ASSERT_TRUE(runGate());
    // The list is compared whole, so a second try of the same combination would fail here even
    // though registration succeeded.
    EXPECT_EQ(port->attempts, QStringList{QStringLiteral("ctrl+alt+space")});
    EXPECT_EQ(modes, QList<HotkeyActivationMode>{HotkeyActivationMode::toggle});
    // An exact list again: the gate may check the permission, but asking the user for it would add
    // another entry.
    EXPECT_EQ(permissions->calls, QStringList{QStringLiteral("checkAccessibility")});
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey-register-gate] Accessibility granted → register")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey-register-gate] активный режим: toggle")));
    EXPECT_TRUE(log.hasLine(
        QStringLiteral("[hotkey-register-gate] Hotkey зарегистрирован: ctrl+alt+space (режим=toggle, попыток: 1)")));
    // The settings read another default for an empty key, so the active one is stored.
    EXPECT_EQ(storedOnDisk(kToggleKey), QStringLiteral("ctrl+alt+space"));
    EXPECT_TRUE(log.hasLine(kDefaultWritten + QStringLiteral("hotkey_combination): ctrl+alt+space (по умолчанию)")));
    // Storing a default and replacing a combination that failed print different lines, and a first
    // run must not claim that something was broken.
    EXPECT_EQ(log.count(kNotWorking), 0);
}

TEST_F(HotkeyRegisterGateTest, AStoredComboThatWorksIsLeftAsItIs) {
    awaitFuture(prefs->setString(kToggleKey, QStringLiteral("ctrl+shift+k")));
    ASSERT_TRUE(runGate());
    EXPECT_EQ(port->attempts, QStringList{QStringLiteral("ctrl+shift+k")});
    // Success on the first try with a value already stored needs no write, so neither of the two
    // messages about writing may appear.
    EXPECT_EQ(prefs->getString(kToggleKey), QStringLiteral("ctrl+shift+k"));
    EXPECT_EQ(log.count(kNotWorking) + log.count(kDefaultWritten), 0);
}

TEST_F(HotkeyRegisterGateTest, ARejectedStoredComboIsReplacedByTheFirstWorkingFallback) {
    // The expected default is the combination tried first, whether it came from the store or from
    // the mode; the key is where its replacement must land.
    struct Case {
        const char* mode;  // stored mode identifier, none for nothing stored
        const char* stored;
        QString key;
        QString expectedDefault;
    };
    // The first two rows differ just in the mode: with none stored the gate must behave as it does
    // for toggle, down to the key it rewrites.
    const Case cases[] = {
        {nullptr, "ctrl+foo", kToggleKey, QStringLiteral("ctrl+foo")},
        {"toggle", "ctrl+foo", kToggleKey, QStringLiteral("ctrl+foo")},
        // Push-to-talk with nothing stored tries its own default first.
        {"push_to_talk", nullptr, kPushToTalkKey, QStringLiteral("alt_r")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedDefault.toStdString());
        // The names come out as ctrl+foo0.json, ctrl+foo1.json and alt_r1.json. Sharing a file
        // would let the second row find the replacement written by the first.
        auto store = std::make_shared<PreferencesStore>(sandbox.path(c.expectedDefault + QString::number(c.mode ? 1 : 0) + QStringLiteral(".json")));
        if (c.mode) awaitFuture(store->setString(kModeKey, QString::fromUtf8(c.mode)));
        if (c.stored) awaitFuture(store->setString(c.key, QString::fromUtf8(c.stored)));
        port = std::make_shared<ScriptedHotkeyPort>();
        // The error text does not mention accessibility, so the chain treats it as a combination
        // to skip and moves on.
        port->refused.insert(c.expectedDefault, QStringLiteral("Неизвестная клавиша \"foo\""));
        log.clear();
        ASSERT_TRUE(awaitFuture(HotkeyRegisterGate::run(port, throughPort(), permissions, store)));
        // For the first row: ctrl+foo is refused, ctrl+alt+space is accepted, the chain ends there
        // and the key now holds ctrl+alt+space.
        EXPECT_EQ(port->attempts, (QStringList{c.expectedDefault, QStringLiteral("ctrl+alt+space")}));
        EXPECT_EQ(store->getString(c.key), QStringLiteral("ctrl+alt+space"));
        EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey-fallback] Hotkey \"") + c.expectedDefault +
                                QStringLiteral("\" занят, пробуем следующий")));
        EXPECT_TRUE(log.hasLine(kNotWorking + c.key + QStringLiteral("): ") + c.expectedDefault +
                                QStringLiteral(" (не работает) → ctrl+alt+space")));
        EXPECT_EQ(log.count(kDefaultWritten), 0);
    }
}

TEST_F(HotkeyRegisterGateTest, PushToTalkRegistersItsOwnDefaultAsAHold) {
    awaitFuture(prefs->setString(kModeKey, QStringLiteral("push_to_talk")));
    ASSERT_TRUE(runGate());
    EXPECT_EQ(port->attempts, QStringList{QStringLiteral("alt_r")});
    EXPECT_EQ(modes, QList<HotkeyActivationMode>{HotkeyActivationMode::pushToTalk});
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey-register-gate] активный режим: push_to_talk")));
    EXPECT_TRUE(log.hasLine(
        QStringLiteral("[hotkey-register-gate] Hotkey зарегистрирован: alt_r (режим=push_to_talk, попыток: 1)")));
    EXPECT_EQ(storedOnDisk(kPushToTalkKey), QStringLiteral("alt_r"));
    // The toggle key stays unset, so switching back to toggle later still starts from that mode's
    // own default.
    EXPECT_EQ(prefs->getString(kToggleKey), std::nullopt);
}

TEST_F(HotkeyRegisterGateTest, WithoutAccessibilityNothingIsTried) {
    // Anything short of a granted permission counts as not yet: undetermined, denied and unknown
    // all defer in the same way.
    for (PermissionStatus status : {PermissionStatus::notDetermined, PermissionStatus::denied, PermissionStatus::unknown}) {
        SCOPED_TRACE(enumName(status).toStdString());
        permissions->status = status;
        log.clear();
        EXPECT_FALSE(runGate());
        EXPECT_TRUE(port->attempts.isEmpty());
        // The log is compared as a whole, so the gate has to return before it prints the mode or
        // starts the chain.
        EXPECT_EQ(log.lines, QStringList{QStringLiteral("[hotkey-register-gate] откладываю registration: Accessibility ") +
                                         enumName(status) + QStringLiteral(", ожидаем onboarding")});
    }
    // One check after the loop covers the three runs, since they share the store.
    EXPECT_TRUE(prefs->keys().isEmpty());
}

TEST_F(HotkeyRegisterGateTest, TheLibrarysAccessibilityTextStopsTheChainAtOnce) {
    const QString denial = QStringLiteral("Accessibility permission not granted (XInput2 недоступен)");
    // The refusal is told apart by its text alone: the word "Accessibility" marks a cause that
    // trying another combination cannot cure.
    port->refused.insert(QStringLiteral("ctrl+alt+space"), denial);
    EXPECT_FALSE(runGate());
    EXPECT_EQ(port->attempts, QStringList{QStringLiteral("ctrl+alt+space")});
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey-fallback] Permission denied (Accessibility) после попытки "
                                           "\"ctrl+alt+space\" — остановили chain (нет смысла пробовать остальные, все "
                                           "упадут с тем же кодом).")));
    EXPECT_TRUE(log.hasLine(
        QStringLiteral("[hotkey-register-gate] ⚠ HOTKEY НЕ ЗАРЕГИСТРИРОВАН: permission denied. Причина: ") + denial));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[hotkey-register-gate]   → Нужна X11-сессия с XInput 2 или чтение "
                                           "/dev/input/event* (sudo usermod -aG input $USER, затем повторный вход в "
                                           "систему); потом перезапустите приложение.")));
    // The permission case has its own explanation, so the general warning with its list of causes
    // must not follow it.
    EXPECT_EQ(log.count(kNothingRegistered), 0);
    EXPECT_TRUE(prefs->keys().isEmpty());
}

TEST_F(HotkeyRegisterGateTest, AStoredFallbackIsTriedOnceAndAllFailingEndsInTheWarning) {
    awaitFuture(prefs->setString(kToggleKey, QStringLiteral("ctrl+alt+m")));
    // An entry without a text still means refusal, with no reason given. The stored ctrl+alt+m is
    // refused too because it is itself one of the fallbacks.
    for (const QString& c : HotkeyRegisterGate::fallbackCombinations()) port->refused.insert(c, std::nullopt);
    EXPECT_FALSE(runGate());
    // The stored combination moves to the front and is skipped at its own place in the list, which
    // gives six attempts, not seven.
    EXPECT_EQ(port->attempts, (QStringList{QStringLiteral("ctrl+alt+m"), QStringLiteral("ctrl+alt+space"),
                                           QStringLiteral("ctrl+alt+r"), QStringLiteral("ctrl+alt+v"),
                                           QStringLiteral("ctrl+shift+f9"), QStringLiteral("ctrl+shift+f10")}));
    EXPECT_EQ(log.count(QStringLiteral("занят, пробуем следующий")), 6);
    EXPECT_TRUE(log.hasLine(kNothingRegistered));
    // When nothing could be registered the user's choice is kept, so a later start can try it
    // again.
    EXPECT_EQ(prefs->getString(kToggleKey), QStringLiteral("ctrl+alt+m"));
}

TEST_F(HotkeyRegisterGateTest, NoPortEndsInTheWarningWithoutWriting) {
    // The hotkey service itself, started without a port.
    auto service = std::make_shared<HotkeyService>();
    // The service is initialised without dictation, port or overlay, so each registration must
    // fail by returning false and not by touching one of them.
    awaitFuture(service->init(std::shared_ptr<HotkeyDictation>(), nullptr, nullptr));
    EXPECT_FALSE(awaitFuture(HotkeyRegisterGate::run(nullptr, service, permissions, prefs)));
    // The default is also the first fallback: six attempts, each refused without an error text.
    EXPECT_EQ(log.count(QStringLiteral("[hotkey] Ошибка регистрации: сервис не инициализирован или port недоступен")), 6);
    EXPECT_EQ(log.count(QStringLiteral("занят, пробуем следующий")), 6);
    EXPECT_TRUE(log.hasLine(kNothingRegistered));
    EXPECT_FALSE(service->isRegistered());
    EXPECT_TRUE(prefs->keys().isEmpty());
}

TEST(HotkeyFallbackChainTest, RepeatsAreDroppedInOrderAndAccessibilityIsMatchedInAnyCase) {
    // The presence of a combination in the refused map makes the port reject it; the optional
    // value is just the error text, which may be absent.
    struct Case {
        QStringList candidates;
        QHash<QString, std::optional<QString>> refused;
        QStringList attempts;
        std::optional<QString> combination;
        std::optional<QString> denial;
    };
    // The word stands in capitals in the middle of the text, so the match must ignore case and
    // position.
    const QString denied = QStringLiteral("handle is null: ACCESSIBILITY not trusted");
    // In the first row a and b are refused, the second a is skipped, and c is accepted before the
    // second b is reached: three attempts. With every candidate refused for other reasons there is
    // neither a combination nor a denial, which is how callers tell that end from a permission
    // problem. An empty list gives the same result with zero attempts.
    const QList<Case> cases = {
        {{"a", "b", "a", "c", "b"}, {{"a", std::nullopt}, {"b", QStringLiteral("busy")}}, {"a", "b", "c"}, QStringLiteral("c"), {}},
        {{"a", "b"}, {{"a", denied}}, {"a"}, {}, denied},
        {{"a", "b"}, {{"a", std::nullopt}, {"b", std::nullopt}}, {"a", "b"}, {}, {}},
        {{}, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.candidates.join(u',').toStdString());
        ScriptedHotkeyPort port;
        port.refused = c.refused;
        QStringList logged;
        // The callbacks refer to the local port and log list. That holds because the future is
        // awaited within this statement, while both still exist.
        const HotkeyFallbackResult result = awaitFuture(HotkeyFallbackChain::run(
            c.candidates, [&port] { return port.lastError(); }, [&](const QString& line) { logged << line; },
            [&port](const QString& combination) { return port.registerHotkey(combination, [] {}, {}); }));
        EXPECT_EQ(port.attempts, c.attempts);
        EXPECT_EQ(result.attempts, c.attempts.size());
        EXPECT_EQ(result.combination, c.combination);
        EXPECT_EQ(result.denialReason, c.denial);
    }
}

}  // namespace

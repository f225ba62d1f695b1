/*
 * Decides whether a global hotkey may be registered now, chooses the candidates and records the
 * one that worked. The permission check comes first, then the activation mode and its combination
 * are read from the preferences, the fallback chain runs, and the winner is written back if the
 * preferences do not hold it. Both public overloads meet in one coroutine; the one that takes a
 * service only wraps it in a callback. The answer tells whether a hotkey was registered, not
 * whether the preference was saved.
 */
#include "dictation/HotkeyRegisterGate.h"

#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "core/startup/CoTask.h"
#include "dictation/HotkeyFallbackChain.h"
#include "dictation/HotkeyService.h"
#include "platform/HotkeyPort.h"
#include "platform/PermissionsPort.h"

namespace varnel {

namespace {

void printRegisterGate(const QString& line) { AppLog::debugPrint(QStringLiteral("[hotkey-register-gate] ") + line); }

// Writes the working combination under the mode's key and waits for the
// store to take it. A refused write leaves the registration as it is.
CoResult<bool> storeCombination(std::shared_ptr<PreferencesStore> prefs, QString key, QString combination) {
    // An exception from the store ends like a refused write, logged and answered with false, so a
    // failed save cannot turn a working registration into an error for the caller.
    try {
        QFuture<bool> write = prefs->setString(key, combination);
        if (co_await write) co_return true;
        printRegisterGate(QStringLiteral("ВНИМАНИЕ: Hotkey combo не записан в prefs (") + key + QStringLiteral("): запись отклонена"));
    } catch (const std::exception& e) {
        printRegisterGate(QStringLiteral("ВНИМАНИЕ: Hotkey combo не записан в prefs (") + key + QStringLiteral("): ") + errorText(e));
    }
    co_return false;
}

CoResult<bool> runGate(std::shared_ptr<HotkeyPort> port, HotkeyRegisterGate::RegisterFunction registerCombination,
                       std::shared_ptr<PermissionsPort> permissions, std::shared_ptr<PreferencesStore> prefs) {
    QFuture<PermissionStatus> check = permissions->checkAccessibility();
    const PermissionStatus status = co_await check;
    // Any status but granted ends the run before a preference is read or a key is tried. False
    // then means that nothing was attempted.
    if (status != PermissionStatus::granted) {
        printRegisterGate(QStringLiteral("откладываю registration: Accessibility ") + enumName(status) +
              QStringLiteral(", ожидаем onboarding"));
        co_return false;
    }
    printRegisterGate(QStringLiteral("Accessibility granted → register"));

    const HotkeyActivationMode mode =
        SettingsService::hotkeyActivationModeFromId(prefs->getString(QStringLiteral("hotkey.activation_mode")));
    const QString modeId = enumId(mode);
    // The mode read above settles the key, the default and each attempt, so a push-to-talk run
    // leaves the toggle combination alone.
    const QString key = HotkeyRegisterGate::preferenceKey(mode);
    // The optional is kept beside the resolved value because the code after a success must tell an
    // unset key from one that already holds the default.
    const std::optional<QString> storedValue = prefs->getString(key);
    const QString stored = storedValue.value_or(HotkeyRegisterGate::defaultCombination(mode));
    printRegisterGate(QStringLiteral("активный режим: ") + modeId);

    // The stored combination may also be among the fallbacks; the chain drops the repeat. With
    // ctrl+alt+r stored, seven entries become six, and ctrl+alt+space is tried second.
    const QStringList candidates = QStringList{stored} + HotkeyRegisterGate::fallbackCombinations();
    // Asked after each failed attempt. Without a port there is no error text, so the chain goes on
    // to the next candidate.
    auto lastError = [port]() -> std::optional<QString> { return port ? port->lastError() : std::nullopt; };
    auto log = [](const QString& line) { AppLog::debugPrint(line); };
    auto attempt = [registerCombination, mode](const QString& combination) { return registerCombination(combination, mode); };
    QFuture<HotkeyFallbackResult> chain = HotkeyFallbackChain::run(candidates, lastError, log, attempt);
    const HotkeyFallbackResult result = co_await chain;

    if (result.combination) {
        const QString combination = *result.combination;
        printRegisterGate(QStringLiteral("Hotkey зарегистрирован: ") + combination + QStringLiteral(" (режим=") + modeId +
              QStringLiteral(", попыток: ") + QString::number(result.attempts) + u')');
        // A fallback won. If push-to-talk has alt_r stored and only ctrl+alt+space registers, the
        // latter replaces alt_r under the push-to-talk key after two attempts.
        if (combination != stored) {
            QFuture<bool> write = storeCombination(prefs, key, combination);
            if (co_await write) {
                printRegisterGate(QStringLiteral("Hotkey combo обновлён в prefs (") + key + QStringLiteral("): ") + stored +
                      QStringLiteral(" (не работает) → ") + combination);
            }
        } else if (!storedValue) {
            // The settings read another default for an empty key: store the
            // one that is active.
            QFuture<bool> write = storeCombination(prefs, key, combination);
            if (co_await write) {
                printRegisterGate(QStringLiteral("Hotkey combo записан в prefs (") + key + QStringLiteral("): ") + combination +
                      QStringLiteral(" (по умолчанию)"));
            }
        }
        // True even when the write failed, since the hotkey is registered all the same.
        co_return true;
    }
    // No denial reason means the list was used up: each candidate failed, and none with an error
    // that names Accessibility.
    if (!result.denialReason) {
        printRegisterGate(QStringLiteral(
            "⚠ HOTKEY НЕ ЗАРЕГИСТРИРОВАН! Возможные причины: (1) нет доступа к клавиатуре (в X11 нет XInput 2, в "
            "Wayland не читается /dev/input/event*); (2) libfalcon.so не найден; (3) все пробуемые combo заняты "
            "системой. → Откройте Настройки → Хоткеи и выберите свободную комбинацию."));
        co_return false;
    }
    printRegisterGate(QStringLiteral("⚠ HOTKEY НЕ ЗАРЕГИСТРИРОВАН: permission denied. Причина: ") + *result.denialReason);
    // Keyboard access here is the session's (XInput 2) or the input group's
    // (the /dev/input nodes): there is no settings pane to send the user to.
    printRegisterGate(QStringLiteral(
        "  → Нужна X11-сессия с XInput 2 или чтение /dev/input/event* (sudo usermod -aG input $USER, затем повторный "
        "вход в систему); потом перезапустите приложение."));
    co_return false;
}

}  // namespace

QFuture<bool> HotkeyRegisterGate::run(std::shared_ptr<HotkeyPort> port, RegisterFunction registerCombination,
                                      std::shared_ptr<PermissionsPort> permissions, std::shared_ptr<PreferencesStore> prefs) {
    return runGate(std::move(port), std::move(registerCombination), std::move(permissions), std::move(prefs));
}

QFuture<bool> HotkeyRegisterGate::run(std::shared_ptr<HotkeyPort> port, std::shared_ptr<HotkeyService> service,
                                      std::shared_ptr<PermissionsPort> permissions, std::shared_ptr<PreferencesStore> prefs) {
    auto registerCombination = [service](const QString& combination, HotkeyActivationMode mode) {
        return service->registerHotkey(combination, mode);
    };
    // The lambda converts to RegisterFunction and not to a service pointer, so this calls the
    // other overload and does not recurse.
    return run(std::move(port), std::move(registerCombination), std::move(permissions), std::move(prefs));
}

const QStringList& HotkeyRegisterGate::fallbackCombinations() {
    static const QStringList list{QStringLiteral("ctrl+alt+space"), QStringLiteral("ctrl+alt+r"),
                                  QStringLiteral("ctrl+alt+v"),     QStringLiteral("ctrl+alt+m"),
                                  QStringLiteral("ctrl+shift+f9"),  QStringLiteral("ctrl+shift+f10")};
    return list;
}

QString HotkeyRegisterGate::preferenceKey(HotkeyActivationMode mode) {
    // Separate keys let a fallback stored for one mode leave the other mode's combination
    // untouched.
    return mode == HotkeyActivationMode::pushToTalk ? QStringLiteral("hotkey.combination_push_to_talk")
                                                    : QStringLiteral("hotkey_combination");
}

QString HotkeyRegisterGate::defaultCombination(HotkeyActivationMode mode) {
    return mode == HotkeyActivationMode::pushToTalk ? QStringLiteral("alt_r")
                                                    : QString::fromLatin1(SettingsService::kDefaultToggleCombination);
}

}  // namespace varnel

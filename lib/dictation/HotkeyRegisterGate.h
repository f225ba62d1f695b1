#pragma once

#include "core/enums/Enums.h"

#include <QFuture>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace varnel {

class HotkeyPort;
class HotkeyService;
class PermissionsPort;
class PreferencesStore;

// Registers the global hotkey at start-up and when onboarding finishes:
// only with Accessibility granted, the stored combination of the stored
// activation mode first, then the fixed fallbacks. The combination that
// works is written back under the mode's key when it is not what was
// stored, so the settings show (and the next start uses) the active one.
class HotkeyRegisterGate {
public:
    // Registers one combination in the given mode (the hotkey service's
    // registration).
    using RegisterFunction = std::function<QFuture<bool>(const QString& combination, HotkeyActivationMode mode)>;

    // True when a hotkey was registered. The port may be none.
    static QFuture<bool> run(std::shared_ptr<HotkeyPort> port, std::shared_ptr<HotkeyService> service,
                             std::shared_ptr<PermissionsPort> permissions, std::shared_ptr<PreferencesStore> prefs);
    static QFuture<bool> run(std::shared_ptr<HotkeyPort> port, RegisterFunction registerCombination,
                             std::shared_ptr<PermissionsPort> permissions, std::shared_ptr<PreferencesStore> prefs);

    // Tried after the stored combination, in this order, in either mode.
    static const QStringList& fallbackCombinations();
    // The preferences key of a mode's combination, and its default.
    static QString preferenceKey(HotkeyActivationMode mode);
    static QString defaultCombination(HotkeyActivationMode mode);
};

}  // namespace varnel

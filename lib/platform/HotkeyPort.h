#pragma once

#include "core/enums/Enums.h"

#include <QFuture>
#include <QString>
#include <functional>
#include <optional>

namespace varnel {

// The global key-combination listener of the native hotkey library: one
// registered combination at a time, whose presses and releases in any
// application run the handlers on the main loop.
class HotkeyPort {
public:
    using Handler = std::function<void()>;

    virtual ~HotkeyPort() = default;
    // The implementation's class name, for the start-up line.
    virtual QString implementationName() const = 0;
    // True when the native hotkey library is bound.
    virtual bool isSupported() const = 0;
    virtual QFuture<void> initialize() = 0;
    // Replaces the registration; false (with lastError) when it fails.
    // Without a release handler, releases are only logged.
    virtual QFuture<bool> registerHotkey(const QString& combination, Handler onPressed, Handler onReleased = {}) = 0;
    virtual QFuture<void> unregister() = 0;
    // Why the last registration failed; none after a success.
    virtual std::optional<QString> lastError() const = 0;
    // Whether the process may watch the keyboard.
    virtual QFuture<HotkeyPermissionStatus> checkPermissionStatus() = 0;
    virtual QFuture<bool> requestSystemPrompt() = 0;
    virtual QFuture<bool> openPermissionSettings() = 0;
    // Final: releases the native handle; later registrations are refused.
    virtual void dispose() = 0;
};

}  // namespace varnel

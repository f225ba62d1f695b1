#pragma once

// Scripted stand-ins of the hotkey port and the permissions port for the
// hotkey service and registration gate tests.

#include "core/Async.h"
#include "platform/HotkeyPort.h"
#include "platform/PermissionsPort.h"

#include <QHash>
#include <QStringList>

namespace varnel::test {

// Answers registrations from a table: a combination listed as refused fails
// with its error text (none: fails without one); every other one succeeds.
// Keeps the handlers of the last registration so a test can press the key.
class ScriptedHotkeyPort : public HotkeyPort {
public:
    QString implementationName() const override { return QStringLiteral("ScriptedHotkeyPort"); }
    bool isSupported() const override { return supported; }
    QFuture<void> initialize() override { return readyFuture(); }
    QFuture<bool> registerHotkey(const QString& combination, Handler onPressed, Handler onReleased) override {
        attempts << combination;
        calls << QStringLiteral("register ") + combination;
        if (refused.contains(combination)) {
            lastError_ = refused.value(combination);
            pressed = {};
            released = {};
            return readyFuture(false);
        }
        lastError_.reset();
        pressed = std::move(onPressed);
        released = std::move(onReleased);
        current = combination;
        return readyFuture(true);
    }
    QFuture<void> unregister() override {
        calls << QStringLiteral("unregister");
        current.clear();
        pressed = {};
        released = {};
        return readyFuture();
    }
    std::optional<QString> lastError() const override { return lastError_; }
    QFuture<HotkeyPermissionStatus> checkPermissionStatus() override { return readyFuture(HotkeyPermissionStatus::granted); }
    QFuture<bool> requestSystemPrompt() override { return readyFuture(true); }
    QFuture<bool> openPermissionSettings() override { return readyFuture(true); }
    void dispose() override { calls << QStringLiteral("dispose"); }

    bool supported = true;
    QHash<QString, std::optional<QString>> refused;
    QStringList attempts;
    QStringList calls;
    QString current;
    Handler pressed;
    Handler released;

private:
    std::optional<QString> lastError_;
};

// Answers every check with one status and records the calls.
class FixedPermissions : public PermissionsPort {
public:
    explicit FixedPermissions(PermissionStatus status = PermissionStatus::granted) : status(status) {}
    QFuture<PermissionStatus> checkMicrophone() override { return record(QStringLiteral("checkMicrophone")); }
    QFuture<PermissionStatus> checkAccessibility() override { return record(QStringLiteral("checkAccessibility")); }
    QFuture<PermissionStatus> requestMicrophone() override { return record(QStringLiteral("requestMicrophone")); }
    QFuture<PermissionStatus> requestAccessibility() override { return record(QStringLiteral("requestAccessibility")); }
    QFuture<void> openSettingsMicrophone() override { return readyFuture(); }
    QFuture<void> openSettingsAccessibility() override { return readyFuture(); }

    PermissionStatus status;
    QStringList calls;

private:
    QFuture<PermissionStatus> record(const QString& call) {
        calls << call;
        return readyFuture(status);
    }
};

}  // namespace varnel::test

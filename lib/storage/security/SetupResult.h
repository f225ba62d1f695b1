#pragma once

#include <QString>

namespace varnel {

// The result of setting up a master password: success, already enabled, a
// weak password with its reason, or an error with its message.
struct SetupResult {
    enum class Kind { success, alreadyEnabled, weakPassword, error };
    Kind kind = Kind::success;
    QString message;  // the reason of weakPassword, the text of error

    static SetupResult success() { return {Kind::success, QString()}; }
    static SetupResult alreadyEnabled() { return {Kind::alreadyEnabled, QString()}; }
    static SetupResult weakPassword(const QString& reason) { return {Kind::weakPassword, reason}; }
    static SetupResult error(const QString& message) { return {Kind::error, message}; }

    bool ok() const { return kind == Kind::success; }
    QString name() const {
        switch (kind) {
            case Kind::success: return QStringLiteral("success");
            case Kind::alreadyEnabled: return QStringLiteral("alreadyEnabled");
            case Kind::weakPassword: return QStringLiteral("weakPassword");
            case Kind::error: return QStringLiteral("error");
        }
        return QString();
    }
    bool operator==(const SetupResult&) const = default;
};

}  // namespace varnel

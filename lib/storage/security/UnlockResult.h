#pragma once

#include <QString>

namespace varnel {

// The result of checking a master password (unlock), and of changing or
// removing it: success, a wrong password, or an error with its message.
struct UnlockResult {
    enum class Kind { success, wrongPassword, error };
    Kind kind = Kind::success;
    QString message;  // the error's text

    static UnlockResult success() { return {Kind::success, QString()}; }
    static UnlockResult wrongPassword() { return {Kind::wrongPassword, QString()}; }
    static UnlockResult error(const QString& message) { return {Kind::error, message}; }

    bool ok() const { return kind == Kind::success; }
    // The kind's name, as logs and audit events carry it.
    QString name() const {
        switch (kind) {
            case Kind::success: return QStringLiteral("success");
            case Kind::wrongPassword: return QStringLiteral("wrongPassword");
            case Kind::error: return QStringLiteral("error");
        }
        return QString();
    }
    bool operator==(const UnlockResult&) const = default;
};

}  // namespace varnel

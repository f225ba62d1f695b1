#pragma once

#include <QString>
#include <stdexcept>

namespace varnel {

// Base of App's own exceptions: carries its message as QString too.
class VarnelError : public std::runtime_error {
public:
    explicit VarnelError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

// A call made in a state that does not allow it (an unregistered service,
// an operation on a disposed object).
class StateError : public VarnelError {
public:
    using VarnelError::VarnelError;
};

// An argument outside what the callee accepts.
class ArgumentError : public VarnelError {
public:
    using VarnelError::VarnelError;
};

// The message of any caught exception, for log lines.
inline QString errorText(const std::exception& e) {
    if (auto* v = dynamic_cast<const VarnelError*>(&e)) return v->message();
    return QString::fromUtf8(e.what());
}

// The message of the exception being handled; call only inside a catch block.
inline QString currentErrorText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace varnel

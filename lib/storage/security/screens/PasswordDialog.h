#pragma once

#include <QFuture>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace varnel {

class PrimaryPillButton;
class SecondaryPillButton;

// The content of the password dialog: the title, the message, the field
// "Password" (hidden characters, focused), its error text and, when asked,
// the field "Confirm"; "Cancel" and "OK". OK refuses an empty first field
// ("Enter a password") and, with confirmation, two different texts
// ("Passwords don't match"); it never checks the length (the service does).
// Enter in a field is OK.
class PasswordDialog : public QWidget {
    Q_OBJECT
public:
    // done: the entered password, or none for Cancel.
    PasswordDialog(const QString& title, const QString& message, bool confirm,
                   std::function<void(std::optional<QString>)> done, QWidget* parent = nullptr);

    QLineEdit* passwordField() const { return password_; }
    QLineEdit* confirmField() const { return confirm_; }
    QLabel* errorLabel() const { return error_; }
    QString errorText() const;
    void accept();
    void cancel();

private:
    void showError(const QString& text);

    QLineEdit* password_;
    QLineEdit* confirm_ = nullptr;
    QLabel* error_;
    std::function<void(std::optional<QString>)> done_;
};

// Asks for a password in a modal dialog over the context's window: a click
// outside does not close it, Escape is Cancel. Completes with the password,
// or none when cancelled (or the window went).
QFuture<std::optional<QString>> askPassword(QWidget* context, const QString& message, const QString& title,
                                            bool confirm = false);

}  // namespace varnel

#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QLineEdit;

namespace varnel {

class MasterPasswordService;
class PrimaryPillButton;
class UiClock;

// The screen that asks for the master password at start-up, before any
// encrypted value is opened: a lock, "Unlock", the password field with its
// eye button and error text, and the "Unlock" button, in a glass panel at
// most 420 wide on black, in the dark theme. A submit waits longer after
// repeated failures on this screen (3–4: 1 s, 5–9: 3 s, 10 and more: 10 s,
// on the UI clock), then asks the service; the field is emptied after every
// answer. A success calls onUnlocked once and keeps the screen busy until
// it is replaced. There is no way past it without the password.
class LockScreen : public QWidget {
    Q_OBJECT
public:
    LockScreen(std::shared_ptr<MasterPasswordService> service, std::function<void()> onUnlocked,
               UiClock& clock, QWidget* parent = nullptr);

    // The main window's title while the screen is shown.
    static QString frameTitle() { return QStringLiteral("Varnel — Unlock"); }
    // The wait before an answer after the given number of failures.
    static qint64 waitBeforeAnswerMs(int failedAttempts);

    void submit();

    QLineEdit* passwordField() const { return field_; }
    QAction* eyeAction() const { return eye_; }
    PrimaryPillButton* unlockButton() const { return button_; }
    bool isBusy() const { return busy_; }
    bool isObscured() const { return obscure_; }
    int failedAttempts() const { return failed_; }
    // The error shown under the field ("" when none).
    QString errorText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    enum class LockError { none, empty, wrong, corrupted };
    void setBusy(bool busy);
    void setError(LockError error, const QString& message = QString());
    void setObscure(bool obscure);
    void answer(const QString& password);
    void retranslate();

    std::shared_ptr<MasterPasswordService> service_;
    std::function<void()> onUnlocked_;
    UiClock& clock_;
    QLabel* title_;
    QLabel* text_;
    QLabel* caption_;
    QLineEdit* field_;
    QAction* eye_;
    QLabel* error_;
    PrimaryPillButton* button_;
    bool obscure_ = true;
    bool busy_ = false;
    int failed_ = 0;
    LockError errorKind_ = LockError::none;
    QString errorMessage_;
};

}  // namespace varnel

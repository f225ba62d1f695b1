/*
 * Asks for a password, with an optional second field to confirm it, and returns the answer as a
 * future. askPassword() has showDsDialog() show a PasswordDialog and turns the dialog's untyped
 * result into an optional string. Inside the dialog, Return and the buttons lead to accept() or
 * cancel(), which share the single callback done_; whichever answers first uses it up. Input that
 * fails a check keeps the dialog open with a message.
 */
#include "storage/security/screens/PasswordDialog.h"

#include "screens/kit/DsDialog.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/PrimaryPillButton.h"
#include "screens/kit/SecondaryPillButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace varnel {

namespace {
QLineEdit* passwordDialogField(const QString& objectName, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setEchoMode(QLineEdit::Password);
    field->setMinimumHeight(40);
    return field;
}

QLabel* passwordDialogCaption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: #9CA3AF; font-size: 12px; background: transparent;"));
    return label;
}
}  // namespace

// The captions take their language from parent, not from this. askPassword() passes the asking
// widget as parent for the construction and detaches the dialog from it afterwards.
PasswordDialog::PasswordDialog(const QString& title, const QString& message, bool confirm,
                               std::function<void(std::optional<QString>)> done, QWidget* parent)
    : QWidget(parent), done_(std::move(done)) {
    setObjectName(QStringLiteral("password-dialog"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(8);

    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("password-dialog-title"));
    heading->setWordWrap(true);
    heading->setStyleSheet(QStringLiteral("color: white; font-size: 20px; font-weight: 600; background: transparent;"));
    column->addWidget(heading);
    auto* text = new QLabel(message, this);
    text->setObjectName(QStringLiteral("password-dialog-message"));
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: #D1D5DB; font-size: 14px; background: transparent;"));
    column->addWidget(text);
    column->addSpacing(8);

    column->addWidget(passwordDialogCaption(KitPainter::text(parent, QStringLiteral("Password"), QStringLiteral("Пароль")), this));
    password_ = passwordDialogField(QStringLiteral("password-dialog-field"), this);
    column->addWidget(password_);
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("password-dialog-error"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #FF453A; font-size: 12px; background: transparent;"));
    error_->hide();
    column->addWidget(error_);
    // The second field exists only when confirm is set, and the other methods test confirm_ to
    // tell the two forms apart.
    if (confirm) {
        column->addWidget(passwordDialogCaption(KitPainter::text(parent, QStringLiteral("Confirm"), QStringLiteral("Подтвердите")), this));
        confirm_ = passwordDialogField(QStringLiteral("password-dialog-confirm"), this);
        column->addWidget(confirm_);
        connect(confirm_, &QLineEdit::returnPressed, this, &PasswordDialog::accept);
    }
    // With "abc" in the first field and an empty confirmation, Return moves on to the second
    // field; accept() would report a mismatch before the user had typed there. In the other cases
    // accept() runs and shows whatever is wrong.
    connect(password_, &QLineEdit::returnPressed, this, [this] {
        if (confirm_ && confirm_->text().isEmpty() && !password_->text().isEmpty()) confirm_->setFocus(Qt::TabFocusReason);
        else accept();
    });

    column->addSpacing(8);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    auto* cancelButton = new SecondaryPillButton(KitPainter::text(parent, QStringLiteral("Cancel"), QStringLiteral("Отмена")),
                                                 [this] { cancel(); }, std::nullopt, this);
    cancelButton->setObjectName(QStringLiteral("password-dialog-cancel"));
    actions->addWidget(cancelButton);
    auto* ok = new PrimaryPillButton(QStringLiteral("OK"), [this] { accept(); }, std::nullopt, false, this);
    ok->setObjectName(QStringLiteral("password-dialog-ok"));
    ok->setMinimumHeight(ok->sizeHint().height());
    actions->addWidget(ok);
    column->addLayout(actions);
}

QString PasswordDialog::errorText() const { return error_->isHidden() ? QString() : error_->text(); }

void PasswordDialog::showError(const QString& text) {
    error_->setText(text);
    error_->show();
}

// The empty check comes first, so two empty fields are refused instead of counting as a match.
// Each refusal moves the focus to the field to correct and leaves done_ in place for another try.
void PasswordDialog::accept() {
    const QString first = password_->text();
    if (first.isEmpty()) {
        showError(KitPainter::text(this, QStringLiteral("Enter a password"), QStringLiteral("Введите пароль")));
        password_->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (confirm_ && confirm_->text() != first) {
        showError(KitPainter::text(this, QStringLiteral("Passwords don't match"), QStringLiteral("Пароли не совпадают")));
        confirm_->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Taking the callback out before calling it makes the answer final: a further Return, OK or
    // Cancel finds done_ empty and does nothing.
    if (auto done = std::exchange(done_, nullptr)) done(first);
}

void PasswordDialog::cancel() {
    if (auto done = std::exchange(done_, nullptr)) done(std::nullopt);
}

// The answer crosses the dialog layer as a QVariant: a valid one holds the password, an invalid
// one means that none was given. Callers therefore get std::nullopt for a cancel and never an
// empty password from OK, since accept() refuses that.
QFuture<std::optional<QString>> askPassword(QWidget* context, const QString& message, const QString& title, bool confirm) {
    QFuture<QVariant> shown = showDsDialog(
        context,
        [context, message, title, confirm](const DsDialogClose& close) {
            auto* dialog = new PasswordDialog(title, message, confirm, [close](std::optional<QString> password) {
                // A cancel closes with none, as Escape does.
                close(password ? QVariant(*password) : QVariant());
            }, context);
            // The parent was needed only while the constructor chose its texts; the widget is
            // handed back without one.
            dialog->setParent(nullptr);
            // The focus is set from the event loop, after this builder has returned the dialog.
            // The field is the timer's context, so the call is dropped if the field is destroyed
            // before it fires.
            QTimer::singleShot(0, dialog->passwordField(), [field = dialog->passwordField()] { field->setFocus(Qt::OtherFocusReason); });
            return dialog;
        },
        440, false);
    return shown.then([](const QVariant& result) -> std::optional<QString> {
        // Validity is tested before the conversion, because toString() on an invalid QVariant
        // gives an empty string and a cancel would look like an answer.
        if (!result.isValid()) return std::nullopt;
        return result.toString();
    });
}

}  // namespace varnel

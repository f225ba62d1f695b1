/*
 * Lets the user read, edit and mask a text before it is sent, then hands back what the field
 * holds. showLogsReviewDialog picks the language, builds the widget inside the dialog and turns
 * the closing value into an optional string. The field holds the one working copy: masking reads
 * it and writes back to it, and done() reads it again at the end. Both buttons that leave go
 * through the close_ callback, with a valid QVariant for a confirmed text and an invalid one for a
 * cancel.
 */
#include "screens/LogsReviewDialog.h"

#include "core/AppLog.h"
#include "core/Errors.h"
#include "screens/ReportDialogParts.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/PrimaryPillButton.h"
#include "screens/kit/SecondaryPillButton.h"
#include "updates/ContactMasker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace varnel {

LogsReviewDialog::LogsReviewDialog(const QString& text, bool russian, DsDialogClose close, QWidget* parent)
    : QWidget(parent), close_(std::move(close)), russian_(russian) {
    setObjectName(QStringLiteral("logs-review-dialog"));
    // The dialogs hang below the top-level window, whose locale may not be
    // the frame's: what opens from here asks this one.
    setLocale(QLocale(russian_ ? QLocale::Russian : QLocale::English));
    setMaximumHeight(kMaxHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(10);
    column->addWidget(ReportDialogParts::title(
        russian_ ? QStringLiteral("Логи для отправки") : QStringLiteral("Logs to be sent"),
        QStringLiteral("logs-review-title"), this));
    column->addWidget(ReportDialogParts::line(
        russian_ ? QStringLiteral("Проверьте текст перед отправкой и отредактируйте при необходимости — уйдёт то, "
                                  "что видите здесь")
                 : QStringLiteral("Review the text before sending and edit it if needed — what you see here is what "
                                  "gets sent"),
        QStringLiteral("logs-review-line"), this));
    field_ = new QPlainTextEdit(this);
    field_->setObjectName(QStringLiteral("logs-review-text"));
    field_->setFont(ReportDialogParts::monospace(12));
    field_->setStyleSheet(ReportDialogParts::fieldStyle());
    // Without wrapping, each log entry keeps its own line, and the long ones are reached by
    // scrolling sideways.
    field_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on to the buttons; otherwise the field would take it as typed text and keep the
    // keyboard focus.
    field_->setTabChangesFocus(true);
    field_->setPlainText(text);
    field_->setMinimumHeight(120);
    // Only the length is logged, so the text under review is not copied into the log by this line.
    AppLog::debugPrint(QStringLiteral("[feedback] log review opened (%1 characters)").arg(text.size()));
    // The stretch of 1 gives the field the height that the other rows leave over.
    column->addWidget(field_, 1);
    status_ = ReportDialogParts::status(QStringLiteral("logs-review-status"), this);
    column->addWidget(status_);

    auto* row = new QHBoxLayout;
    auto* mask = new SecondaryPillButton(
        russian_ ? QStringLiteral("Найти и замаскировать контакты") : QStringLiteral("Find and mask contacts"),
        [this] { maskContacts(); }, std::nullopt, this);
    mask->setObjectName(QStringLiteral("logs-review-mask"));
    row->addLayout(ReportDialogParts::besidePrimary(mask));
    row->addStretch(1);
    auto* cancelButton = new SecondaryPillButton(russian_ ? QStringLiteral("Отмена") : QStringLiteral("Cancel"),
                                                 [this] { cancel(); }, std::nullopt, this);
    cancelButton->setObjectName(QStringLiteral("logs-review-cancel"));
    row->addLayout(ReportDialogParts::besidePrimary(cancelButton));
    auto* doneButton = new PrimaryPillButton(russian_ ? QStringLiteral("Готово") : QStringLiteral("Done"),
                                             [this] { done(); }, std::nullopt, false, this);
    doneButton->setObjectName(QStringLiteral("logs-review-done"));
    row->addWidget(doneButton);
    column->addLayout(row);
}

QString LogsReviewDialog::statusText() const { return status_->text(); }

// Both counts appear as soon as either is above zero: 3 and 0 give "Masked: email — 3, phone — 0",
// and only 0 and 0 give "No contacts found".
QString LogsReviewDialog::maskedStatus(int emails, int phones, bool russian) {
    if (emails + phones == 0) return russian ? QStringLiteral("Контактов не найдено") : QStringLiteral("No contacts found");
    return (russian ? QStringLiteral("Замаскировано: email — %1, телефон — %2")
                    : QStringLiteral("Masked: email — %1, phone — %2"))
        .arg(emails)
        .arg(phones);
}

void LogsReviewDialog::maskContacts() {
    try {
        const ContactMaskResult result = ContactMasker::mask(field_->toPlainText());
        // The field is rewritten only when something was found, because setPlainText resets the
        // cursor and drops the undo history, which would cost the user their edits' undo steps for
        // nothing.
        if (result.emailCount + result.phoneCount > 0) field_->setPlainText(result.text);
        AppLog::debugPrint(QStringLiteral("[feedback] contacts masked: email %1, phone %2")
                               .arg(result.emailCount)
                               .arg(result.phoneCount));
        ReportDialogParts::setStatus(status_, maskedStatus(result.emailCount, result.phoneCount, russian_),
                                     kit::success());
    } catch (const std::exception& e) {
        // The text stays as it was, and says so: nothing passes as masked.
        ReportDialogParts::setStatus(status_, ReportDialogParts::errorText(errorText(e), russian_), kit::danger());
    }
}

// A field the user has emptied still closes with a valid QVariant holding an empty string, so it
// counts as confirmed.
void LogsReviewDialog::done() { close_(field_->toPlainText()); }

void LogsReviewDialog::cancel() { close_(QVariant()); }

QFuture<std::optional<QString>> showLogsReviewDialog(QWidget* context, const QString& text) {
    // Without a context there is no language to ask for, and the dialog comes up in English.
    const bool russian = context && KitPainter::isRussian(context);
    return showDsDialog(
               context,
               [text, russian](const DsDialogClose& close) { return new LogsReviewDialog(text, russian, close); },
               LogsReviewDialog::kMaxWidth)
        .then([](const QVariant& value) -> std::optional<QString> {
            // This test has to come before toString(), which would turn the invalid value of a
            // cancel into an empty string, the same as a field that was cleared and confirmed.
            if (!value.isValid()) return std::nullopt;
            return value.toString();
        });
}

}  // namespace varnel

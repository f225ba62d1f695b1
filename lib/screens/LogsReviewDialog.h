#pragma once

#include "screens/kit/DsDialog.h"

#include <QFuture>
#include <QWidget>
#include <optional>

class QLabel;
class QPlainTextEdit;

namespace varnel {

class SecondaryPillButton;
class PrimaryPillButton;

// The text a report will carry, in an editable monospace field, with the
// masking of e-mail addresses and phone numbers; "Done" gives the field's
// text, "Cancel" none.
class LogsReviewDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 640;
    static constexpr int kMaxHeight = 640;

    LogsReviewDialog(const QString& text, bool russian, DsDialogClose close, QWidget* parent = nullptr);

    QPlainTextEdit* field() const { return field_; }
    QString statusText() const;
    // "Find and mask contacts".
    void maskContacts();
    void done();
    void cancel();
    // "Masked: email — 2, phone — 1" / "No contacts found", in the language.
    static QString maskedStatus(int emails, int phones, bool russian);

private:
    DsDialogClose close_;
    bool russian_;
    QPlainTextEdit* field_;
    QLabel* status_;
};

// Opens the review over the context's window; gives the edited text, or
// none when it was cancelled or dismissed.
QFuture<std::optional<QString>> showLogsReviewDialog(QWidget* context, const QString& text);

}  // namespace varnel

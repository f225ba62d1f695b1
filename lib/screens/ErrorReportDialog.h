#pragma once

#include "core/startup/CoTask.h"
#include "screens/FeedbackDialogServices.h"
#include "screens/kit/DsDialog.h"
#include "updates/FeedbackReport.h"

#include <QWidget>
#include <optional>

class QLabel;
class QPlainTextEdit;

namespace varnel {

class PrimaryPillButton;
class ProgressRing;
class SecondaryPillButton;

// Offers to send a crash report for an intercepted error: the error in a
// monospace box (its first 200 characters), an optional note of what the
// user was doing, "Review logs", "Skip" and "Send report". The report is
// built once and kept; a successful send closes the dialog 2 s later.
class ErrorReportDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 480;
    static constexpr int kPreviewChars = 200;

    ErrorReportDialog(QString error, QString stack, FeedbackDialogServices services, bool russian,
                      DsDialogClose close, QWidget* parent = nullptr);

    // Modal over the context's window, not closed by a click outside.
    static QFuture<QVariant> show(QWidget* context, const QString& error, const QString& stack,
                                  FeedbackDialogServices services);
    // The first 200 characters and "..." when the text is longer.
    static QString preview(const QString& error);

    QString shownError() const;
    QPlainTextEdit* messageField() const { return message_; }
    QString statusText() const;
    bool isSending() const { return sending_; }
    const std::optional<QString>& editedLogs() const { return edited_; }

    CoTask reviewLogs();
    CoTask sendReport();
    void skip();

private:
    QFuture<FeedbackReport> ensureReport();
    void setSending(bool sending);
    void setStatus(const QString& text);

    QString error_;
    QString stack_;
    FeedbackDialogServices services_;
    bool russian_;
    DsDialogClose close_;
    std::optional<FeedbackReport> report_;
    std::optional<QString> edited_;
    bool sending_ = false;
    QLabel* errorBox_;
    QPlainTextEdit* message_;
    QLabel* status_;
    SecondaryPillButton* review_;
    SecondaryPillButton* skip_;
    PrimaryPillButton* send_;
    ProgressRing* sendingRing_;
};

}  // namespace varnel

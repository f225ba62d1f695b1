#pragma once

#include "core/startup/CoTask.h"
#include "screens/FeedbackDialogServices.h"
#include "screens/kit/DsDialog.h"
#include "updates/FeedbackReport.h"

#include <QMap>
#include <QWidget>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace varnel {

class PrimaryPillButton;
class ProgressRing;
class SecondaryPillButton;

// The feedback form of the settings: a type chip, the message, an optional
// reply address, the choice to attach logs and system information (with
// "Review logs" while it is on), "Cancel" and "Send". Closes giving true
// 2 s after a successful send, false on "Cancel"; a click outside gives
// nothing.
class FeedbackForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 480;

    FeedbackForm(FeedbackDialogServices services, bool russian, DsDialogClose close, QWidget* parent = nullptr);

    static QFuture<QVariant> show(QWidget* context, FeedbackDialogServices services);
    // Empty (after trimming), or one "@" with a dot after it and no blanks.
    static bool emailLooksValid(const QString& email);

    // As tall as the whole form; the dialog caps it and the form scrolls.
    QSize sizeHint() const override;

    bool canSend() const;
    FeedbackType selectedType() const { return type_; }
    void selectType(FeedbackType type);
    bool attach() const { return attach_; }
    void setAttach(bool attach);
    bool isSending() const { return sending_; }
    QString statusText() const;
    QColor statusColor() const { return statusColor_; }
    const std::optional<QString>& editedLogs() const { return edited_; }

    QPlainTextEdit* messageField() const { return message_; }
    QLineEdit* emailField() const { return email_; }
    QLabel* emailHint() const { return emailHint_; }
    QCheckBox* attachBox() const { return attachBox_; }
    QLabel* attachNote() const { return note_; }
    SecondaryPillButton* reviewButton() const { return review_; }
    PrimaryPillButton* sendButton() const { return send_; }
    SecondaryPillButton* cancelButton() const { return cancel_; }

    CoTask reviewLogs();
    CoTask send();
    void cancel();

private:
    QFuture<FeedbackReport> ensureReport();
    void refresh();
    void setStatus(const QString& text, const QColor& color);

    FeedbackDialogServices services_;
    bool russian_;
    DsDialogClose close_;
    FeedbackType type_ = FeedbackType::generalFeedback;
    bool attach_ = true;
    bool sending_ = false;
    std::optional<FeedbackReport> report_;
    bool reportAttach_ = true;
    std::optional<QString> edited_;
    QColor statusColor_;
    QWidget* body_;
    QMap<FeedbackType, QPushButton*> chips_;
    QPlainTextEdit* message_;
    QLineEdit* email_;
    QLabel* emailHint_;
    QWidget* attachRow_;
    QCheckBox* attachBox_;
    QLabel* note_;
    SecondaryPillButton* review_;
    QLabel* status_;
    SecondaryPillButton* cancel_;
    PrimaryPillButton* send_;
    ProgressRing* sendingRing_;
};

}  // namespace varnel

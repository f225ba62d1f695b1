/*
 * Builds the crash report dialog and carries a report from the intercepted error to the sender.
 * Review and send both get their report from ensureReport, which keeps the first one built; edited
 * logs and the current note are laid over it only at send time. The work runs in coroutines that
 * can outlive the widget, so they hold a QPointer to the dialog and test it after a co_await
 * before touching members. The dialog ends through close_, with true after a successful send and
 * false on skip.
 */
#include "screens/ErrorReportDialog.h"

#include "core/Errors.h"
#include "screens/LogsReviewDialog.h"
#include "screens/ReportDialogParts.h"
#include "screens/kit/ElidedLines.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/kit/PrimaryPillButton.h"
#include "screens/kit/ProgressRing.h"
#include "screens/kit/SecondaryPillButton.h"
#include "updates/FeedbackArchiveBuilder.h"
#include "updates/FeedbackReportBuilder.h"
#include "updates/FeedbackSender.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace varnel {

namespace {
// The error text in at most four lines of its width, the last elided.
class ErrorReportTextBox : public QLabel {
public:
    // Keeps the full text, because each relayout cuts it afresh: a box that grows wider can show
    // words that were elided before. The layout for 400 px gives it a sensible height until the
    // first resize brings the real width.
    ErrorReportTextBox(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text)) {
        setObjectName(QStringLiteral("error-report-error"));
        setFont(ReportDialogParts::monospace(12));
        setStyleSheet(QStringLiteral("color: #FF8A80; background: rgba(255,69,58,0.10); border-radius: 8px;"
                                     " padding: 8px;"));
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setMinimumWidth(120);
        relayout(400);
    }
    QSize sizeHint() const override { return {QLabel::sizeHint().width(), heightForLines()}; }

protected:
    // The 16 px are the style sheet's 8 px padding on the left and right. Relayout changes only
    // the height and works only from the width, so the resize it may cause gives the same lines
    // and height and the chain stops.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        relayout(event->size().width() - 16);
    }

private:
    // At least one line is counted, so an empty text keeps a visible box. The 18 px are 8 px
    // padding above and below plus 2 to spare: with a line spacing of 15, three lines give 15 * 3
    // + 18 = 63.
    int heightForLines() const { return fontMetrics().lineSpacing() * std::max<int>(1, lines_) + 18; }
    // The floor of 40 px keeps the line breaking from getting a tiny or negative width, such as
    // the -16 of a box resized to zero. lines_ has to be set before the height is computed from
    // it.
    void relayout(int width) {
        const QStringList lines = elidedLines(full_, font(), std::max(40, width), 4);
        lines_ = static_cast<int>(lines.size());
        setText(lines.join(u'\n'));
        setFixedHeight(heightForLines());
    }

    QString full_;
    int lines_ = 1;
};
}  // namespace

// The language is chosen once, here, and the texts stay in it as long as the dialog is open.
ErrorReportDialog::ErrorReportDialog(QString error, QString stack, FeedbackDialogServices services, bool russian,
                                     DsDialogClose close, QWidget* parent)
    : QWidget(parent), error_(std::move(error)), stack_(std::move(stack)), services_(std::move(services)),
      russian_(russian), close_(std::move(close)) {
    setObjectName(QStringLiteral("error-report-dialog"));
    // The dialogs hang below the top-level window, whose locale may not be
    // the frame's: what opens from here asks this one.
    setLocale(QLocale(russian_ ? QLocale::Russian : QLocale::English));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(10);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("error-report-icon"));
    icon->setPixmap(MaterialIcons::pixmap(MaterialIcons::warning, 28, kit::amber(), devicePixelRatioF()));
    icon->setFixedSize(32, 32);
    head->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->addWidget(ReportDialogParts::title(russian_ ? QStringLiteral("Произошла ошибка")
                                                       : QStringLiteral("An error occurred"),
                                              QStringLiteral("error-report-title"), this));
    texts->addWidget(ReportDialogParts::line(
        russian_ ? QStringLiteral("Отправьте отчёт — это поможет исправить проблему")
                 : QStringLiteral("Send a report — it helps fix the problem"),
        QStringLiteral("error-report-line"), this));
    head->addLayout(texts, 1);
    column->addLayout(head);
    // Only the box gets the shortened text; error_ stays whole for the report.
    errorBox_ = new ErrorReportTextBox(preview(error_), this);
    column->addWidget(errorBox_);
    message_ = ReportDialogParts::textField(russian_ ? QStringLiteral("Что вы делали? (необязательно)")
                                                     : QStringLiteral("What were you doing? (optional)"),
                                            2, QStringLiteral("error-report-message"), this);
    column->addWidget(message_);
    review_ = ReportDialogParts::reviewButton(russian_, [this] { reviewLogs(); }, QStringLiteral("error-report-review"), this);
    column->addWidget(review_, 0, Qt::AlignLeft);
    status_ = ReportDialogParts::status(QStringLiteral("error-report-status"), this);
    column->addWidget(status_);
    skip_ = new SecondaryPillButton(russian_ ? QStringLiteral("Пропустить") : QStringLiteral("Skip"),
                                    [this] { skip(); }, std::nullopt, this);
    skip_->setObjectName(QStringLiteral("error-report-skip"));
    sendingRing_ = ReportDialogParts::sendingRing(services_.uiClock(), QStringLiteral("error-report-sending"), this);
    send_ = new PrimaryPillButton(russian_ ? QStringLiteral("Отправить отчёт") : QStringLiteral("Send report"),
                                  [this] { sendReport(); }, MaterialIcons::arrowForward, false, this);
    send_->setObjectName(QStringLiteral("error-report-send"));
    column->addLayout(ReportDialogParts::actionRow(skip_, sendingRing_, send_));
}

// Counts UTF-16 units: a text of 200 comes back unchanged, one of 201 as its first 200 and the
// dots, 203 in all.
QString ErrorReportDialog::preview(const QString& error) {
    return error.size() > kPreviewChars ? error.left(kPreviewChars) + QStringLiteral("...") : error;
}

QString ErrorReportDialog::shownError() const { return errorBox_->text(); }

QString ErrorReportDialog::statusText() const { return status_->text(); }

void ErrorReportDialog::setStatus(const QString& text) {
    ReportDialogParts::setStatus(status_, text, kit::secondaryText());
}

// Keeps the flag and the controls in step, so sending_ should change only through here. Send loses
// its handler while sending and gets it back afterwards, which lets the user retry after a
// failure.
void ErrorReportDialog::setSending(bool sending) {
    sending_ = sending;
    review_->setEnabled(!sending);
    skip_->setEnabled(!sending);
    send_->setOnPressed(sending ? std::function<void()>() : [this] { sendReport(); });
    sendingRing_->setVisible(sending);
}

// The note passed here is the one typed at the moment of building. Later changes don't rebuild the
// report; sendReport passes the current note to withEdits instead.
QFuture<FeedbackReport> ErrorReportDialog::ensureReport() {
    if (report_) return readyFuture(*report_);
    QPointer<ErrorReportDialog> self(this);
    return services_.reports
        ->createReport(FeedbackType::crashReport, message_->toPlainText().trimmed(), error_, stack_, true)
        .then(this, [self](FeedbackReport report) {
            // Two builds can overlap when review and send both start before a report is kept. The
            // first to finish wins, and the later one returns that kept report, so both callers
            // work on the same one.
            if (self && !self->report_) self->report_ = report;
            return self && self->report_ ? *self->report_ : report;
        });
}

CoTask ErrorReportDialog::reviewLogs() {
    QPointer<ErrorReportDialog> self(this);
    try {
        // Earlier edits are passed in again, so a second review can start from them. The future is
        // a named local for the compiler reason given in FeedbackForm::send.
        QFuture<std::optional<QString>> reviewing = ReportDialogParts::reviewLogs(this, ensureReport(), edited_).future();
        const std::optional<QString> reviewed = co_await reviewing;
        // A review that ends without a value leaves the earlier edits as they were.
        if (self && reviewed) edited_ = reviewed;
    } catch (const std::exception& e) {
        if (self) setStatus(ReportDialogParts::errorText(errorText(e), russian_));
    }
}

CoTask ErrorReportDialog::sendReport() {
    // Guards calls that don't come through the button, whose handler is already gone while
    // sending.
    if (sending_) co_return;
    QPointer<ErrorReportDialog> self(this);
    setSending(true);
    setStatus(QString());
    try {
        QFuture<FeedbackReport> building = ensureReport();
        const FeedbackReport base = co_await building;
        if (!self) co_return;
        // Reads the note again, since the report may date from an earlier log review: a note typed
        // after that review still goes out.
        const FeedbackReport report =
            base.withEdits(edited_, FeedbackType::crashReport, message_->toPlainText().trimmed());
        const QByteArray zip = services_.archives->buildZip(report);
        // No reporter is passed, as this dialog doesn't ask for a reply address.
        QFuture<FeedbackSendResult> sending = services_.sender->send(zip, report, std::nullopt);
        const FeedbackSendResult result = co_await sending;
        if (!self) co_return;
        // Comes before the result is shown, so for every outcome the controls work again and a
        // failed send can be repeated with the kept report.
        setSending(false);
        switch (result.status) {
        case FeedbackSendStatus::error: {
            QString text = result.message.value_or(russian_ ? QStringLiteral("Не удалось отправить")
                                                            : QStringLiteral("Failed to send"));
            // A failed send may still have left a file on disk; its path is added only when the
            // sender reports one.
            if (result.savedPath) {
                text += (russian_ ? QStringLiteral("\nСохранено локально: ") : QStringLiteral("\nSaved locally: ")) +
                        *result.savedPath;
            }
            ReportDialogParts::setStatus(status_, text, kit::danger());
            break;
        }
        case FeedbackSendStatus::offlineSaved:
            ReportDialogParts::setStatus(
                status_,
                (russian_ ? QStringLiteral("Нет связи. Отчёт сохранён локально:\n")
                          : QStringLiteral("No connection. Report saved locally:\n")) +
                    result.savedPath.value_or(QString()),
                kit::amber());
            break;
        case FeedbackSendStatus::sent:
            ReportDialogParts::setStatus(
                status_, russian_ ? QStringLiteral("Спасибо! Отчёт отправлен.") : QStringLiteral("Thanks! Report sent."),
                kit::success());
            // Leaves the thanks readable for 2000 ms on the dialogs' clock. Skip is enabled again
            // by now, so the dialog may be gone when the wait ends, hence the check before close_.
            QFuture<void> closing = services_.uiClock().after(2000);
            co_await closing;
            if (self) close_(true);
            break;
        }
    } catch (const std::exception& e) {
        // An exception can arrive after the dialog is deleted, so self is tested before any member
        // is used. It also covers a throw from buildZip.
        if (!self) co_return;
        setSending(false);
        ReportDialogParts::setStatus(status_, ReportDialogParts::errorText(errorText(e), russian_), kit::danger());
    }
}

void ErrorReportDialog::skip() { close_(false); }

// Without a context the dialog is in English. The factory lambda copies its values, so the shared
// services and texts stay valid whenever it is called.
QFuture<QVariant> ErrorReportDialog::show(QWidget* context, const QString& error, const QString& stack,
                                          FeedbackDialogServices services) {
    const bool russian = context && KitPainter::isRussian(context);
    return showDsDialog(
        context,
        [=](const DsDialogClose& close) { return new ErrorReportDialog(error, stack, services, russian, close); },
        kMaxWidth, false);
}

}  // namespace varnel

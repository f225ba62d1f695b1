/*
 * Builds the feedback form and sends what the user writes, with or without logs. The chips, fields
 * and attach box change a few members (type_, attach_, sending_), and refresh then derives the
 * state of the controls from them. Sending gets a report from ensureReport, lays the current type,
 * message and edited logs over it, packs it and hands it to the sender. The coroutines may outlive
 * the form, so they test a QPointer after a co_await before using members. The form ends through
 * close_, with true once sent and false on cancel.
 */
#include "screens/FeedbackForm.h"

#include "core/Errors.h"
#include "screens/LogsReviewDialog.h"
#include "screens/ReportDialogParts.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/PrimaryPillButton.h"
#include "screens/kit/ProgressRing.h"
#include "screens/kit/SecondaryPillButton.h"
#include "screens/theme/TextStyle.h"
#include "updates/DetectorPattern.h"
#include "updates/FeedbackArchiveBuilder.h"
#include "updates/FeedbackReportBuilder.h"
#include "updates/FeedbackSender.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varnel {

namespace {
// The attach row: a click anywhere on it switches the choice.
class FeedbackAttachRow : public QWidget {
public:
    FeedbackAttachRow(QCheckBox* box, QWidget* parent) : QWidget(parent), box_(box) {
        setObjectName(QStringLiteral("feedback-attach-row"));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Uses click() and not a member of the form, so the row takes the same path as the box itself:
    // toggled, then setAttach, then refresh.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && isEnabled()) box_->click();
    }

private:
    QCheckBox* box_;
};

// The checked rule is what marks the chosen type, so the chips have to be checkable for it to
// apply.
QString chipStyle() {
    return QStringLiteral(
        "QPushButton { color: #9CA3AF; background: transparent; border: 1px solid rgba(255,255,255,0.15);"
        " border-radius: 16px; padding: 6px 14px; }"
        "QPushButton:checked { color: white; background: rgba(91,141,239,0.30); border-color: #5B8DEF; }");
}
}  // namespace

// Texts are chosen once for the given language. The widgets must all exist before the first
// refresh, which the selectType call at the end triggers.
FeedbackForm::FeedbackForm(FeedbackDialogServices services, bool russian, DsDialogClose close, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), russian_(russian), close_(std::move(close)) {
    setObjectName(QStringLiteral("feedback-form"));
    // The dialogs hang below the top-level window, whose locale may not be
    // the frame's: what opens from here asks this one.
    setLocale(QLocale(russian_ ? QLocale::Russian : QLocale::English));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("feedback-form-scroll"));
    // Lets the body follow the viewport's width, so long labels wrap and only vertical scrolling
    // is needed, which is why the horizontal bar can be off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from the dialog straight to its controls.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; border: none; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 12px 2px 12px 0; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,0.18); border-radius: 3px; min-height: 32px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("feedback-form-body"));
    // The id selector keeps the transparent background on the body alone; a rule without a
    // selector would pass down to the fields and buttons inside it.
    body->setStyleSheet(QStringLiteral("#feedback-form-body { background: transparent; }"));
    scroll->setWidget(body);
    body_ = body;
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(10);
    column->addWidget(ReportDialogParts::title(russian_ ? QStringLiteral("Обратная связь") : QStringLiteral("Feedback"),
                                               QStringLiteral("feedback-title"), body));
    column->addWidget(ReportDialogParts::line(russian_ ? QStringLiteral("Ваш отзыв поможет улучшить приложение")
                                                       : QStringLiteral("Your feedback helps improve the app"),
                                              QStringLiteral("feedback-line"), body));

    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    // The order here is the order of the chips on screen. The enum value also names each chip's
    // object, so a renamed enumerator changes that name.
    const std::pair<FeedbackType, QString> chipTexts[] = {
        {FeedbackType::generalFeedback, russian_ ? QStringLiteral("Отзыв") : QStringLiteral("Feedback")},
        {FeedbackType::bugReport, russian_ ? QStringLiteral("Ошибка") : QStringLiteral("Bug")},
        {FeedbackType::featureRequest, russian_ ? QStringLiteral("Предложение") : QStringLiteral("Feature request")},
    };
    for (const auto& [type, text] : chipTexts) {
        auto* chip = new QPushButton(text, body);
        chip->setObjectName(QStringLiteral("feedback-chip-") + enumName(type));
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(chipStyle());
        chip->setFont(TextStyle::of(13, 500, Qt::white).font());
        // The init-capture copies the value, because C++17 doesn't let a lambda capture a
        // structured binding by its plain name.
        connect(chip, &QPushButton::clicked, this, [this, type = type] { selectType(type); });
        chips_.insert(type, chip);
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    column->addLayout(chips);

    message_ = ReportDialogParts::textField(russian_ ? QStringLiteral("Опишите проблему или предложение...")
                                                     : QStringLiteral("Describe the problem or suggestion..."),
                                            5, QStringLiteral("feedback-message"), body);
    // Each edit runs refresh, as the third character typed can make the message sendable and a
    // deletion can undo that.
    connect(message_, &QPlainTextEdit::textChanged, this, &FeedbackForm::refresh);
    column->addWidget(message_);
    email_ = new QLineEdit(body);
    email_->setObjectName(QStringLiteral("feedback-email"));
    email_->setPlaceholderText(russian_ ? QStringLiteral("Email для ответа (необязательно)")
                                        : QStringLiteral("Email for a reply (optional)"));
    email_->setFont(TextStyle::of(14, 400, Qt::white).font());
    email_->setStyleSheet(ReportDialogParts::fieldStyle());
    connect(email_, &QLineEdit::textChanged, this, &FeedbackForm::refresh);
    column->addWidget(email_);
    emailHint_ = new QLabel(russian_ ? QStringLiteral("Проверьте email — похоже на опечатку")
                                     : QStringLiteral("Check your email — it looks like a typo"),
                            body);
    emailHint_->setObjectName(QStringLiteral("feedback-email-hint"));
    emailHint_->setStyleSheet(QStringLiteral("color: #FF453A; background: transparent;"));
    emailHint_->setFont(TextStyle::of(12, 400, kit::danger()).font());
    emailHint_->hide();
    column->addWidget(emailHint_);

    attachBox_ = new QCheckBox(body);
    attachBox_->setObjectName(QStringLiteral("feedback-attach"));
    // Checked before the signal is connected. The other way round, setAttach would run refresh
    // while note_, review_ and send_ aren't made yet.
    attachBox_->setChecked(true);
    connect(attachBox_, &QCheckBox::toggled, this, &FeedbackForm::setAttach);
    attachRow_ = new FeedbackAttachRow(attachBox_, body);
    auto* attachLayout = new QHBoxLayout(attachRow_);
    attachLayout->setContentsMargins(0, 4, 0, 4);
    attachLayout->addWidget(attachBox_, 0, Qt::AlignTop);
    auto* attachText = new QLabel(
        russian_ ? QStringLiteral("Приложить логи и системную информацию — помогает быстрее найти и починить баг.")
                 : QStringLiteral("Attach logs and system info — helps find and fix the bug faster."),
        attachRow_);
    attachText->setObjectName(QStringLiteral("feedback-attach-text"));
    attachText->setWordWrap(true);
    attachText->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    attachText->setFont(TextStyle::of(13, 400, Qt::white).font());
    // A click on the text falls through to the row, whose release handler switches the box.
    attachText->setAttribute(Qt::WA_TransparentForMouseEvents);
    attachLayout->addWidget(attachText, 1);
    column->addWidget(attachRow_);
    // Starts empty; refresh fills in the text that fits the attach choice.
    note_ = ReportDialogParts::line(QString(), QStringLiteral("feedback-attach-note"), body);
    column->addWidget(note_);
    review_ = ReportDialogParts::reviewButton(russian_, [this] { reviewLogs(); }, QStringLiteral("feedback-review"), body);
    column->addWidget(review_, 0, Qt::AlignLeft);
    status_ = ReportDialogParts::status(QStringLiteral("feedback-status"), body);
    column->addWidget(status_);

    cancel_ = new SecondaryPillButton(russian_ ? QStringLiteral("Отмена") : QStringLiteral("Cancel"),
                                      [this] { cancel(); }, std::nullopt, body);
    cancel_->setObjectName(QStringLiteral("feedback-cancel"));
    sendingRing_ = ReportDialogParts::sendingRing(services_.uiClock(), QStringLiteral("feedback-sending"), body);
    // Starts without a handler, since an empty message can't be sent; refresh installs one when
    // canSend allows it.
    send_ = new PrimaryPillButton(russian_ ? QStringLiteral("Отправить") : QStringLiteral("Send"), {}, std::nullopt,
                                  false, body);
    send_->setObjectName(QStringLiteral("feedback-send"));
    column->addLayout(ReportDialogParts::actionRow(cancel_, sendingRing_, send_));
    // Must stay last: it sets the starting type and runs the first refresh, which touches nearly
    // every widget made above.
    selectType(FeedbackType::generalFeedback);
}

// Asks the body for its height, because a QScrollArea limits its own size hint and a long form
// would open needlessly small. The 4 px are a little room to spare.
QSize FeedbackForm::sizeHint() const { return {kMaxWidth, body_->sizeHint().height() + 4}; }

bool FeedbackForm::emailLooksValid(const QString& email) {
    static const DetectorPattern shape(QStringLiteral(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)"));
    const QString trimmed = email.trimmed();
    return trimmed.isEmpty() || shape.matchAt(trimmed, 0).hasMatch();
}

// Blanks around the message don't count: "bug" is long enough with 3, while " ok " has only 2. A
// mistyped address blocks sending instead of being dropped.
bool FeedbackForm::canSend() const {
    return message_->toPlainText().trimmed().size() >= 3 && emailLooksValid(email_->text());
}

void FeedbackForm::selectType(FeedbackType type) {
    type_ = type;
    refresh();
}

// Serves both the box's toggled signal and direct calls. A direct call that differs from the box
// makes it emit toggled and enter here once more; by then the box agrees, so the recursion ends
// after that one step and the outer call sets the same value again.
void FeedbackForm::setAttach(bool attach) {
    if (attachBox_->isChecked() != attach) attachBox_->setChecked(attach);
    attach_ = attach;
    refresh();
}

QString FeedbackForm::statusText() const { return status_->text(); }

// Remembers the color so that send can clear the text without choosing a new one.
void FeedbackForm::setStatus(const QString& text, const QColor& color) {
    statusColor_ = color;
    ReportDialogParts::setStatus(status_, text, color);
}

// The one place that turns the form's state into what the controls show, so call it after changing
// type_, attach_ or sending_. It writes to neither the message nor the address field, so their
// change signals can't loop back into it.
void FeedbackForm::refresh() {
    for (auto it = chips_.cbegin(); it != chips_.cend(); ++it) {
        // A click on a checkable chip flips it by itself. Setting each one from type_ keeps
        // exactly one chosen, even when the chosen chip is clicked again. It emits no clicked
        // signal, so selectType isn't entered again.
        it.value()->setChecked(it.key() == type_);
        it.value()->setEnabled(!sending_);
    }
    emailHint_->setVisible(!emailLooksValid(email_->text()));
    note_->setText(attach_ ? (russian_ ? QStringLiteral("Данные уходят разработчику; обезличенный баг может попасть в "
                                                        "публичный трекер. Email — только для ответа, не публикуется.")
                                       : QStringLiteral("Data goes to the developer; an anonymized bug may end up in a "
                                                        "public tracker. Email is used only for a reply and isn't "
                                                        "published."))
                           : (russian_ ? QStringLiteral("Будет отправлено только ваше сообщение, без логов и системной "
                                                        "информации. Email — только для ответа.")
                                       : QStringLiteral("Only your message will be sent, without logs or system "
                                                        "information. Email is used only for a reply.")));
    // Without attachments there are no logs to look at, so the button goes away rather than being
    // disabled.
    review_->setVisible(attach_);
    review_->setEnabled(!sending_);
    attachBox_->setEnabled(!sending_);
    attachRow_->setEnabled(!sending_);
    cancel_->setEnabled(!sending_);
    // An empty function takes the handler away while a send is running or the input isn't ready.
    // The message and address fields stay editable during a send.
    send_->setOnPressed(!sending_ && canSend() ? std::function<void()>([this] { send(); }) : std::function<void()>());
    sendingRing_->setVisible(sending_);
}

// The kept report is tied to the attach choice it was built with. Type and message aren't part of
// that test, since send passes the current ones to withEdits.
QFuture<FeedbackReport> FeedbackForm::ensureReport() {
    // A report built with logs during a review isn't reused once the box is cleared: reportAttach_
    // is true and attach_ false, so a new one is built without them.
    if (report_ && reportAttach_ == attach_) return readyFuture(*report_);
    QPointer<FeedbackForm> self(this);
    // Copied, since attach_ may change before the report is ready.
    const bool attach = attach_;
    return services_.reports
        ->createReport(type_, message_->toPlainText().trimmed(), std::nullopt, std::nullopt, attach)
        .then(this, [self, attach](FeedbackReport report) {
            // If the choice changed during the build, the caller still gets its report but it
            // isn't kept. report_ and reportAttach_ are set together, or the test above would
            // compare against the wrong choice.
            if (self && self->attach_ == attach) {
                self->report_ = report;
                self->reportAttach_ = attach;
            }
            return report;
        });
}

CoTask FeedbackForm::reviewLogs() {
    QPointer<FeedbackForm> self(this);
    try {
        QFuture<std::optional<QString>> reviewing = ReportDialogParts::reviewLogs(this, ensureReport(), edited_).future();
        const std::optional<QString> reviewed = co_await reviewing;
        // Ending the review without a value keeps the edits made before.
        if (self && reviewed) edited_ = reviewed;
    } catch (const std::exception& e) {
        if (self) setStatus(ReportDialogParts::errorText(errorText(e), russian_), kit::danger());
    }
}

CoTask FeedbackForm::send() {
    // Repeats the button's conditions, as a direct call doesn't pass through refresh.
    if (sending_ || !canSend()) co_return;
    QPointer<FeedbackForm> self(this);
    // Set before the first co_await, so a second call during the build returns at the test above.
    sending_ = true;
    setStatus(QString(), statusColor_);
    refresh();
    try {
        QFuture<FeedbackReport> building = ensureReport();
        const FeedbackReport base = co_await building;
        if (!self) co_return;
        // Edited logs go along only while attaching is on. edited_ itself is kept, so they return
        // if the user ticks the box again. The message is read after the build, so words typed
        // meanwhile are included.
        const FeedbackReport report = base.withEdits(attach_ ? edited_ : std::nullopt, type_,
                                                     message_->toPlainText().trimmed());
        const QByteArray zip = services_.archives->buildZip(report);
        // Named before the co_await: GCC 12 destroys a temporary made inside
        // a co_await expression twice.
        const QString email = email_->text().trimmed();
        // A blank address becomes no reporter at all, not an empty string.
        std::optional<QString> reporter;
        if (!email.isEmpty()) reporter = email;
        QFuture<FeedbackSendResult> sending = services_.sender->send(zip, report, reporter);
        const FeedbackSendResult result = co_await sending;
        if (!self) co_return;
        // Cleared for every outcome before the result is shown, so the form can be used again and
        // a failed send repeated.
        sending_ = false;
        refresh();
        switch (result.status) {
        case FeedbackSendStatus::error: {
            QString text = result.message.value_or(russian_ ? QStringLiteral("Не удалось отправить")
                                                            : QStringLiteral("Failed to send"));
            // The path is added only when the sender reports a saved file.
            if (result.savedPath) {
                text += (russian_ ? QStringLiteral("\nОтчёт сохранён локально: ")
                                  : QStringLiteral("\nReport saved locally: ")) +
                        *result.savedPath;
            }
            setStatus(text, kit::danger());
            break;
        }
        case FeedbackSendStatus::offlineSaved: {
            const QString path = result.savedPath.value_or(QString());
            setStatus(russian_ ? QStringLiteral("Нет связи с сервером. Отчёт сохранён локально:\n") + path +
                                     QStringLiteral("\nПуть скопирован в буфер — отправьте файл нам или повторите позже.")
                               : QStringLiteral("No connection to the server. Report saved locally:\n") + path +
                                     QStringLiteral("\nThe path was copied to the clipboard — send us the file or try "
                                                    "again later."),
                      kit::amber());
            break;
        }
        case FeedbackSendStatus::sent: {
            QString text = russian_ ? QStringLiteral("Спасибо! Отзыв отправлен.") : QStringLiteral("Thanks! Feedback sent.");
            // The reference line appears only when the reply carries a reference.
            if (result.reference) {
                text += (russian_ ? QStringLiteral("\nНомер обращения: ") : QStringLiteral("\nReference number: ")) +
                        *result.reference;
            }
            setStatus(text, kit::success());
            // Keeps the thanks on screen for 2000 ms. Cancel works again during this time, so the
            // form may be gone when the wait ends.
            QFuture<void> closing = services_.uiClock().after(2000);
            co_await closing;
            if (self) close_(true);
            break;
        }
        }
    } catch (const std::exception& e) {
        // The QPointer lives in the coroutine's frame and can be tested even when the form is
        // gone. sending_ has to be reset here too, or a throw would leave the controls disabled.
        if (!self) co_return;
        sending_ = false;
        refresh();
        setStatus(ReportDialogParts::errorText(errorText(e), russian_), kit::danger());
    }
}

void FeedbackForm::cancel() { close_(false); }

// Falls back to English without a context. It passes true where ErrorReportDialog, which a click
// outside doesn't close, passes false.
QFuture<QVariant> FeedbackForm::show(QWidget* context, FeedbackDialogServices services) {
    const bool russian = context && KitPainter::isRussian(context);
    return showDsDialog(
        context, [=](const DsDialogClose& close) { return new FeedbackForm(services, russian, close); }, kMaxWidth,
        true);
}

}  // namespace varnel

/*
 * Builds a styled card of two labels and a button, and sends the button's click to a form opener
 * shared by the whole process. The opener is installed from outside through a static setter, so
 * the card needs to know nothing about the form. Whether one is set decides the button's
 * visibility when the card is built, while the opener itself is looked up at each click. The texts
 * are filled by one method, used at construction and again on language changes.
 */
#include "screens/settings/FeedbackSection.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/PrimaryPillButton.h"
#include "screens/theme/TextStyle.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace varnel {

namespace {
constexpr char32_t kFeedbackIcon = 0xE87F;

// A function-local static is created on first use, so the opener can be set at any point of
// startup, whatever the order of static initialization.
FeedbackSection::FormOpener& openerSlot() {
    static FeedbackSection::FormOpener opener;
    return opener;
}
}  // namespace

void FeedbackSection::setFormOpener(FormOpener opener) { openerSlot() = std::move(opener); }

bool FeedbackSection::hasFormOpener() { return static_cast<bool>(openerSlot()); }

FeedbackSection::FeedbackSection(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("feedback-section"));
    // A QWidget subclass paints a style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    // The id selector limits the border and background to the card; a bare rule would cascade to
    // the labels inside it.
    setStyleSheet(QStringLiteral("#feedback-section { background: rgba(20,20,22,0.60); border: 1px solid "
                                 "rgba(255,255,255,0.08); border-radius: 16px; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 8);
    column->setSpacing(6);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("feedback-section-title"));
    title_->setFont(TextStyle::of(15, 600, Qt::white).font());
    title_->setStyleSheet(QStringLiteral("color: white; background: transparent; border: none;"));
    column->addWidget(title_);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("feedback-section-text"));
    text_->setWordWrap(true);
    text_->setFont(TextStyle::of(13, 400, kit::secondaryText()).font());
    text_->setStyleSheet(QStringLiteral("color: #9CA3AF; background: transparent; border: none;"));
    column->addWidget(text_);
    report_ = new PrimaryPillButton(QString(), [this] {
        // Looked up at click time, so an opener replaced after construction is the one used, and
        // an emptied one makes the click do nothing.
        if (const FormOpener& open = openerSlot()) open(this);
    }, kFeedbackIcon, true, this);
    report_->setObjectName(QStringLiteral("feedback-section-report"));
    // Read once here: the opener has to be set before the card is built for the button to show.
    report_->setVisible(hasFormOpener());
    column->addWidget(report_);
    // Comes last because it writes to both labels and the button.
    retranslate();
}

void FeedbackSection::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) retranslate();
}

void FeedbackSection::retranslate() {
    const bool russian = KitPainter::isRussian(this);
    title_->setText(russian ? QStringLiteral("Помогите улучшить приложение") : QStringLiteral("Help improve the app"));
    text_->setText(russian ? QStringLiteral("Баг или отзыв — отправьте напрямую разработчику. Идея — предложите и "
                                            "проголосуйте на публичной доске.")
                           : QStringLiteral("Bug or feedback — send it straight to the developer. Idea — suggest and "
                                            "vote on the public board."));
    report_->setLabel(russian ? QStringLiteral("Сообщить об ошибке / отзыв") : QStringLiteral("Report a bug / feedback"));
}

}  // namespace varnel

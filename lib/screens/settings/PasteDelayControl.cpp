/*
 * Lets the user pick a delay from a short list of uneven steps. The slider moves over list
 * indexes, so the stops are evenly spaced on screen while their values are not. setValue() brings
 * in a stored delay and places the slider at the nearest step; a move by the user reports that
 * step's milliseconds through onChange_. stored_ changes only through setValue(), and placing_
 * tells the two directions apart.
 */
#include "screens/settings/PasteDelayControl.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/settings/InfoTooltipIcon.h"
#include "screens/theme/TextStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <cstdlib>

namespace varnel {

// Kept in ascending order, so delays below the first or above the last step land on the matching
// end. The slider's range follows the list's size.
const QList<int>& PasteDelayControl::steps() {
    static const QList<int> values{0, 30, 60, 100, 150, 200, 300};
    return values;
}

int PasteDelayControl::positionFor(int ms) {
    const QList<int>& s = steps();
    int best = 0;
    for (int i = 1; i < s.size(); ++i) {
        // Computed in 64 bits, so an extreme int cannot overflow. The strict comparison gives a
        // tie to the smaller step: 80 is 20 away from both 60 and 100 and goes to 60.
        if (std::llabs(qint64(s[i]) - ms) < std::llabs(qint64(s[best]) - ms)) best = i;
    }
    return best;
}

PasteDelayControl::PasteDelayControl(std::function<void(int)> onChange, QWidget* parent)
    : QWidget(parent), onChange_(std::move(onChange)) {
    setObjectName(QStringLiteral("paste-delay-control"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 12);
    column->setSpacing(6);
    QHBoxLayout* line = InfoTooltipIcon::titledLine(this, title_, info_);
    value_ = new QLabel(this);
    value_->setObjectName(QStringLiteral("paste-delay-value"));
    value_->setFont(TextStyle::of(13, 600, kit::lightAccent()).font());
    value_->setStyleSheet(QStringLiteral("color: #8AB4F8; background: transparent;"));
    line->addWidget(value_);
    column->addLayout(line);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("paste-delay-slider"));
    slider_->setRange(0, static_cast<int>(steps().size()) - 1);
    slider_->setPageStep(1);
    slider_->setTickPosition(QSlider::TicksBelow);
    slider_->setTickInterval(1);
    column->addWidget(slider_);
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        // A position set from code must not be reported as the user's choice, or loading a delay
        // of 80 would send back 60.
        if (placing_) return;
        retranslate();
        if (onChange_) onChange_(steps().at(position));
    });
    // Comes last because it ends in retranslate(), which writes to the title, the help icon, the
    // value label and the slider.
    setValue(stored_);
}

void PasteDelayControl::setValue(int ms) {
    stored_ = ms;
    placing_ = true;
    slider_->setValue(positionFor(ms));
    placing_ = false;
    retranslate();
}

void PasteDelayControl::retranslate() {
    title_->setText(KitPainter::text(this, QStringLiteral("Paste delay"), QStringLiteral("Задержка вставки")));
    info_->setHelp(KitPainter::text(
        this,
        QStringLiteral("Pause before triggering paste — gives the window time to gain focus. Higher = more reliable, lower = faster."),
        QStringLiteral("Пауза перед нажатием вставки — даёт окну получить фокус. Больше = надёжнее, меньше = быстрее.")));
    const QString ms = KitPainter::text(this, QStringLiteral(" ms"), QStringLiteral(" мс"));
    // The label prints the stored delay exactly, while the tooltip and the accessible name give
    // the slider's step: after setValue(80) they read 80 ms and 60 ms.
    value_->setText(QString::number(stored_) + ms);
    const QString step = QString::number(steps().at(slider_->value())) + ms;
    slider_->setToolTip(step);
    slider_->setAccessibleName(title_->text() + u' ' + step);
}

void PasteDelayControl::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) retranslate();
}

}  // namespace varnel

/*
 * Shows a slider whose positions are indexes into a fixed list of minutes and passes the chosen
 * minutes to a callback. Each value change rewrites the labels, while the callback waits for the
 * end of a drag. The labels are also rewritten on a locale change, from the slider's current
 * position.
 */
#include "screens/kit/LlmIdleTimeoutField.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/theme/TextStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

namespace varnel {

const QList<int>& LlmIdleTimeoutField::choicesMinutes() {
    static const QList<int> choices{1, 2, 5, 10, 30};
    return choices;
}

int LlmIdleTimeoutField::positionFor(int idleTimeoutMinutes) {
    const qsizetype at = choicesMinutes().indexOf(idleTimeoutMinutes);
    // 10 gives position 3; 7 is not in the list and gives 2, which stands for 5 minutes.
    return at < 0 ? 2 : static_cast<int>(at);
}

LlmIdleTimeoutField::LlmIdleTimeoutField(int storedMinutes, std::function<void(int)> onCommit, QWidget* parent)
    : QWidget(parent), onCommit_(std::move(onCommit)) {
    setObjectName(QStringLiteral("llm-idle-timeout-field"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 12);
    column->setSpacing(6);
    auto* header = new QHBoxLayout;
    title_ = new QLabel(this);
    title_->setFont(TextStyle::of(14, 500, Qt::white).font());
    title_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    value_ = new QLabel(this);
    value_->setObjectName(QStringLiteral("llm-idle-timeout-value"));
    value_->setFont(TextStyle::of(13, 600, kit::lightAccent()).font());
    value_->setStyleSheet(QStringLiteral("color: #8AB4F8; background: transparent;"));
    header->addWidget(title_);
    header->addStretch(1);
    header->addWidget(value_);
    column->addLayout(header);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("llm-idle-timeout-slider"));
    // The range 0 to 4 matches the list's indexes, which keeps the lookup in minutes() within
    // bounds.
    slider_->setRange(0, static_cast<int>(choicesMinutes().size()) - 1);
    slider_->setPageStep(1);
    slider_->setTickPosition(QSlider::TicksBelow);
    slider_->setTickInterval(1);
    // Set before the signals are connected, so building the field does not call onCommit. A stored
    // 7 is therefore shown as 5 without being written back.
    slider_->setValue(positionFor(storedMinutes));
    column->addWidget(slider_);
    footer_ = new QLabel(this);
    footer_->setWordWrap(true);
    footer_->setFont(TextStyle::of(12, 400, kit::secondaryText()).font());
    footer_->setStyleSheet(QStringLiteral("color: #9CA3AF; background: transparent;"));
    column->addWidget(footer_);
    // The header follows every move; only a finished move is stored.
    connect(slider_, &QSlider::valueChanged, this, [this] {
        retranslate();
        // While the handle is held the commit is left to sliderReleased; key and click steps move
        // the value with the handle up and commit here at once.
        if (!slider_->isSliderDown() && onCommit_) onCommit_(minutes());
    });
    // Runs at the end of each drag, even when the handle is back where it started, so onCommit can
    // get an unchanged value.
    connect(slider_, &QSlider::sliderReleased, this, [this] {
        if (onCommit_) onCommit_(minutes());
    });
    // The labels have no text until this call.
    retranslate();
}

int LlmIdleTimeoutField::position() const { return slider_->value(); }

void LlmIdleTimeoutField::retranslate() {
    // Reads the slider, so the slider and all three labels must exist before the first call.
    const QString n = QString::number(minutes());
    title_->setText(KitPainter::text(this, QStringLiteral("Idle timeout"), QStringLiteral("Время простоя")));
    value_->setText(KitPainter::text(this, n + QStringLiteral(" min"), n + QStringLiteral(" мин")));
    footer_->setText(KitPainter::text(this, QStringLiteral("Unload the LLM from memory after %1 minutes of inactivity").arg(n),
                                      QStringLiteral("Выгружать LLM из памяти после %1 минут неактивности").arg(n)));
}

void LlmIdleTimeoutField::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) retranslate();
}

}  // namespace varnel

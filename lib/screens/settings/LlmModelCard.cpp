/*
 * Draws a language model as a clickable card with its name, source and size. The selection is
 * fixed at construction and decides the margin, the border and the marker bar. Two things change
 * afterwards: the name is cut again on each resize, and a tween moves the hover level between 0
 * and 1, with a repaint at every step.
 */
#include "screens/settings/LlmModelCard.h"

#include "screens/kit/HeavyModelBadge.h"
#include "screens/kit/KitColors.h"
#include "screens/settings/ClockTween.h"
#include "screens/theme/TextStyle.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel {

QString LlmModelCard::sourceTag(const QString& source) {
    const QString lower = source.toLower();
    if (lower == QLatin1String("ollama")) return QStringLiteral("Ollama");
    if (lower == QLatin1String("lm studio")) return QStringLiteral("LM Studio");
    if (lower == QLatin1String("app")) return QStringLiteral("Local");
    // An unknown source keeps its own spelling, not the lower-case copy: "OLLAMA" becomes
    // "Ollama", but "Other" stays "Other".
    return source;
}

LlmModelCard::LlmModelCard(const LlmModelFile& model, bool selected, bool heavy, std::function<void()> onTap, UiClock& clock,
                           QWidget* parent)
    : QWidget(parent), model_(model), selected_(selected), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("llm-model-card"));
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    // The wider left margin of a selected card makes room for the marker, which paintEvent() draws
    // from x 8 to 12, and leaves 8 px before the text.
    column->setContentsMargins(selected ? 20 : 14, 12, 14, 12);
    column->setSpacing(6);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    name_ = new QLabel(this);
    name_->setObjectName(QStringLiteral("llm-model-name"));
    name_->setFont(TextStyle::of(14, 600, Qt::white).font());
    name_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    // Without an explicit minimum, a label does not shrink below its current text, and a long name
    // would keep the card wide.
    name_->setMinimumWidth(40);
    // The tooltip holds the full name, since the label may show only part of it.
    name_->setToolTip(model.name);
    first->addWidget(name_, 1);
    if (heavy) {
        badge_ = new HeavyModelBadge(this);
        first->addWidget(badge_, 0);
    }
    column->addLayout(first);
    source_ = new QLabel(sourceTag(model.source), this);
    source_->setObjectName(QStringLiteral("llm-model-source"));
    source_->setFont(TextStyle::of(11, 600, kit::lightAccent()).font());
    source_->setStyleSheet(QStringLiteral("color: #8AB4F8; background: rgba(91,141,239,0.15); border-radius: 6px; padding: 2px 6px;"));
    column->addWidget(source_, 0, Qt::AlignLeft);
    size_ = new QLabel(model.sizeText(), this);
    size_->setObjectName(QStringLiteral("llm-model-size"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    size_->setFont(mono);
    size_->setStyleSheet(QStringLiteral("color: #9CA3AF; background: transparent;"));
    column->addWidget(size_);
    hoverTween_ = new ClockTween(clock, [this](double v) {
        hover_ = v;
        update();
    }, this);
    elideName();
}

void LlmModelCard::elideName() {
    // Cuts from the model's full name and not from the shown text, so a card that grows again gets
    // its letters back. The floor of 40 equals the label's minimum width.
    const int width = std::max(40, name_->width());
    name_->setText(name_->fontMetrics().elidedText(model_.name, Qt::ElideRight, width));
}

void LlmModelCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elideName();
}

void LlmModelCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A 1 px pen is centred on its path, so the half pixel inset keeps the border inside the
    // widget: at a width of 200 the path runs from 0.5 to 199.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(selected_ ? kit::withAlpha(kit::accentStart(), 0.6) : kit::hairline(), 1));
    // The opacity goes from 0.04 at rest to 0.08 under the pointer; a hover level of 0.5 gives
    // 0.06.
    p.setBrush(kit::white(0.04 + 0.04 * hover_));
    p.drawRoundedRect(box, 12, 12);
    if (selected_) {
        p.setPen(Qt::NoPen);
        p.setBrush(kit::accentStart());
        p.drawRoundedRect(QRectF(8, 14, 4, 18), 2, 2);
    }
}

void LlmModelCard::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // Starts from the present level and not from 0, so a pointer that returns during the fade does
    // not make the background jump. leaveEvent() does the same on the way down.
    hoverTween_->start(hover_, 1, kHoverMs, CubicCurve::easeOut);
}

void LlmModelCard::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hoverTween_->start(hover_, 0, kHoverMs, CubicCurve::easeOut);
}

void LlmModelCard::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    // Letting go outside the card cancels the click, and an empty callback is skipped.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

}  // namespace varnel

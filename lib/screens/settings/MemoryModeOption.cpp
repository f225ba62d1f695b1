/*
 * Draws and handles one selectable row for a memory policy. The two labels are real child widgets,
 * while the hover background and the radio mark are painted by hand from hovered_ and selected_,
 * so a change to either flag has to be followed by update(). A click only reports the policy
 * through onTap_; the mark moves when the owner calls setSelected(). The texts come from the
 * static lookups and are set again when the locale changes.
 */
#include "screens/settings/MemoryModeOption.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/theme/TextStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel {

namespace {
constexpr int kMemoryMarkSize = 18;
constexpr int kMemoryMarkLeft = 16;
}  // namespace

QString MemoryModeOption::label(LlmMemoryPolicy policy, bool russian) {
    switch (policy) {
    case LlmMemoryPolicy::alwaysLoaded: return russian ? QStringLiteral("Всегда в памяти") : QStringLiteral("Always loaded");
    case LlmMemoryPolicy::idleEvict: return russian ? QStringLiteral("Выгружать по простою") : QStringLiteral("Unload when idle");
    case LlmMemoryPolicy::evictAfterEach:
        return russian ? QStringLiteral("Выгружать после каждой задачи") : QStringLiteral("Unload after each task");
    }
    // Reached only for a value outside the listed policies. With no default case, a compiler can
    // warn when a new policy is added without its text.
    return QString();
}

QString MemoryModeOption::description(LlmMemoryPolicy policy, bool russian) {
    switch (policy) {
    case LlmMemoryPolicy::alwaysLoaded:
        return russian ? QStringLiteral("Быстрый отклик (~0 сек). Нужно ≥10 ГБ VRAM.")
                       : QStringLiteral("Fast response (~0 sec). Needs ≥10 GB VRAM.");
    case LlmMemoryPolicy::idleEvict:
        return russian ? QStringLiteral("Баланс памяти и скорости. Рекомендуется для 4-8 ГБ VRAM.")
                       : QStringLiteral("Balance of memory and speed. Recommended for 4-8 GB VRAM.");
    case LlmMemoryPolicy::evictAfterEach:
        return russian ? QStringLiteral("Минимум памяти, +5-15 сек к каждой обработке.")
                       : QStringLiteral("Minimum memory, +5-15 sec per request.");
    }
    return QString();
}

int MemoryModeOption::memoryRank(LlmMemoryPolicy policy) {
    switch (policy) {
    case LlmMemoryPolicy::alwaysLoaded: return 3;
    case LlmMemoryPolicy::idleEvict: return 2;
    case LlmMemoryPolicy::evictAfterEach: return 1;
    }
    // Ranks a value outside the listed policies below all of them.
    return 0;
}

MemoryModeOption::MemoryModeOption(LlmMemoryPolicy policy, std::function<void(LlmMemoryPolicy)> onTap, QWidget* parent)
    : QWidget(parent), policy_(policy), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("memory-mode-") + enumName(policy));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    // The mark is painted, not laid out, so the left margin must keep its place free: 16 + 18 + 12
    // = 46 px, which leaves 12 px between mark and text.
    row->setContentsMargins(kMemoryMarkLeft + kMemoryMarkSize + 12, 8, 16, 8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(this);
    title_->setFont(TextStyle::of(14, 500, Qt::white).font());
    title_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    description_ = new QLabel(this);
    // In a narrow window the description takes more lines and the row grows; paintEvent() centres
    // the mark from the current height.
    description_->setWordWrap(true);
    description_->setFont(TextStyle::of(12, 400, kit::secondaryText()).font());
    description_->setStyleSheet(QStringLiteral("color: #9CA3AF; background: transparent;"));
    texts->addWidget(title_);
    texts->addWidget(description_);
    row->addLayout(texts, 1);
    retranslate();
}

void MemoryModeOption::setSelected(bool selected) {
    // An unchanged state needs no repaint, so the owner can pass the state to every row on each
    // change.
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

void MemoryModeOption::retranslate() {
    const bool ru = KitPainter::isRussian(this);
    title_->setText(label(policy_, ru));
    description_->setText(description(policy_, ru));
    setAccessibleName(title_->text());
}

void MemoryModeOption::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hovered_) {
        p.setPen(Qt::NoPen);
        p.setBrush(kit::white(0.04));
        p.drawRoundedRect(QRectF(rect()).adjusted(4, 0, -4, 0), 10, 10);
    }
    // Centred vertically: in a row 50 px high the mark starts at (50 - 18) / 2 = 16 px.
    const QRectF mark(kMemoryMarkLeft, (height() - kMemoryMarkSize) / 2.0, kMemoryMarkSize, kMemoryMarkSize);
    const QColor ring = selected_ ? kit::accentStart() : kit::white(0.35);
    p.setPen(QPen(ring, 2));
    p.setBrush(Qt::NoBrush);
    // The pen is centred on the outline, so half of its 2 px falls outside. The inset of 1 px
    // makes a 16 px circle whose stroke just fills the 18 px mark.
    p.drawEllipse(mark.adjusted(1, 1, -1, -1));
    if (selected_) {
        p.setPen(Qt::NoPen);
        p.setBrush(kit::accentStart());
        p.drawEllipse(mark.center(), 4.5, 4.5);
    }
}

void MemoryModeOption::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // the position check lets the user cancel a click by dragging off the row.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_(policy_);
}

void MemoryModeOption::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovered_ = true;
    update();
}

void MemoryModeOption::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovered_ = false;
    update();
}

void MemoryModeOption::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) retranslate();
}

}  // namespace varnel

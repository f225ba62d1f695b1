/*
 * Folds a row of widgets away and back by running two tweens on one shared clock, one over the
 * group's maximum width and one over its opacity. The tweens also hold the current values, so the
 * getters and a reversed fold read from them. The layout is the sole record of the items and their
 * order.
 */
#include "screens/home/DockGroup.h"

#include "screens/CubicCurve.h"
#include "screens/settings/ClockTween.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>

namespace varnel {

namespace {
constexpr CubicCurve kDockGroupLinear(0.0, 0.0, 1.0, 1.0);
}  // namespace

DockGroup::DockGroup(bool visible, UiClock& clock, QWidget* parent) : QWidget(parent), clock_(clock), visible_(visible) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(4);
    // By default the layout would impose its items' minimum width on the group, which could then
    // not fold to 0.
    row_->setSizeConstraint(QLayout::SetNoConstraint);
    opacity_ = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(opacity_);
    width_ = new ClockTween(clock_, [this](double w) {
        setMaximumWidth(static_cast<int>(std::lround(w)));
        updateGeometry();
    }, this);
    fade_ = new ClockTween(clock_, [this](double o) { opacity_->setOpacity(o); }, this);
    width_->jumpTo(visible ? kOpenWidth : 0);
    fade_->jumpTo(visible ? 1.0 : 0.0);
}

void DockGroup::setShown(bool visible) {
    if (visible_ == visible) return;
    visible_ = visible;
    // Starting from the current value avoids a jump on reversal: shown again at 120 px, the group
    // runs 120 → 200.
    width_->start(width_->value(), visible ? kOpenWidth : 0, kFoldMs, CubicCurve::emphasizedEaseOut);
    fade_->start(fade_->value(), visible ? 1.0 : 0.0, kFoldMs, kDockGroupLinear);
}

double DockGroup::shownMaxWidth() const { return width_->value(); }
double DockGroup::shownOpacity() const { return fade_->value(); }
bool DockGroup::isFolding() const { return width_->isRunning() || fade_->isRunning(); }

void DockGroup::setItems(const QList<QWidget*>& items) {
    const QList<QWidget*> old = this->items();
    for (QWidget* w : old) {
        if (!items.contains(w)) {
            row_->removeWidget(w);
            // Deletion waits for the event loop, so the item is hidden at once.
            w->deleteLater();
            w->hide();
        }
    }
    // After pass i the first i + 1 places match.
    for (int i = 0; i < items.size(); ++i) {
        QWidget* w = items.at(i);
        const int at = row_->indexOf(w);
        if (at == i) continue;
        if (at >= 0) row_->removeWidget(w);
        row_->insertWidget(i, w);
        w->show();
    }
}

QList<QWidget*> DockGroup::items() const {
    QList<QWidget*> out;
    for (int i = 0; i < row_->count(); ++i) {
        if (QWidget* w = row_->itemAt(i)->widget()) out << w;
    }
    return out;
}

}  // namespace varnel

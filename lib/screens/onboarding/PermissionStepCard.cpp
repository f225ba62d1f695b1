/*
 * Shows one permission as a card that is half painted and half made of child widgets. The frame,
 * icon tile and number disc are drawn in paintEvent, while the texts, badge and button sit in a
 * layout whose left margin keeps them clear of the tile. setGranted recolours both halves,
 * setDescription and setGap swap two widgets that share one slot, and setAction shows or hides the
 * button. The text getters read back from the child widgets, so no second copy of a text has to be
 * kept in step.
 */
#include "screens/onboarding/PermissionStepCard.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/onboarding/PermissionActionButton.h"
#include "screens/onboarding/PermissionGapView.h"
#include "screens/onboarding/PermissionStateBadge.h"
#include "screens/theme/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel {

namespace {
constexpr int kStepCardPadding = 20;
constexpr int kStepCardTile = 44;
constexpr int kStepCardGap = 16;
QColor stepCardTone(bool granted) { return granted ? kit::qualityGreen() : kit::lightAccent(); }
}  // namespace

PermissionStepCard::PermissionStepCard(int number, char32_t icon, UiClock& clock, QWidget* parent)
    : QWidget(parent), number_(number), icon_(icon) {
    setObjectName(QStringLiteral("permission-step-card-%1").arg(number));
    auto* outer = new QHBoxLayout(this);
    // The tile is painted and unknown to the layout, so the left margin reserves its place: 20 +
    // 44 + 16 = 80 px.
    outer->setContentsMargins(kStepCardPadding + kStepCardTile + kStepCardGap, kStepCardPadding, kStepCardPadding, kStepCardPadding);
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("permission-card-title"));
    title_->setStyleSheet(TextStyle::of(16, 600, Qt::white).css());
    head->addWidget(title_, 1);
    badge_ = new PermissionStateBadge(this);
    head->addWidget(badge_, 0, Qt::AlignTop);
    column->addLayout(head);
    description_ = new QLabel(this);
    description_->setObjectName(QStringLiteral("permission-card-text"));
    description_->setWordWrap(true);
    description_->setStyleSheet(TextStyle::of(13, 400, kit::secondaryText(), 1.4).css());
    column->addWidget(description_);
    gap_ = new PermissionGapView(clock, this);
    // Hidden from the start because the plain description holds the slot until setGap is called.
    gap_->hide();
    column->addWidget(gap_);
    action_ = new PermissionActionButton(this);
    action_->hide();
    column->addSpacing(4);
    column->addWidget(action_, 0, Qt::AlignRight);
    outer->addLayout(column, 1);
    // Leaves the tile its full padding above and below even when the texts are short: 44 + 2 * 20
    // = 84 px.
    setMinimumHeight(kStepCardTile + 2 * kStepCardPadding);
}

void PermissionStepCard::setTitle(const QString& title) { title_->setText(title); }

QString PermissionStepCard::title() const { return title_->text(); }

// The badge skips an unchanged value by itself; the card repaints on each call.
void PermissionStepCard::setGranted(bool granted) {
    granted_ = granted;
    badge_->setGranted(granted);
    update();
}

void PermissionStepCard::setDescription(const QString& text) {
    description_->setText(text);
    description_->show();
    gap_->hide();
}

void PermissionStepCard::setGap(PermissionGap gap) {
    gap_->setGap(gap);
    gap_->show();
    description_->hide();
}

// isHidden reports an explicit hide, not whether the widget is on screen, so the answer is right
// even before the card's page is shown. isVisible would be false for both widgets then.
QString PermissionStepCard::description() const { return gap_->isHidden() ? description_->text() : gap_->text(); }

void PermissionStepCard::setAction(std::optional<Action> action) {
    if (!action) {
        action_->setAction(QString(), 0, nullptr);
        action_->hide();
        return;
    }
    // The optional was taken by value, so moving the callback out leaves the caller's copy alone.
    action_->setAction(action->label, action->icon, std::move(action->onTap));
    action_->show();
}

// Tests the explicit hide done by setAction, so a button that has an action is returned even while
// the whole page is not shown.
PermissionActionButton* PermissionStepCard::actionButton() const { return action_->isHidden() ? nullptr : action_; }

QRectF PermissionStepCard::tileRect() const { return QRectF(kStepCardPadding, kStepCardPadding, kStepCardTile, kStepCardTile); }

void PermissionStepCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tone = stepCardTone(granted_);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(granted_ ? kit::withAlpha(tone, 0.40) : kit::white(0.08), 1));
    painter.setBrush(granted_ ? kit::withAlpha(tone, 0.05) : kit::white(0.04));
    painter.drawRoundedRect(frame, 18, 18);

    const QRectF tile = tileRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(kit::withAlpha(tone, 0.14));
    painter.drawRoundedRect(tile, 12, 12);
    MaterialIcons::paint(painter, tile, icon_, 22, tone);
    // The disc overhangs the tile's top right corner by 6 px: the tile spans x 20 to 64 and starts
    // at y 20, so the disc spans x 52 to 70 and y 14 to 32.
    const QRectF disc(tile.right() - 12, tile.top() - 6, 18, 18);
    painter.setBrush(tone);
    painter.drawEllipse(disc);
    KitPainter::drawText(painter, disc, Qt::AlignCenter, QString::number(number_), TextStyle::of(11, 700, kit::rgb(0x0F0F11)));
}

}  // namespace varnel

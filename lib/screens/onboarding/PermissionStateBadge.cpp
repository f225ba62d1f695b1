/*
 * Paints a small pill from one boolean, from which the word, the colour, the check mark and the
 * width are worked out anew at each use. A new state or a language switch can change the word's
 * width, so setGranted and changeEvent both ask the layout for a new size as well as a repaint.
 * sizeHint and paintEvent use the same horizontal measures and have to be changed together.
 */
#include "screens/onboarding/PermissionStateBadge.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"

#include <QEvent>
#include <QPainter>
#include <cmath>

namespace varnel {

namespace {
constexpr double kBadgeIcon = 14;
TextStyle badgeStyle(const QColor& c) { return TextStyle::of(12, 600, c); }
QColor badgeColor(bool granted) { return granted ? kit::qualityGreen() : kit::lightAccent(); }
}  // namespace

PermissionStateBadge::PermissionStateBadge(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("permission-state-badge"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PermissionStateBadge::setGranted(bool granted) {
    if (granted == granted_) return;
    granted_ = granted;
    updateGeometry();
    update();
}

QString PermissionStateBadge::label() const {
    return granted_ ? KitPainter::text(this, QStringLiteral("Ready"), QStringLiteral("Готово"))
                    : KitPainter::text(this, QStringLiteral("Needed"), QStringLiteral("Нужно"));
}

QSize PermissionStateBadge::sizeHint() const {
    // Colour has no effect on the measured size, so white stands in for the real one here.
    const QSizeF t = KitPainter::textSize(label(), badgeStyle(Qt::white));
    const double icon = granted_ ? kBadgeIcon + 4 : 0;
    // Rounded up so the last letter is not cut: a granted text 37.2 wide gives 10 + 18 + 37.2 + 10
    // = 75.2, hence 76.
    return QSize(static_cast<int>(std::ceil(10 + icon + t.width() + 10)), 24);
}

void PermissionStateBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor c = badgeColor(granted_);
    // Half a pixel inwards, so the 1 px outline lies wholly inside the widget.
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(kit::withAlpha(c, 0.35), 1));
    painter.setBrush(kit::withAlpha(c, 0.14));
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    double x = 10;
    if (granted_) {
        MaterialIcons::paint(painter, QRectF(x, (height() - kBadgeIcon) / 2, kBadgeIcon, kBadgeIcon), MaterialIcons::check, kBadgeIcon, c);
        x += kBadgeIcon + 4;
    }
    KitPainter::drawText(painter, QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, label(), badgeStyle(c));
}

void PermissionStateBadge::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) {
        updateGeometry();
        update();
    }
}

}  // namespace varnel

/*
 * Shows an outlined icon that keeps its help text as its own tooltip, and builds the settings line
 * on which such an icon follows a title.
 */
#include "screens/settings/InfoTooltipIcon.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/theme/TextStyle.h"

#include <QHBoxLayout>

namespace varnel {

namespace {
constexpr char32_t kInfoOutlineIcon = 0xE88F;
}  // namespace

InfoTooltipIcon::InfoTooltipIcon(const QString& help, QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("info-tooltip-icon"));
    setPixmap(MaterialIcons::pixmap(kInfoOutlineIcon, 15, kit::secondaryText(), devicePixelRatioF()));
    setFixedSize(18, 18);
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QStringLiteral("background: transparent;"));
    setHelp(help);
}

// Both pointer arguments are outputs and are overwritten. The icon starts with an empty help text,
// so the caller sets it later through setHelp.
QHBoxLayout* InfoTooltipIcon::titledLine(QWidget* owner, QLabel*& title, InfoTooltipIcon*& info) {
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    title = new QLabel(owner);
    title->setFont(TextStyle::of(14, 500, Qt::white).font());
    title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    info = new InfoTooltipIcon(QString(), owner);
    line->addWidget(title);
    line->addWidget(info);
    line->addStretch(1);
    return line;
}

// The tooltip is also what help() reads back; the accessible description gives screen readers the
// same text.
void InfoTooltipIcon::setHelp(const QString& help) {
    setToolTip(help);
    setAccessibleDescription(help);
}

}  // namespace varnel

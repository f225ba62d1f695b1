#include "screens/settings/InfoTooltipIcon.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/MaterialIcons.h"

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

void InfoTooltipIcon::setHelp(const QString& help) {
    setToolTip(help);
    setAccessibleDescription(help);
}

}  // namespace varnel

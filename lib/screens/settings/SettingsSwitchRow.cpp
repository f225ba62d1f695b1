#include "screens/settings/SettingsSwitchRow.h"

#include "screens/kit/DsSwitch.h"
#include "screens/settings/InfoTooltipIcon.h"
#include "screens/theme/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>

namespace varnel {

SettingsSwitchRow::SettingsSwitchRow(std::function<void(bool)> onChange, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settings-switch-row"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(16, 8, 16, 8);
    line->setSpacing(6);
    title_ = new QLabel(this);
    title_->setFont(TextStyle::of(14, 500, Qt::white).font());
    title_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    info_ = new InfoTooltipIcon(QString(), this);
    switch_ = new DsSwitch(false, std::move(onChange), this);
    line->addWidget(title_);
    line->addWidget(info_);
    line->addStretch(1);
    line->addWidget(switch_);
}

void SettingsSwitchRow::setTexts(const QString& title, const QString& help) {
    title_->setText(title);
    info_->setHelp(help);
    switch_->setAccessibleName(title);
}

void SettingsSwitchRow::setValue(bool on) {
    if (switch_->value() != on) switch_->setValue(on);
}

}  // namespace varnel

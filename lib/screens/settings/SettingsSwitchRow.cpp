/*
 * Lays out a title with a help icon and a switch on one line. The row starts switched off and
 * without texts, so the owner fills it through setTexts() and setValue().
 */
#include "screens/settings/SettingsSwitchRow.h"

#include "screens/kit/DsSwitch.h"
#include "screens/settings/InfoTooltipIcon.h"
#include "screens/theme/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>

namespace varnel {

SettingsSwitchRow::SettingsSwitchRow(std::function<void(bool)> onChange, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settings-switch-row"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(16, 8, 16, 8);
    QHBoxLayout* line = InfoTooltipIcon::titledLine(this, title_, info_);
    switch_ = new DsSwitch(false, std::move(onChange), this);
    line->addWidget(switch_);
    outer->addLayout(line);
}

void SettingsSwitchRow::setTexts(const QString& title, const QString& help) {
    title_->setText(title);
    info_->setHelp(help);
    // The switch has no text of its own, so it takes the row's title as its accessible name.
    switch_->setAccessibleName(title);
}

void SettingsSwitchRow::setValue(bool on) {
    if (switch_->value() != on) switch_->setValue(on);
}

}  // namespace varnel

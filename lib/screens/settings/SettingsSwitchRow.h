#pragma once

#include <QWidget>

#include <functional>

class QLabel;

namespace varnel {

class DsSwitch;
class InfoTooltipIcon;

// A settings line: the title, an info icon with the help text, a flexible
// gap and a switch whose clicks ask the callback for the new value.
class SettingsSwitchRow : public QWidget {
    Q_OBJECT
public:
    SettingsSwitchRow(std::function<void(bool)> onChange, QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& help);
    void setValue(bool on);
    DsSwitch* toggle() const { return switch_; }
    QLabel* titleLabel() const { return title_; }
    InfoTooltipIcon* info() const { return info_; }

private:
    QLabel* title_;
    InfoTooltipIcon* info_;
    DsSwitch* switch_;
};

}  // namespace varnel

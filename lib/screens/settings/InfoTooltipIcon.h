#pragma once

#include <QLabel>

namespace varnel {

// A small info-outline icon whose tooltip shows the help text.
class InfoTooltipIcon : public QLabel {
    Q_OBJECT
public:
    explicit InfoTooltipIcon(const QString& help = QString(), QWidget* parent = nullptr);
    void setHelp(const QString& help);
    QString help() const { return toolTip(); }
};

}  // namespace varnel

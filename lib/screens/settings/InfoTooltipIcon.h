#pragma once

#include <QLabel>

class QHBoxLayout;

namespace varnel {

// A small info-outline icon whose tooltip shows the help text.
class InfoTooltipIcon : public QLabel {
    Q_OBJECT
public:
    explicit InfoTooltipIcon(const QString& help = QString(), QWidget* parent = nullptr);
    void setHelp(const QString& help);
    QString help() const { return toolTip(); }

    // A settings line's start: the 14 px title, the icon beside it and a
    // flexible gap, in a layout whose widgets belong to owner.
    static QHBoxLayout* titledLine(QWidget* owner, QLabel*& title, InfoTooltipIcon*& info);
};

}  // namespace varnel

#pragma once

#include "screens/kit/KitControl.h"

#include <functional>

namespace varnel {

class HoverTooltip;

// The sidebar's collapse control: a 36 px icon button with a tooltip on
// hover after 500 ms.
class SidebarCollapseButton : public KitControl {
    Q_OBJECT
public:
    SidebarCollapseButton(char32_t icon, const QString& tooltip, std::function<void()> onTap, UiClock& clock,
                          QWidget* parent = nullptr);
    void setState(char32_t icon, const QString& tooltip);
    QString tooltipText() const { return tooltip_; }
    char32_t icon() const { return icon_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void activate() override;

private:
    char32_t icon_;
    QString tooltip_;
    std::function<void()> onTap_;
    HoverTooltip* hoverTip_;
};

}  // namespace varnel

#pragma once

#include "screens/kit/KitControl.h"

#include <functional>

namespace varnel {

class ClockTween;
class HoverTooltip;

// One entry of the settings sidebar: the icon and the label on one line
// (the icon alone, centred, when collapsed). Highlighted in the light
// accent on a faint accent fill with an accent border, else grey; the
// change animates over 200 ms. Collapsed, hovering shows the label as a
// tooltip after 500 ms.
class SettingsSidebarItem : public KitControl {
    Q_OBJECT
public:
    SettingsSidebarItem(char32_t icon, const QString& label, bool highlighted, bool collapsed, std::function<void()> onTap,
                        UiClock& clock, QWidget* parent = nullptr);

    void setState(const QString& label, bool highlighted, bool collapsed);
    QString label() const { return label_; }
    bool isHighlighted() const { return highlighted_; }
    bool isCollapsed() const { return collapsed_; }
    // The tooltip this entry shows on hover: the label when collapsed.
    QString tooltipText() const { return collapsed_ ? label_ : QString(); }
    double highlightProgress() const;
    QSize sizeHint() const override;

    static constexpr qint64 kAnimationMs = 200;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void activate() override;

private:
    char32_t icon_;
    QString label_;
    bool highlighted_;
    bool collapsed_;
    std::function<void()> onTap_;
    ClockTween* highlight_;
    HoverTooltip* tooltip_;
};

}  // namespace varnel

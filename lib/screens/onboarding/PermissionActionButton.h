#pragma once

#include "screens/kit/KitControl.h"

#include <QColor>
#include <functional>

namespace varnel {

// A permission card's action: a tonal pill (the accent at 14 %, 22 %
// hovered) with the icon and the label in the accent blue, calling its tap
// action on a click, Space or Enter.
class PermissionActionButton : public KitControl {
    Q_OBJECT
public:
    PermissionActionButton(QWidget* parent = nullptr);

    // Without a tap action the button is drawn faded and ignores presses.
    void setAction(const QString& label, char32_t icon, std::function<void()> onTap);
    // The tone of fill, icon and label (the accent blue unless set).
    void setTone(const QColor& tone);
    QString label() const { return label_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void activate() override;

private:
    QString label_;
    char32_t icon_ = 0;
    std::function<void()> onTap_;
    QColor tone_;
};

}  // namespace varnel

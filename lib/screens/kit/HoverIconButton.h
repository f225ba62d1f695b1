#pragma once

#include "screens/kit/KitControl.h"

#include <functional>
#include <optional>

namespace varnel {

// An action button of the record detail view: a 20 px icon in 8 px of
// padding, radius 10. Without an action the icon is at 30 % of its colour,
// no hover fill, arrow cursor. With one: the colour (grey unless given) at
// rest, white on a white 4 % fill hovered (200 ms), pointing hand. The
// tooltip shows in both states.
class HoverIconButton : public KitControl {
    Q_OBJECT
public:
    HoverIconButton(char32_t icon, const QString& tooltip, std::function<void()> onPressed = {},
                    std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void activate() override;

private:
    char32_t icon_;
    std::function<void()> onPressed_;
    QColor color_;
};

}  // namespace varnel

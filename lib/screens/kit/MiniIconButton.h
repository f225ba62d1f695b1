#pragma once

#include "screens/kit/KitControl.h"

#include <functional>

namespace varnel {

// A 24 by 24 round button filled with white 10 % holding a 12 px grey icon,
// with the tooltip on hover (also its accessible name).
class MiniIconButton : public KitControl {
    Q_OBJECT
public:
    MiniIconButton(char32_t icon, const QString& tooltip, std::function<void()> onTap, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void activate() override;

private:
    char32_t icon_;
    std::function<void()> onTap_;
};

}  // namespace varnel

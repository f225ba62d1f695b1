#pragma once

#include "screens/kit/KitControl.h"

#include <functional>

namespace varnel {

// A pressable tile (radius 12, surface fill, hairline outline, padding 12 at
// the sides and 20 at top and bottom): a 32 px icon in the light accent, an
// 8 px gap and the label centred at 13 px, white.
class IconTile : public KitControl {
    Q_OBJECT
public:
    IconTile(char32_t icon, const QString& label, std::function<void()> onTap, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void activate() override;

private:
    char32_t icon_;
    QString label_;
    std::function<void()> onTap_;
};

}  // namespace varnel

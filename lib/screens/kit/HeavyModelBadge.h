#pragma once

#include "screens/kit/IconBadge.h"

namespace varnel {

// A pill of amber at 15 % outlined with amber at 40 % (padding 8 by 3): a
// 12 px amber memory-chip icon, a 3 px gap and "Heavy for your hardware" /
// "Тяжёлая для железа" at 11 px, 600, amber.
class HeavyModelBadge : public IconBadge {
    Q_OBJECT
public:
    explicit HeavyModelBadge(QWidget* parent = nullptr);

protected:
    void paintPill(QPainter& painter) override;
};

}  // namespace varnel

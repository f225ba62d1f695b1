#pragma once

#include "screens/kit/IconBadge.h"

namespace varnel {

// A pill in the accent gradient (padding 8 by 3): a white 12 px star, a
// 3 px gap and "Recommended" / "Рекомендуем" at 11 px, 600, white.
class RecommendedBadge : public IconBadge {
    Q_OBJECT
public:
    explicit RecommendedBadge(QWidget* parent = nullptr);

protected:
    void paintPill(QPainter& painter) override;
};

}  // namespace varnel

#pragma once

#include <QPointF>
#include <QList>

namespace varnel {

// The entrance values of the onboarding pages as functions of their
// timeline's value t (0..1): the welcome page's eight animations on its
// 1.2 s timeline and the staggered page's items on its 0.9 s one.
class EntranceAnimations {
public:
    static constexpr int kWelcomeMs = 1200;
    static constexpr int kStaggeredMs = 900;

    struct Welcome {
        double fade1, scale, fade2;
        QPointF slide1;  // offset as a fraction of the item's own size
        double fade3, fade4, fade5;
        QPointF slide2;
    };
    static Welcome welcome(double t);

    // Item j's progress (0..1): between 0.2 + 0.0933 j and 0.24 later (at
    // most 1), emphasised ease-out.
    static double staggeredItem(double t, int index);
};

}  // namespace varnel

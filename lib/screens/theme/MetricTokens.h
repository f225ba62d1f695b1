/*
 * Holds the layout sizes as plain values whose initialisers are the base set that forDensity
 * starts from.
 */
#pragma once

#include "core/enums/Enums.h"

#include <QMarginsF>

namespace varnel {

// Layout metrics by density, fields in their fixed order.
struct MetricTokens {
    double narrowWidth = 680;
    double wideWidth = 1180;
    double controlHeight = 44;
    double fieldHeight = 44;
    double largeControlHeight = 64;
    double panelWidth = 280;
    double rowHeight = 76;
    double smallControlHeight = 40;
    // QMarginsF takes left, top, right, bottom, so this means 24 at the sides and none above or
    // below.
    QMarginsF pageInsets{24, 0, 24, 0};
    QMarginsF sectionInsets{24, 16, 24, 16};
    QMarginsF cardInsets{24, 20, 24, 20};

    bool operator==(const MetricTokens& o) const;
    static MetricTokens forDensity(AppDensity density);
    static MetricTokens lerp(const MetricTokens& a, const MetricTokens& b, double t);
};

}  // namespace varnel

#pragma once

#include <QColor>
#include <QList>
#include <QPointF>

namespace varnel {

// One drop shadow: colour, offset and blur radius (spread 0, normal style).
struct BoxShadow {
    QColor color;
    QPointF offset;
    double blur = 0;

    bool operator==(const BoxShadow&) const = default;
    static BoxShadow lerp(const BoxShadow& a, const BoxShadow& b, double t);
    // Element by element; a missing partner counts as the same shadow at no
    // opacity, offset or blur.
    static QList<BoxShadow> lerpList(const QList<BoxShadow>& a, const QList<BoxShadow>& b, double t);
};

// Linear interpolation of two colours per channel (alpha included).
QColor lerpColor(const QColor& a, const QColor& b, double t);
inline double lerpNumber(double a, double b, double t) { return a * (1 - t) + b * t; }

}  // namespace varnel

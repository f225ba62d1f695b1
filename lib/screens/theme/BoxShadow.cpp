/*
 * Blends colours and shadows between two ends, where t = 0 gives the first and t = 1 the second.
 * Lists are paired by index and each pair goes through BoxShadow::lerp.
 */
#include "screens/theme/BoxShadow.h"

#include <QRgba64>
#include <algorithm>
#include <cmath>

namespace varnel {

QColor lerpColor(const QColor& a, const QColor& b, double t) {
    // On the 16-bit channels, so that the ends come out exactly as given.
    const QRgba64 x = a.rgba64();
    const QRgba64 y = b.rgba64();
    const auto channel = [t](quint16 p, quint16 q) {
        // Clamping matters when t leaves 0 to 1, where the sum may not fit 16 bits.
        return static_cast<quint16>(std::clamp(std::lround(lerpNumber(p, q, t)), 0L, 65535L));
    };
    return QColor::fromRgba64(channel(x.red(), y.red()), channel(x.green(), y.green()), channel(x.blue(), y.blue()),
                              channel(x.alpha(), y.alpha()));
}

BoxShadow BoxShadow::lerp(const BoxShadow& a, const BoxShadow& b, double t) {
    return {lerpColor(a.color, b.color, t), a.offset * (1 - t) + b.offset * t, lerpNumber(a.blur, b.blur, t)};
}

QList<BoxShadow> BoxShadow::lerpList(const QList<BoxShadow>& a, const QList<BoxShadow>& b, double t) {
    QList<BoxShadow> out;
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        // Keeps the partner's red, green and blue, so a lone shadow fades without shifting hue:
        // blur 24 appearing at t = 0.25 gives 6.
        const auto faded = [](BoxShadow s) {
            s.color.setAlpha(0);
            s.offset = {};
            s.blur = 0;
            return s;
        };
        const BoxShadow from = i < a.size() ? a[i] : faded(b[i]);
        const BoxShadow to = i < b.size() ? b[i] : faded(a[i]);
        out << lerp(from, to, t);
    }
    return out;
}

}  // namespace varnel

/*
 * Supplies the layout sizes for a density, compares two sets and blends them. Each set starts from
 * the defaults in the struct. Both the comparison and the blend name the fields one by one, so a
 * new field has to be added to each of them.
 */
#include "screens/theme/MetricTokens.h"

#include "screens/theme/BoxShadow.h"

namespace varnel {

namespace {
QMarginsF lerpInsets(const QMarginsF& a, const QMarginsF& b, double t) {
    return {lerpNumber(a.left(), b.left(), t), lerpNumber(a.top(), b.top(), t), lerpNumber(a.right(), b.right(), t),
            lerpNumber(a.bottom(), b.bottom(), t)};
}
// Compares the sides exactly, whereas QMarginsF's own operator== is approximate and would treat a
// tiny change as none.
bool sameInsets(const QMarginsF& a, const QMarginsF& b) {
    return a.left() == b.left() && a.top() == b.top() && a.right() == b.right() && a.bottom() == b.bottom();
}
}  // namespace

bool MetricTokens::operator==(const MetricTokens& o) const {
    return narrowWidth == o.narrowWidth && wideWidth == o.wideWidth && controlHeight == o.controlHeight &&
           fieldHeight == o.fieldHeight && largeControlHeight == o.largeControlHeight && panelWidth == o.panelWidth &&
           rowHeight == o.rowHeight && smallControlHeight == o.smallControlHeight && sameInsets(pageInsets, o.pageInsets) &&
           sameInsets(sectionInsets, o.sectionInsets) && sameInsets(cardInsets, o.cardInsets);
}

MetricTokens MetricTokens::forDensity(AppDensity density) {
    MetricTokens m;
    // Any other density keeps the defaults. The two width limits, narrowWidth and wideWidth, are
    // not overridden, so compact shares them.
    if (density == AppDensity::compact) {
        m.controlHeight = 40;
        m.fieldHeight = 40;
        m.largeControlHeight = 60;
        m.panelWidth = 252;
        m.rowHeight = 68;
        m.smallControlHeight = 32;
        m.pageInsets = {20, 0, 20, 0};
        m.sectionInsets = {20, 12, 20, 12};
        m.cardInsets = {20, 14, 20, 14};
    }
    return m;
}

// Blends each field on its own: halfway from the default row height of 76 to the compact 68 gives
// 72. Values are not rounded and may be fractional.
MetricTokens MetricTokens::lerp(const MetricTokens& a, const MetricTokens& b, double t) {
    MetricTokens m;
    m.narrowWidth = lerpNumber(a.narrowWidth, b.narrowWidth, t);
    m.wideWidth = lerpNumber(a.wideWidth, b.wideWidth, t);
    m.controlHeight = lerpNumber(a.controlHeight, b.controlHeight, t);
    m.fieldHeight = lerpNumber(a.fieldHeight, b.fieldHeight, t);
    m.largeControlHeight = lerpNumber(a.largeControlHeight, b.largeControlHeight, t);
    m.panelWidth = lerpNumber(a.panelWidth, b.panelWidth, t);
    m.rowHeight = lerpNumber(a.rowHeight, b.rowHeight, t);
    m.smallControlHeight = lerpNumber(a.smallControlHeight, b.smallControlHeight, t);
    m.pageInsets = lerpInsets(a.pageInsets, b.pageInsets, t);
    m.sectionInsets = lerpInsets(a.sectionInsets, b.sectionInsets, t);
    m.cardInsets = lerpInsets(a.cardInsets, b.cardInsets, t);
    return m;
}

}  // namespace varnel

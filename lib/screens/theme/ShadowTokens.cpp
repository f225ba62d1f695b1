/*
 * Builds the strong and soft shadow lists for a preset and blends two sets list by list; any
 * preset other than light gets the more opaque dark shadows.
 */
#include "screens/theme/ShadowTokens.h"

namespace varnel {

ShadowTokens ShadowTokens::forPreset(AppThemePreset preset) {
    if (preset == AppThemePreset::light) {
        return {{{QColor(0, 0, 0, 38), QPointF(0, 18), 40}}, {{QColor(0, 0, 0, 31), QPointF(0, 8), 24}}};
    }
    return {{{QColor(0, 0, 0, 128), QPointF(0, 24), 48}}, {{QColor(0, 0, 0, 77), QPointF(0, 10), 30}}};
}

ShadowTokens ShadowTokens::lerp(const ShadowTokens& a, const ShadowTokens& b, double t) {
    return {BoxShadow::lerpList(a.strong, b.strong, t), BoxShadow::lerpList(a.soft, b.soft, t)};
}

}  // namespace varnel

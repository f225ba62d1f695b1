/*
 * Derives the spacing scale from the header's defaults and blends two scales by position, so the
 * order in lerp must follow the field declarations.
 */
#include "screens/theme/SpacingTokens.h"

#include "screens/theme/BoxShadow.h"

namespace varnel {

SpacingTokens SpacingTokens::forDensity(AppDensity density) {
    SpacingTokens s;
    if (density == AppDensity::compact) {
        constexpr double k = 0.85;
        // xxs and xs stay 4 and 8 in compact density; sm becomes 12 * 0.85 = 10.2, with no
        // rounding.
        s.sm *= k;
        s.md *= k;
        s.lg *= k;
        s.xl *= k;
        s.xxl *= k;
        s.xxxl *= k;
        s.huge *= k;
    }
    return s;
}

SpacingTokens SpacingTokens::lerp(const SpacingTokens& a, const SpacingTokens& b, double t) {
    return {lerpNumber(a.xxs, b.xxs, t),   lerpNumber(a.xs, b.xs, t),     lerpNumber(a.sm, b.sm, t),
            lerpNumber(a.md, b.md, t),     lerpNumber(a.lg, b.lg, t),     lerpNumber(a.xl, b.xl, t),
            lerpNumber(a.xxl, b.xxl, t),   lerpNumber(a.xxxl, b.xxxl, t), lerpNumber(a.huge, b.huge, t)};
}

}  // namespace varnel

/*
 * Blends two radius sets field by field through lerpNumber; the result is filled by position, so
 * the order must follow the declarations.
 */
#include "screens/theme/RadiusTokens.h"

#include "screens/theme/BoxShadow.h"

namespace varnel {

RadiusTokens RadiusTokens::lerp(const RadiusTokens& a, const RadiusTokens& b, double t) {
    return {lerpNumber(a.xs, b.xs, t), lerpNumber(a.sm, b.sm, t),   lerpNumber(a.md, b.md, t),
            lerpNumber(a.lg, b.lg, t), lerpNumber(a.xl, b.xl, t),   lerpNumber(a.xxl, b.xxl, t),
            lerpNumber(a.pill, b.pill, t)};
}

}  // namespace varnel

#pragma once

#include "core/enums/Enums.h"
#include "screens/theme/BoxShadow.h"

namespace varnel {

// The two shadow lists of a token set (one shadow each).
struct ShadowTokens {
    QList<BoxShadow> strong;
    QList<BoxShadow> soft;

    bool operator==(const ShadowTokens&) const = default;
    static ShadowTokens forPreset(AppThemePreset preset);
    static ShadowTokens lerp(const ShadowTokens& a, const ShadowTokens& b, double t);
};

}  // namespace varnel

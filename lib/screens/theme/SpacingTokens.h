#pragma once

#include "core/enums/Enums.h"

namespace varnel {

// The spacing scale in logical pixels; compact density scales sm and up by 0.85.
struct SpacingTokens {
    double xxs = 4;
    double xs = 8;
    double sm = 12;
    double md = 16;
    double lg = 20;
    double xl = 24;
    double xxl = 32;
    double xxxl = 40;
    double huge = 48;

    bool operator==(const SpacingTokens&) const = default;
    static SpacingTokens forDensity(AppDensity density);
    static SpacingTokens lerp(const SpacingTokens& a, const SpacingTokens& b, double t);
};

}  // namespace varnel

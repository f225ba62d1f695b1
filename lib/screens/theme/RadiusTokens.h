#pragma once

namespace varnel {

// Corner radii, the same in every preset and density.
struct RadiusTokens {
    double xs = 4;
    double sm = 8;
    double md = 12;
    double lg = 16;
    double xl = 20;
    double xxl = 24;
    double pill = 999;

    bool operator==(const RadiusTokens&) const = default;
    static RadiusTokens lerp(const RadiusTokens& a, const RadiusTokens& b, double t);
};

}  // namespace varnel

#pragma once

namespace varnel {

// The Material icon code points of the onboarding pages and the permission
// help cards.
struct OnboardingIcons {
    static constexpr char32_t mic = 0xE029;
    static constexpr char32_t keyboard = 0xE312;
    static constexpr char32_t settings = 0xE8B8;
    static constexpr char32_t refresh = 0xE5D5;
    static constexpr char32_t bolt = 0xEA0B;
    static constexpr char32_t shield = 0xE9E0;
    static constexpr char32_t developerBoard = 0xE30D;
    static constexpr char32_t autoAwesome = 0xE65F;
    static constexpr char32_t arrowForward = 0xE5C8;
    static constexpr char32_t arrowBack = 0xE5C4;
    static constexpr char32_t warningAmber = 0xF083;
};

}  // namespace varnel

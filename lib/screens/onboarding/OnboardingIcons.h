/*
 * Names icon code points as compile-time char32_t constants, so that code building a button or
 * drawing an icon can pass a name, as the navigation row does with arrowBack.
 */
#pragma once

namespace varnel {

// The Material icon code points of the onboarding pages and the permission
// help cards.
struct OnboardingIcons {
    // The values here lie in Unicode's Private Use Area (U+E000 to U+F8FF), which has no standard
    // glyphs, so they give the right picture only when drawn with the Material icon font.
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
    // The summary page.
    static constexpr char32_t monitor = 0xEF5B;
    static constexpr char32_t puzzlePiece = 0xE87B;
    static constexpr char32_t voice = 0xE91F;
    static constexpr char32_t robot = 0xF06C;
    static constexpr char32_t specialFolder = 0xE617;
    static constexpr char32_t rocket = 0xEB9B;
    static constexpr char32_t check = 0xE5CA;
    static constexpr char32_t checkCircle = 0xE86C;
    static constexpr char32_t warningTriangle = 0xE002;
    static constexpr char32_t errorCircle = 0xE000;
    static constexpr char32_t removeCircleOutline = 0xE15D;
};

}  // namespace varnel

/*
 * Compile-time names for single icon glyphs. The values lie in Unicode's private use area, where a
 * code point has no standard meaning, so they show the intended icon only when drawn with the
 * matching icon font.
 */
#pragma once

namespace varnel {

// The Material icon code points of the home screen's parts.
struct HomeIcons {
    static constexpr char32_t audioFile = 0xEB82;
    static constexpr char32_t videoFile = 0xEB87;
    static constexpr char32_t audiotrack = 0xE3A1;
    static constexpr char32_t timer = 0xE425;
    static constexpr char32_t hourglass = 0xE88B;
    static constexpr char32_t close = 0xE5CD;
    static constexpr char32_t keyboard = 0xE312;
    static constexpr char32_t warningAmber = 0xF083;
    static constexpr char32_t robot = 0xF06C;
    static constexpr char32_t bolt = 0xEA0B;
    static constexpr char32_t memory = 0xE322;
    static constexpr char32_t expandMore = 0xE5CF;
    static constexpr char32_t expandLess = 0xE5CE;
    static constexpr char32_t contentCopy = 0xE14D;
};

}  // namespace varnel

// One diagnostic line on standard error: prefix + " " + text + "\n". The
// engine writes "[stt_wrapper]" lines, the vocabulary and CTC decoding
// "[ctc_decoder]" lines.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace kestrel {

inline void vlogPrefixed(const char* prefix, const char* fmt, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, args);
    std::fprintf(stderr, "%s %s\n", prefix, text);
    std::fflush(stderr);
}

[[gnu::format(printf, 1, 2)]] inline void logLine(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vlogPrefixed("[stt_wrapper]", fmt, args);
    va_end(args);
}

[[gnu::format(printf, 1, 2)]] inline void ctcLogLine(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vlogPrefixed("[ctc_decoder]", fmt, args);
    va_end(args);
}

}  // namespace kestrel

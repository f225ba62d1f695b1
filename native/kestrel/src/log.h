// One diagnostic line on standard error: "[stt_wrapper] " + text + "\n".
#pragma once

#include <cstdarg>
#include <cstdio>

namespace kestrel {

[[gnu::format(printf, 1, 2)]] inline void logLine(const char* fmt, ...) {
    char text[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    std::fprintf(stderr, "[stt_wrapper] %s\n", text);
    std::fflush(stderr);
}

}  // namespace kestrel

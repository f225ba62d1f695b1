// One diagnostic line on standard error: "[plover] " + text + "\n".
#pragma once

#include <cstdarg>
#include <cstdio>

namespace plover {

[[gnu::format(printf, 1, 2)]] inline void logLine(const char* fmt, ...) {
    char text[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    std::fprintf(stderr, "[plover] %s\n", text);
    std::fflush(stderr);
}

}  // namespace plover

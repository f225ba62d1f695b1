// One "[snipe] ..." line on standard error.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <new>

namespace snipe {

[[gnu::format(printf, 1, 2)]] inline void logLine(const char* fmt, ...) {
    char text[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    std::fprintf(stderr, "[snipe] %s\n", text);
    std::fflush(stderr);
}

// Inside a catch (...) at an export: names the export and what was caught.
// Returns whether it was an allocation failure.
inline bool logCaught(const char* where) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        logLine("%s: out of memory", where);
        return true;
    } catch (const std::exception& e) {
        logLine("%s: %s", where, e.what());
    } catch (...) {
        logLine("%s: unknown exception", where);
    }
    return false;
}

}  // namespace snipe

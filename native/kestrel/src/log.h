// One diagnostic line on standard error: prefix + " " + text + "\n". The
// engine writes "[stt_wrapper]" lines, the vocabulary and CTC decoding
// "[ctc_decoder]" lines.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <new>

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

// Inside a catch (...) at an exported function: one line naming the export
// and what was caught, so that no exception crosses the C interface unseen.
inline void logCaught(const char* where) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        logLine("%s: out of memory", where);
    } catch (const std::exception& e) {
        logLine("%s: %s", where, e.what());
    } catch (...) {
        logLine("%s: unknown exception", where);
    }
}

}  // namespace kestrel

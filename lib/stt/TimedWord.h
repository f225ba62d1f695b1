#pragma once

#include <QString>
#include <chrono>

namespace varnel {

// A word of a long session with its absolute span in the session, a
// confidence in [0, 1] (0 when pro-rated) and whether its times are the
// decoder's own (native) or spread evenly over its segment (pro-rated).
struct TimedWord {
    QString text;
    std::chrono::microseconds start{0};
    std::chrono::microseconds end{0};
    double confidence = 0;
    bool hasTiming = false;

    // TimedWord("text", 120..300 ms, conf=0.88, native)
    QString toString() const;
    bool operator==(const TimedWord&) const = default;
};

}  // namespace varnel

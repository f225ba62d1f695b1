#pragma once

#include <QString>
#include <chrono>

namespace varnel {

// One word of a decoded segment with its time span relative to the decoded
// audio (the pre-pad already taken off).
struct WordTiming {
    QString word;
    double probability = 0;
    std::chrono::microseconds start{0};
    std::chrono::microseconds end{0};
    bool hasTiming = false;

    // WordTiming("Moscow", 120..300 ms, p=0.88)
    QString toString() const;
    bool operator==(const WordTiming&) const = default;
};

}  // namespace varnel

#pragma once

#include <QString>
#include <cstdint>

namespace varnel {

// One decoded whisper token as the native read-out gives it: times in
// 10 ms units.
struct WhisperToken {
    QString text;
    int64_t t0 = 0;
    int64_t t1 = 0;
    float probability = 0;

    // WhisperToken(" Mos", 12-30, p=0.91)
    QString toString() const;
    bool operator==(const WhisperToken&) const = default;
};

}  // namespace varnel

#pragma once

#include <QString>
#include <cstdint>

namespace varnel {

// What the machine can capture, from the native capability mask.
struct AudioCapabilities {
    bool deviceEnum = false;            // bit 1
    bool mic = false;                   // bit 2
    bool systemLoopback = false;        // bit 4
    bool voiceIsolationNative = false;  // bit 8

    static AudioCapabilities fromMask(int32_t mask);
    // "AudioCapabilities(deviceEnum=…, mic=…, systemLoopback=…, voiceIsolationNative=…)"
    QString toString() const;
    bool operator==(const AudioCapabilities& other) const = default;
};

}  // namespace varnel

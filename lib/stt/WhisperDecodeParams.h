#pragma once

namespace varnel {

// The decode settings of a WhisperBindingsDecoder, from its engine's
// configuration.
struct WhisperDecodeParams {
    int threads = 4;
    double temperature = 0.0;
    int beamSize = 0;
    int bestOf = 1;
    int prePadSamples = 3200;  // leading zeros before each window
    // Each decode takes no more of those threads than there are free
    // processors right before it (DecodeThreads).
    bool threadsFollowLoad = false;

    bool operator==(const WhisperDecodeParams&) const = default;
};

}  // namespace varnel

#pragma once

namespace varnel {

// When the streaming transducer engine decodes a growing segment for its
// partial hypotheses: the first decode waits initialDelayMs after the
// segment's first chunk, then one every intervalMs while the buffer holds
// between minSamples and maxSamples. finalizeSamples is the fixed 2 s that
// the engine's init line reports.
struct StreamingPartialConfig {
    int intervalMs = 500;
    int minSamples = 3200;
    int finalizeSamples = 32000;
    int initialDelayMs = 250;
    int maxSamples = 64000;
};

}  // namespace varnel

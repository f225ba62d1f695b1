#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace varnel::test {

// A live capture through the real libosprey, worker and engine client on the
// PulseAudio fixture, with the worker stalled for stallMs after every
// stallEverySeconds of captured audio. What is played into the microphone
// sink is silence with a short tone burst at 0.5 s and another one `seconds`
// later, so the samples between the two onsets count the stream exactly,
// whatever the timing.
struct StallRunResult {
    QString problem;            // empty when the run itself worked
    qint64 expected = 0;        // samples between the two bursts as played
    qint64 measured = -1;       // samples between their onsets as captured
    qint64 delivered = 0;       // samples that reached the main side
    int stalls = 0;
    // The backlog standing at the end: the least the device held after a read
    // over the last second of blocks (a backlog that is never drained shows
    // here; the server's fragments that arrive between two reads do not).
    int32_t finalBacklog = -1;
    // Per block: how long its oldest sample had waited when the block reached
    // the chunk emitter, in milliseconds of stream (backlog plus the block).
    std::vector<double> latencyMs;
};

// The marker file of a run (48 kHz float mono) and the samples between the
// two burst onsets found in a 16 kHz capture (-1 when not both are there).
bool writeMarkerWav(const QString& path, int seconds);
qint64 markerDistance(const std::vector<float>& pcm);

StallRunResult runStalledCapture(const QString& micSink, int seconds, int stallEverySeconds, int stallMs);

}  // namespace varnel::test

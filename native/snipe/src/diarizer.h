// One diarization of a channel: speech regions, window embeddings,
// clustering and the turns (the algorithm of snipe.h).
#pragma once

#include "melbank.h"
#include "models.h"

#include <cstdint>
#include <string>
#include <vector>

namespace snipe {

struct Params {
    int numSpeakers = -1;
    float minRegionSeconds = 0.9f;
    float clusterThreshold = 0.3f;
    float speechThreshold = 0.5f;
};

struct Turn {
    int64_t startMs = 0;
    int64_t endMs = 0;
    int speaker = 0;
};

// A speech region in samples, [start, end).
struct Region {
    size_t start = 0;
    size_t end = 0;
};

// Regions from the 512-sample speech probabilities of a channel of n
// samples: open at >= threshold, close after 256 ms below threshold - 0.15,
// 32 ms of margin each side.
std::vector<Region> speechRegions(const std::vector<float>& probs, size_t n, float threshold);

class Diarizer {
public:
    Diarizer(Models& models, const Params& params) : models_(models), params_(params) {}
    std::vector<Turn> run(const float* x, size_t n);

private:
    Models& models_;
    Params params_;
    MelFrames mel_;
};

// The reply text: a JSON array of {"start_ms", "end_ms", "speaker"}.
std::string turnsJson(const std::vector<Turn>& turns);

}  // namespace snipe

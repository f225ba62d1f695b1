/*
 * Finds who speaks when in one channel and writes the turns as JSON. Speech probabilities become
 * regions, longer regions are cut into windows, and each window gets an embedding that clustering
 * turns into a speaker label. The labels are then spread back over the regions' time, and touching
 * stretches of one speaker are joined. Positions stay in samples until the turns are made, and
 * regions stay sorted and disjoint, which the gap arithmetic relies on.
 */
#include "diarizer.h"

#include "cluster.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace snipe {
namespace {

constexpr size_t kStep = Models::kStep;
constexpr size_t kCloseSteps = 8;   // 256 ms below the lower threshold
constexpr size_t kMargin = 512;     // 32 ms
constexpr size_t kWindowFrames = 160;  // 1.6 s
constexpr size_t kHopFrames = 80;      // 0.8 s
constexpr size_t kBatch = 32;

// At 16 kHz a millisecond is 16 samples; the remainder is dropped.
int64_t toMs(size_t sample) { return static_cast<int64_t>(sample / 16); }

// One embedded window of a region: its first frame's centre and its frame
// count.
struct Window {
    size_t region = 0;
    size_t firstSample = 0;
    size_t frames = 0;
    int speaker = 0;
    size_t centre() const { return firstSample + frames * kHop / 2; }
};

}  // namespace

// Uses two thresholds so that a region does not flicker: with 0.5, a probability of 0.4 keeps an
// open region going, as it is above 0.35, but cannot open one.
std::vector<Region> speechRegions(const std::vector<float>& probs, size_t n, float threshold) {
    std::vector<Region> regions;
    const float low = threshold - 0.15f;
    bool inSpeech = false;
    size_t start = 0, lastSpeech = 0, quiet = 0;
    auto close = [&](size_t endStep) {
        Region r;
        // The comparison comes before the subtraction because the values are unsigned and would
        // wrap near the start.
        r.start = start * kStep > kMargin ? start * kStep - kMargin : 0;
        r.end = std::min(n, endStep * kStep + kMargin);
        // Keeps regions from overlapping. With the present constants, 8 quiet steps are 4096
        // samples and two margins take 1024, so 3072 remain between neighbours.
        if (!regions.empty() && r.start < regions.back().end) r.start = regions.back().end;
        if (r.end > r.start) regions.push_back(r);
    };
    for (size_t s = 0; s < probs.size(); ++s) {
        const float p = probs[s];
        if (!inSpeech) {
            if (p >= threshold) {
                inSpeech = true;
                start = s;
                lastSpeech = s;
                quiet = 0;
            }
            continue;
        }
        if (p >= low) {
            lastSpeech = s;
            quiet = 0;
        } else if (++quiet >= kCloseSteps) {
            // The end is the last speech step, not the current one. If that was step 10, the
            // region closes at step 18 but ends at 11 * 512 + 512 = 6144, or at n if that is
            // smaller.
            close(lastSpeech + 1);
            inSpeech = false;
        }
    }
    // Speech that runs to the end of the input has had no quiet stretch to close it.
    if (inSpeech) close(lastSpeech + 1);
    return regions;
}

std::vector<Turn> Diarizer::run(const float* x, size_t n) {
    const std::vector<Region> regions = speechRegions(models_.speechProbabilities(x, n), n, params_.speechThreshold);
    if (regions.empty()) return {};
    const float gain = normalisingGain(x, n);

    // Windows of the regions long enough to embed.
    const size_t minSamples = static_cast<size_t>(std::lround(std::max(0.0f, params_.minRegionSeconds) * kSampleRate));
    std::vector<Window> windows;
    for (size_t r = 0; r < regions.size(); ++r) {
        const size_t len = regions[r].end - regions[r].start;
        // The second test matters when the minimum is set to 0: a region under one hop would give
        // a window of no frames.
        if (len < minSamples || len < kHop) continue;
        const size_t frames = len / kHop;
        if (frames <= kWindowFrames) {
            windows.push_back({r, regions[r].start, frames, 0});
            continue;
        }
        size_t f = 0;
        // For 250 frames this adds windows at frames 0 and 80 and stops at 160. The second ends at
        // frame 240, so the test below adds one at 90 that ends exactly at 250. There are more
        // than 160 frames here, so the loop runs at least once and f - kHopFrames cannot wrap.
        for (; f + kWindowFrames <= frames; f += kHopFrames) windows.push_back({r, regions[r].start + f * kHop, kWindowFrames, 0});
        if (f - kHopFrames + kWindowFrames < frames)
            windows.push_back({r, regions[r].start + (frames - kWindowFrames) * kHop, kWindowFrames, 0});
    }

    // Embeddings: full windows in batches, shorter ones alone.
    std::vector<float> embeddings(windows.size() * Models::kEmbedding);
    // A batch is one rectangular tensor, so all its windows need the same frame count; a shorter
    // window therefore forms a batch of its own.
    for (size_t i = 0; i < windows.size();) {
        size_t j = i + 1;
        if (windows[i].frames == kWindowFrames) {
            while (j < windows.size() && j - i < kBatch && windows[j].frames == kWindowFrames) ++j;
        }
        const size_t frames = windows[i].frames;
        std::vector<float> mels;
        mels.reserve((j - i) * frames * kMels);
        for (size_t w = i; w < j; ++w) {
            // Frames centred half a hop in: the window covers its own span.
            const std::vector<float> m = mel_.compute(x, n, windows[w].firstSample + kHop / 2, frames, gain);
            mels.insert(mels.end(), m.begin(), m.end());
        }
        const std::vector<float> e = models_.embed(mels.data(), j - i, frames);
        // Each batch lands at the offset of its first window, so embeddings, and the labels made
        // from them, follow the order of windows.
        std::copy(e.begin(), e.end(), embeddings.begin() + static_cast<std::ptrdiff_t>(i * Models::kEmbedding));
        i = j;
    }
    // Without windows this returns no labels, and all regions fall back to speaker 0 below.
    const std::vector<int> labels =
        clusterAverageLinkage(embeddings.data(), windows.size(), Models::kEmbedding, params_.clusterThreshold, params_.numSpeakers);
    for (size_t w = 0; w < windows.size(); ++w) windows[w].speaker = labels[w];

    // Each region's time, by window (cut half-way between centres), or the
    // speaker of the nearest embedded region.
    struct Piece {
        size_t start, end;
        int speaker;
    };
    std::vector<Piece> pieces;
    std::vector<int> regionSpeaker(regions.size(), -1);
    std::vector<std::vector<size_t>> byRegion(regions.size());
    // Windows were made in time order, so front() and back() of each list are the region's first
    // and last window.
    for (size_t w = 0; w < windows.size(); ++w) byRegion[windows[w].region].push_back(w);
    for (size_t r = 0; r < regions.size(); ++r) {
        const auto& ws = byRegion[r];
        if (ws.empty()) continue;
        regionSpeaker[r] = windows[ws.front()].speaker;
        size_t from = regions[r].start;
        for (size_t k = 0; k < ws.size(); ++k) {
            // Two full windows at samples 0 and 12800 have their centres at 12800 and 25600, so
            // the cut falls at 19200. The last window takes everything up to the region's end.
            const size_t to = k + 1 < ws.size() ? (windows[ws[k]].centre() + windows[ws[k + 1]].centre()) / 2 : regions[r].end;
            pieces.push_back({from, to, windows[ws[k]].speaker});
            from = to;
        }
    }
    for (size_t r = 0; r < regions.size(); ++r) {
        if (!byRegion[r].empty()) continue;
        int speaker = 0;
        size_t bestGap = std::numeric_limits<size_t>::max();
        for (size_t o = 0; o < regions.size(); ++o) {
            if (byRegion[o].empty()) continue;
            // Sorted, disjoint regions keep this unsigned difference from wrapping in either
            // direction.
            const size_t gap = o < r ? regions[r].start - regions[o].end : regions[o].start - regions[r].end;
            // The strict comparison, with earlier regions tried first, settles a tie in favour of
            // the earlier one.
            if (gap < bestGap) {
                bestGap = gap;
                // Takes the window on the side facing this region: the last of an earlier region,
                // the first of a later one.
                speaker = o < r ? windows[byRegion[o].back()].speaker : windows[byRegion[o].front()].speaker;
            }
        }
        pieces.push_back({regions[r].start, regions[r].end, speaker});
    }
    // Regions without embeddings were appended after all others, so time order has to be restored
    // before joining.
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.start < b.start; });

    // Runs of one speaker within a region become one turn; speakers are
    // renumbered by first appearance.
    std::vector<Turn> turns;
    std::vector<int> renumber;
    size_t lastEnd = std::numeric_limits<size_t>::max();
    for (const Piece& p : pieces) {
        if (static_cast<size_t>(p.speaker) >= renumber.size()) renumber.resize(static_cast<size_t>(p.speaker) + 1, -1);
        if (renumber[static_cast<size_t>(p.speaker)] < 0) {
            // An unseen label gets the highest number given so far plus one; since unused entries
            // are -1, the first gets 0.
            renumber[static_cast<size_t>(p.speaker)] = *std::max_element(renumber.begin(), renumber.end()) + 1;
        }
        const int speaker = renumber[static_cast<size_t>(p.speaker)];
        // Compared in samples, before rounding to milliseconds. Pieces of one region touch
        // exactly, while a gap between regions starts a new turn even for the same speaker.
        if (!turns.empty() && turns.back().speaker == speaker && lastEnd == p.start) {
            turns.back().endMs = toMs(p.end);
        } else {
            turns.push_back({toMs(p.start), toMs(p.end), speaker});
        }
        lastEnd = p.end;
    }
    return turns;
}

std::string turnsJson(const std::vector<Turn>& turns) {
    std::string out = "[";
    // Large enough for the longest item: 35 fixed characters, two 64-bit numbers of up to 20 and
    // an int of up to 11 make 86, plus the terminator.
    char item[96];
    for (size_t i = 0; i < turns.size(); ++i) {
        std::snprintf(item, sizeof item, "%s{\"start_ms\":%lld,\"end_ms\":%lld,\"speaker\":%d}", i ? "," : "",
                      static_cast<long long>(turns[i].startMs), static_cast<long long>(turns[i].endMs), turns[i].speaker);
        out += item;
    }
    out += "]";
    return out;
}

}  // namespace snipe

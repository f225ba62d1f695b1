// The bounded pass's callbacks: whisper.cpp calls them from the decoding
// thread while the pass runs.
#include "heron_internal.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace heron {

namespace {
bool boundsFlagRaised(const PassBounds& b) {
    return b.abortFlag != nullptr && __atomic_load_n(b.abortFlag, __ATOMIC_RELAXED) != 0;
}

// Raises the bound that ends the pass now, if any.
bool boundsStopNow(PassBounds& b) {
    if (boundsFlagRaised(b)) b.flagRaised = true;
    if (b.deadlineNs > 0 && monotonicNs() >= b.deadlineNs) b.timeUp = true;
    return b.flagRaised || b.timeUp;
}
}  // namespace

int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

whisper_token budgetEndToken(const PassBounds& b, const whisper_token_data* tokens, int nTokens) {
    if (nTokens < 1 || tokens == nullptr) return b.eot;
    if (tokens[nTokens - 1].id >= b.eot) return b.eot;
    for (int i = 0; i < nTokens; ++i) {
        if (tokens[i].id >= b.audioEnd) return b.eot;
    }
    return b.audioEnd;
}

bool endsInLoop(const PassBounds& b, const whisper_token_data* tokens, int nTokens) {
    if (tokens == nullptr || nTokens < 1) return false;
    // The newest text tokens, newest first; a loop long enough to count fits.
    constexpr int kScan = kLoopMaxGroup * kLoopGroupRepeats;
    whisper_token text[kScan];
    int n = 0;
    for (int i = nTokens - 1; i >= 0 && n < kScan; --i) {
        if (tokens[i].id < b.eot) text[n++] = tokens[i].id;
    }
    for (int group = 1; group <= kLoopMaxGroup; ++group) {
        const int need = group == 1 ? kLoopSingleRepeats : std::max(kLoopGroupRepeats, (kLoopMinTokens + group - 1) / group);
        if (group * need > n) break;
        int repeats = 1;
        while (repeats < need && std::equal(text, text + group, text + repeats * group)) ++repeats;
        if (repeats >= need) return true;
    }
    return false;
}

bool passAbort(void* bounds) { return boundsStopNow(*static_cast<PassBounds*>(bounds)); }

bool passWindowBegin(whisper_context* /*ctx*/, whisper_state* /*state*/, void* bounds) {
    auto& b = *static_cast<PassBounds*>(bounds);
    b.spent += b.windowTokens;
    b.windowTokens = 0;
    if (boundsStopNow(b) || b.loopCut) return false;
    if (b.maxTokens > 0 && b.spent >= b.maxTokens) {
        b.budgetReached = true;
        return false;
    }
    b.windows += 1;
    return true;
}

void passLogits(whisper_context* /*ctx*/, whisper_state* /*state*/, const whisper_token_data* tokens, int nTokens,
                float* logits, void* bounds) {
    auto& b = *static_cast<PassBounds*>(bounds);
    // Called before each token of the window is chosen: nTokens are behind.
    if (nTokens + 1 > b.windowTokens) b.windowTokens = nTokens + 1;
    if (b.maxTokens <= 0 || nTokens < 1) return;
    // A loop is closed where it is found, and stays closed: the tokens after
    // the closing one are whisper's ending of the segment. With several
    // sequences each is judged on its own tokens: one beam that loops ends
    // alone, the others keep their words (the pass's verdict is the kept
    // sequence's, read after it).
    bool closed = false;
    if (b.sequences > 1) {
        closed = !b.budgetReached && endsInLoop(b, tokens, nTokens);
    } else {
        if (!b.loopCut && !b.budgetReached && endsInLoop(b, tokens, nTokens)) b.loopCut = true;
        closed = b.loopCut;
    }
    if (!closed) {
        if (b.spent + nTokens + 1 < b.maxTokens) return;
        b.budgetReached = true;
    }
    const whisper_token keep = budgetEndToken(b, tokens, nTokens);
    for (int32_t i = 0; i < b.vocabulary; ++i) {
        if (i != keep) logits[i] = -INFINITY;
    }
}

}  // namespace heron

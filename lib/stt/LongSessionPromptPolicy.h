#pragma once

#include "stt/PromptDecision.h"

namespace varnel {

// The long session's prompt budget before each decode: off after 3 silent
// ticks or 5 hallucination rejections in a row, 20 history words with
// nothing confirmed yet or after a rejection, 40 after a silent tick, 80 in
// steady speech.
class LongSessionPromptPolicy {
public:
    static constexpr int kSteadyBudget = 80;
    static constexpr int kReducedBudget = 40;
    static constexpr int kMinimumBudget = 20;
    static constexpr int kSilenceTickCutoff = 3;
    static constexpr int kRejectionCutoff = 5;

    static PromptDecision decide(bool confirmedTextEmpty, int rejectionStreak, int silenceTicks);
};

}  // namespace varnel

/*
 * Picks the prompt switch, word budget and a readable reason from the session's counters alone;
 * the first matching check wins, so both cutoffs outrank every budget.
 */
#include "stt/LongSessionPromptPolicy.h"

namespace varnel {

using namespace Qt::StringLiterals;

PromptDecision LongSessionPromptPolicy::decide(bool confirmedTextEmpty, int rejectionStreak, int silenceTicks) {
    if (silenceTicks >= kSilenceTickCutoff) {
        return {false, 0,
                u"silence ticks "_s + QString::number(silenceTicks) + u" >= "_s + QString::number(kSilenceTickCutoff) +
                    u" (cutoff)"_s};
    }
    if (rejectionStreak >= kRejectionCutoff) {
        return {false, 0,
                u"hallucination rejections "_s + QString::number(rejectionStreak) + u" >= "_s +
                    QString::number(kRejectionCutoff) + u" (cutoff)"_s};
    }
    // Checked before the silence budget: with nothing confirmed, one silent tick still gives 20,
    // not 40.
    if (confirmedTextEmpty) {
        return {true, kMinimumBudget, u"confirmed text пуст — minimum budget для domain-only prompt"_s};
    }
    // Streaks of 1 to 4 land here; streak 2 with silence 1 gives 20.
    if (rejectionStreak > 0) {
        return {true, kMinimumBudget, u"rejection streak "_s + QString::number(rejectionStreak) + u" > 0 — reduced budget"_s};
    }
    if (silenceTicks == 0) return {true, kSteadyBudget, u"steady state"_s};
    return {true, kReducedBudget, u"silence ticks "_s + QString::number(silenceTicks) + u" > 0 — reduced budget"_s};
}

}  // namespace varnel

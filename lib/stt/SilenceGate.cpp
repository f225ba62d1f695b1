/*
 * Turns a speech flag per chunk into a decision whether to decode now. update keeps the run of
 * silent chunks and the time of the last speech; decide checks for a cold start, then silence,
 * then the cooldown, and counts a skip for the first two but not for the cooldown.
 */
#include "stt/SilenceGate.h"

namespace varnel {

using namespace Qt::StringLiterals;

SilenceGate::SilenceGate(std::shared_ptr<EngineClock> clock)
    : clock_(clock ? std::move(clock) : EngineClock::system()) {}

void SilenceGate::update(bool speech) {
    if (speech) {
        hadSpeech_ = true;
        silentTicks_ = 0;
        lastSpeechTime_ = clock_->now();
    } else {
        silentTicks_ += 1;
    }
}

SilenceGateDecision SilenceGate::decide() {
    if (!hadSpeech_) {
        totalSkips_ += 1;
        return {false, true, false, totalSkips_, u"cold start — речи ещё не было"_s};
    }
    if (silentTicks_ >= kSilentTickCutoff) {
        totalSkips_ += 1;
        return {false, true, false, totalSkips_,
                u"silent ticks "_s + QString::number(silentTicks_) + u" >= "_s + QString::number(kSilentTickCutoff)};
    }
    // silentTicks_ is 1 or 2 here: 150 ms after the last speech a decode waits, at 200 ms it
    // passes.
    if (lastSpeechTime_ && silentTicks_ > 0) {
        const qint64 elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - *lastSpeechTime_).count();
        if (elapsed < kCooldownMs) {
            return {false, false, true, totalSkips_,
                    u"post-speech cooldown "_s + QString::number(elapsed) + u"ms < "_s + QString::number(kCooldownMs) +
                        u"ms"_s};
        }
    }
    return {true, false, false, totalSkips_, u"allow"_s};
}

}  // namespace varnel

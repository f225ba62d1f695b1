#pragma once

#include "stt/EngineClock.h"
#include "stt/SilenceGateDecision.h"

#include <memory>
#include <optional>

namespace varnel {

// Keeps a long session from decoding while nobody speaks: no decode before
// the first speech, none after 3 silent chunks in a row, and none within
// 200 ms of the last speech once a silent chunk followed it.
class SilenceGate {
public:
    static constexpr int kSilentTickCutoff = 3;
    static constexpr int kCooldownMs = 200;

    explicit SilenceGate(std::shared_ptr<EngineClock> clock);

    // Once per appended chunk.
    void update(bool speech);
    SilenceGateDecision decide();

    int silentTicks() const { return silentTicks_; }
    bool hadSpeech() const { return hadSpeech_; }
    int totalSkips() const { return totalSkips_; }

private:
    std::shared_ptr<EngineClock> clock_;
    int silentTicks_ = 0;
    bool hadSpeech_ = false;
    std::optional<EngineClock::Micros> lastSpeechTime_;
    int totalSkips_ = 0;
};

}  // namespace varnel

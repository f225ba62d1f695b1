#pragma once

#include "core/BroadcastStream.h"
#include "audio/VadEvent.h"
#include "core/enums/Enums.h"

namespace varnel {

// The speech state of the running recording, from the audio worker's
// voice-activity events: listening at each start, speaking / ending /
// listening with the events, finalizing at each stop or cancel (kept until
// the next start). Every change is published on states(); main loop only.
class VadStateTracker {
public:
    VadState state() const { return state_; }
    BroadcastStream<VadState>& states() { return states_; }

    void startListening() { setState(VadState::listening); }
    // speechStart → speaking, speechEnd → listening, silence → ending (only
    // while speaking), discontinuity → unchanged.
    void onEvent(const VadEvent& event);
    void finalize() { setState(VadState::finalizing); }

private:
    void setState(VadState next);

    VadState state_ = VadState::idle;
    BroadcastStream<VadState> states_;
};

}  // namespace varnel

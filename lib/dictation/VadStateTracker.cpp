/*
 * Reduces voice-activity events to one speech state and publishes its changes.
 */
#include "dictation/VadStateTracker.h"

namespace varnel {

void VadStateTracker::onEvent(const VadEvent& event) {
    switch (event.type) {
    case VadEventType::speechStart:
        setState(VadState::speaking);
        break;
    case VadEventType::speechEnd:
        setState(VadState::listening);
        break;
    case VadEventType::silence:
        if (state_ == VadState::speaking) setState(VadState::ending);
        break;
    case VadEventType::discontinuity:
        break;
    }
}

void VadStateTracker::setState(VadState next) {
    // A repeated event, such as a second speechStart while speaking, publishes nothing.
    if (next == state_) return;
    // Stored before publishing, so a listener reading state() sees the new value.
    state_ = next;
    states_.add(next);
}

}  // namespace varnel

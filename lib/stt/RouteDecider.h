#pragma once

#include "core/enums/Enums.h"
#include "stt/SessionContext.h"

namespace varnel {

// Which strategy serves a realtime whisper stream: continuous agreement for
// a dual-stream secondary, long for a file, long for a toggle recording in
// the long-recording interface mode, short otherwise.
class RouteDecider {
public:
    static RoutingDecision decide(const SessionContext& context, bool pushToTalk, WhisperUiMode uiMode);
};

}  // namespace varnel

#pragma once

#include "stt/RealtimeWhisper.h"

namespace varnel {

// The strategies realtime whisper gets beside its short one: the long
// sliding session for long dictation and continuous agreement for the
// dual-stream secondary, both over the engine's own decodes, prompts, guard,
// clock, debug log and spill folder.
class WhisperStrategies {
public:
    static RealtimeWhisper::StrategyMaker maker();
};

}  // namespace varnel

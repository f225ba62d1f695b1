#pragma once

#include "core/startup/CoTask.h"
#include "dictation/TranscriptionOrchestrator.h"

namespace varnel {

// The orchestrator's start: refuses a start while another runs, while busy
// (recording, processing, a meeting being finalised) or during a file
// transcription; otherwise loads the engine (a fresh worker for one that
// has ended), clears the last dictation's texts, and starts the stream
// controller with the capture configuration of the engine and source. A
// refused or failed start plays the unavailable cue and says why.
class DictationStart {
public:
    explicit DictationStart(TranscriptionOrchestrator& orchestrator);

    // True when recording began.
    CoResult<bool> run();

private:
    CoResult<bool> runBody();

    TranscriptionOrchestrator& o_;
};

}  // namespace varnel

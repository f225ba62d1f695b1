#pragma once

namespace varnel {

// What the diagnostic mode switches in the running recognition pipeline. The
// recording stream controller implements it: it forwards the fixed-window
// switch to the audio engine (which tells its capture worker), keeps the
// end-of-segment bypass itself, and passes the raw mode to the active engine
// adapter when that is the whisper adapter.
class DiagnosticPipeline {
public:
    virtual ~DiagnosticPipeline() = default;
    // Fixed windows of windowMs instead of voice-activity segments.
    virtual void setFixedWindowMode(bool enabled, int windowMs) = 0;
    // Ignore voice-activity ends of segments.
    virtual void setBypassVadEndSegment(bool bypass) = 0;
    // Output guards off in the whisper adapter; other adapters are left alone.
    virtual void setWhisperRawMode(bool raw) = 0;
};

}  // namespace varnel

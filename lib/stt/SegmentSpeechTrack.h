#pragma once

#include "stt/SpeechEvidence.h"

#include <QList>
#include <cstddef>

namespace varnel {

struct AudioChunk;

// The speech probabilities of an engine's segment buffer, kept in step with
// it: each chunk's own per 10 ms, silence for padding the engine adds. A
// chunk without them (or of a length off the 10 ms grid) leaves the buffer
// without voice-activity data until it is cleared.
class SegmentSpeechTrack {
public:
    void append(const AudioChunk& chunk);
    void appendSilence(std::ptrdiff_t samples);
    void clear();
    // The buffer's evidence: its probabilities (none when incomplete), no
    // word spans.
    SpeechEvidence evidence() const;

private:
    QList<float> probabilities_;
    bool whole_ = true;
};

}  // namespace varnel

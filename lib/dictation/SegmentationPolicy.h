#pragma once

#include "audio/AudioEngineConfig.h"
#include "core/enums/Enums.h"

namespace varnel {

// How the audio worker cuts speech into chunks for a recogniser: longer
// pauses for the whisper family (vad 0.45, soft 600 ms, hard 3200 ms), the
// transducer row for every other type (0.5, 384 ms, 1500 ms); greedy 800 ms,
// denoise and GPU on, no device, microphone in both. The whisper family
// decodes whole utterances: its capture drops none of the audio the voice
// activity calls silence (AudioEngineConfig::wholeUtterance), and a chunk
// after 64 ms (two frames) of non-speech by the detector's unsmoothed
// probability lets realtime whisper start the final's decode at a pause
// while the key is still held, about a tenth of a second after the last
// word; speech after it sends its chunk at once, which cuts that decode.
struct SegmentationPolicy {
    static constexpr int kWhisperPauseChunkMs = 64;
    AudioEngineConfig audioConfig;

    static SegmentationPolicy forEngineType(SttEngineType type);
    static const SegmentationPolicy& whisperFamily();
    static const SegmentationPolicy& transducer();
};

}  // namespace varnel

/*
 * Builds each of the two rows of capture settings once, on first use, and picks one by recogniser
 * type. forEngineType() returns a copy, so a caller can change it without touching the shared
 * const rows.
 */
#include "dictation/SegmentationPolicy.h"

#include "stt/SttEngineRegistry.h"

namespace varnel {

namespace {
AudioEngineConfig policyRow(double vad, int softMs, int hardMs, bool wholeUtterance, int pauseChunkMs) {
    AudioEngineConfig c;
    c.denoiseEnabled = true;
    c.vadThreshold = vad;
    c.useGpu = true;
    c.softPauseMs = softMs;
    c.hardPauseMs = hardMs;
    c.greedyThresholdMs = 800;
    c.wholeUtterance = wholeUtterance;
    c.pauseChunkMs = pauseChunkMs;
    c.deviceId = std::nullopt;
    c.captureSource = CaptureSource::mic;
    return c;
}
}  // namespace

const SegmentationPolicy& SegmentationPolicy::whisperFamily() {
    static const SegmentationPolicy p{policyRow(0.45, 600, 3200, true, kWhisperPauseChunkMs)};
    return p;
}

const SegmentationPolicy& SegmentationPolicy::transducer() {
    static const SegmentationPolicy p{policyRow(0.5, 384, 1500, false, 0)};
    return p;
}

SegmentationPolicy SegmentationPolicy::forEngineType(SttEngineType type) {
    // A type the registry gives no answer for counts as outside the whisper family and takes the
    // transducer row.
    return SttEngineRegistry::isWhisperFamily(type).value_or(false) ? whisperFamily() : transducer();
}

}  // namespace varnel

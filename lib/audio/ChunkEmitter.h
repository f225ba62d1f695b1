#pragma once

#include "audio/AudioChunk.h"
#include "audio/AudioEngineConfig.h"
#include "audio/FloatBuffer.h"
#include "audio/FrameMetrics.h"
#include "audio/VadEvent.h"
#include "core/enums/Enums.h"

#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <span>

namespace varnel {

// Turns a stream of 512-sample frames with their smoothed speech
// probabilities into speech chunks and speech start/end events: a 300 ms
// pre-roll before speech, non-final chunks every greedy threshold of speech,
// once at the config's pause chunk (when shorter than the soft pause) and
// once at a soft pause, a final chunk at a hard pause. Frames may come
// with the detector's own probability before smoothing: the pause chunk
// and the chunk that follows it when speech comes back are then judged on
// it (the smoothed value trails the voice by 60-100 ms), and every chunk
// cut from a segment says how long its end stayed quiet by it
// (AudioChunk::rawQuietMs). With the
// config's wholeUtterance the audio called silence is held instead (up to
// kMaxHeldSamples): it leads the next segment, or goes out as the last
// chunk when the capture ends after speech, so a recogniser of whole
// utterances hears every sample once, in order. A diagnostic
// fixed-window mode cuts fixed-length final chunks instead. Frames may come
// with their copy before noise suppression; the emitter then cuts that copy
// beside them, and every chunk carries it (AudioChunk::unsuppressed).
class ChunkEmitter {
public:
    using ChunkSink = std::function<void(const AudioChunk&)>;
    using EventSink = std::function<void(const VadEvent&)>;
    using LogSink = std::function<void(const QString&)>;

    static constexpr int kSampleRate = 16000;
    static constexpr int kSamplesPerMs = 16;
    static constexpr int kFrameMs = 32;
    static constexpr int kPreRollSamples = 4800;
    static constexpr int kMinSegmentSamples = 3200;
    static constexpr int kMinSegmentMs = 200;
    static constexpr int kChunkGranule = 160;
    static constexpr int kMaxHeldSamples = 80000;

    // The log sink defaults to the console print.
    ChunkEmitter(AudioEngineConfig config, ChunkSink chunkSink, EventSink eventSink, LogSink log = {});

    void start();
    // unsuppressed: the frame before noise suppression (as many samples),
    // or empty.
    // raw: the detector's value before smoothing, negative when unknown.
    void onFrame(std::span<const float> frame, double probability, const FrameMetrics& metrics,
                 std::span<const float> unsuppressed = {}, double raw = -1.0);
    // Sends the open segment (or window) as a final chunk, with tail (the
    // samples after the last frame, and their copy before noise
    // suppression) at its end; nothing while listening.
    void finalize(std::span<const float> tail = {}, std::span<const float> unsuppressedTail = {});
    void setThresholdOverride(double value);
    void setConfig(const AudioEngineConfig& config);
    void setFixedWindow(bool enabled, int windowMs);

    EmitterState state() const { return state_; }
    const AudioEngineConfig& config() const { return config_; }
    std::optional<double> thresholdOverride() const { return thresholdOverride_; }
    qint64 totalSamples() const { return totalSamples_; }
    int silenceFrames() const { return silenceFrames_; }
    std::ptrdiff_t segmentLength() const { return segment_.length(); }
    std::ptrdiff_t preRollLength() const { return preRoll_.length(); }
    bool fixedWindow() const { return fixedWindow_; }
    int windowSamples() const { return windowSamples_; }

    // Frames of a pause of ms milliseconds: ceil(ms / 32).
    static int pauseFrames(int ms);
    // Samples to microseconds (integer division).
    static std::chrono::microseconds samplesToUs(qint64 samples);

private:
    double threshold() const;
    // Sends the front of source as a chunk: its length rounded down to 160
    // samples, or with pad up to the next 160 with zeros. Returns the chunk's
    // length (0: nothing sent).
    // quiet: the samples at the source's end judged quiet (negative: not
    // judged), for the chunk's rawQuietMs.
    qint64 sendChunk(const FloatBuffer& source, const FloatBuffer& unsuppressed, const FloatBuffer& probabilities,
                     bool isFinal, bool pad, qint64 quiet = -1);
    // judged: with the segment's quiet end (else the chunk is unjudged).
    void emitChunk(bool isFinal, bool pad = false, bool judged = true);
    // The segment's judged quiet end (-1 when no frame came with a raw
    // probability since start()).
    qint64 segmentQuiet() const { return judged_ ? quietSamples_ : -1; }
    // The config's pause chunk, once per pause, when this frame (of the
    // segment, judged quiet or voiced) completes it; and the chunk that
    // tells of speech coming back after it, at once.
    void pauseStep(bool voiced);
    void flushWindow();
    void fixedWindowStep(std::span<const float> frame, std::span<const float> unsuppressed, bool speech);
    AudioMetricsV3 chunkMetrics() const;
    // Clears the segment and its counters; the held audio too unless keepHeld.
    void reset(bool keepHeld = false);
    // A frame the voice activity calls silence, while listening.
    void hold(std::span<const float> frame, std::span<const float> whole, double probability);
    void log(const QString& line) const;

    AudioEngineConfig config_;
    ChunkSink chunkSink_;
    EventSink eventSink_;
    LogSink log_;
    EmitterState state_ = EmitterState::idle;
    qint64 samplesSinceChunk_ = 0;
    int silenceFrames_ = 0;
    bool softEmitted_ = false;
    bool speechSeen_ = false;  // since start()
    // The pause as judged (on the raw probability when frames carry it):
    // whether any frame did since start(), the quiet samples at the
    // segment's end, the quiet frames of this pause, and whether its pause
    // chunk went out.
    bool judged_ = false;
    qint64 quietSamples_ = 0;
    int quietFrames_ = 0;
    bool pauseSent_ = false;
    bool lastQuiet_ = false;
    std::chrono::microseconds chunkStart_{0};
    qint64 totalSamples_ = 0;
    double lastProbability_ = 0.0;
    FrameMetrics lastMetrics_;
    FloatBuffer segment_{32000};
    FloatBuffer preRoll_{kPreRollSamples};
    std::optional<double> thresholdOverride_;
    bool fixedWindow_ = false;
    int windowSamples_ = 80000;
    FloatBuffer window_{80000};
    // The same three before noise suppression, sample for sample (the
    // frames themselves where none came with a copy), and whether any did.
    FloatBuffer unsuppressedSegment_{32000};
    FloatBuffer unsuppressedPreRoll_{kPreRollSamples};
    FloatBuffer unsuppressedWindow_{80000};
    bool carriesUnsuppressed_ = false;
    // The smoothed speech probability under every sample of the same three
    // (the frame's own; the tail after the last frame takes the last one),
    // cut with them and averaged per 10 ms into AudioChunk::speechProbabilities.
    FloatBuffer probabilitySegment_{32000};
    FloatBuffer probabilityPreRoll_{kPreRollSamples};
    FloatBuffer probabilityWindow_{80000};
};

}  // namespace varnel
